# Cross-compiling for MS-DOS with the host's g++: freestanding 16-bit code for
# the i386 (32-bit registers in real mode), linked by platform/dos/com.ld into
# a flat .COM image. No host library is linked: the memory helpers and the
# start-up code are the project's own (platform/dos).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)

# Debian's g++ makes position-independent code unless told otherwise; every
# object would then want a global offset table, which a .COM image cannot have.
set(KORVALT_DOS_CODE_FLAGS
  "-m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -nostdlib -fno-pie -fno-pic -fno-asynchronous-unwind-tables -fno-threadsafe-statics -ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "${KORVALT_DOS_CODE_FLAGS}")
set(CMAKE_C_FLAGS_INIT "${KORVALT_DOS_CODE_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "-m16")
# The 32-bit libgcc would link, but its helpers are 32-bit-mode code that hangs
# in a 16-bit segment: -nostdlib keeps it out, so a missing helper fails the link.
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-m16 -nostdlib -nostartfiles -no-pie -Wl,-m,elf_i386 -Wl,--gc-sections -Wl,--build-id=none -Wl,--no-warn-rwx-segments")

# Test programs cannot be linked without the project's start-up code.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(KORVALT_DOS ON CACHE BOOL "Build the MS-DOS program (set by the DOS toolchain)" FORCE)
