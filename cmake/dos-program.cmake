# Helpers of the MS-DOS build: korvalt_dos_program() links an ELF image by the
# .COM linker script and turns it into NAME.COM; korvalt_dos_uses_fpu() tells
# whether the core's number conversion compiles to coprocessor instructions,
# so that the start-up code initialises the coprocessor only then.

set(KORVALT_DOS_LINKER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/../platform/dos/com.ld)

# korvalt_dos_program(NAME SOURCES ... LIBRARIES ...): builds NAME.COM in the
# current binary folder from the sources, the libraries and the start-up code.
function(korvalt_dos_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  set(elf ${name}_elf)
  add_executable(${elf} ${ARG_SOURCES} $<TARGET_OBJECTS:korvalt_dos_start>)
  target_link_libraries(${elf} PRIVATE ${ARG_LIBRARIES})
  target_compile_options(${elf} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${KORVALT_WARNINGS} ${KORVALT_DOS_LTO_FLAGS}>)
  # With link-time optimisation the link compiles the whole program again; the
  # driver's link line carries the code flags already.
  target_link_options(${elf} PRIVATE ${KORVALT_DOS_LTO_FLAGS})
  target_link_options(${elf} PRIVATE -T ${KORVALT_DOS_LINKER_SCRIPT} -Wl,-Map,${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  set_target_properties(${elf} PROPERTIES OUTPUT_NAME ${name}.elf LINK_DEPENDS ${KORVALT_DOS_LINKER_SCRIPT})
  add_custom_command(TARGET ${elf} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${elf}> ${CMAKE_CURRENT_BINARY_DIR}/${name}.COM
    COMMENT "Making ${name}.COM"
    VERBATIM)
  set_property(TARGET ${elf} APPEND PROPERTY ADDITIONAL_CLEAN_FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.COM)
endfunction()

# Sets VARIABLE to ON when the number scan or the decimal conversion, compiled
# as the DOS build compiles them, holds an x87 instruction. A change of their
# files reconfigures.
function(korvalt_dos_uses_fpu variable)
  set(sources ${PROJECT_SOURCE_DIR}/count/number_scan.cpp ${PROJECT_SOURCE_DIR}/count/decimal_conversion.cpp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${sources} ${PROJECT_SOURCE_DIR}/count/number_scan.h ${PROJECT_SOURCE_DIR}/count/decimal_conversion.h)
  separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} -std=c++20 -Os -fno-lto")
  set(uses OFF)
  foreach(source IN LISTS sources)
    get_filename_component(stem ${source} NAME_WE)
    set(object ${CMAKE_CURRENT_BINARY_DIR}/fpu_probe_${stem}.o)
    execute_process(
      COMMAND ${CMAKE_CXX_COMPILER} ${flags} -I ${PROJECT_SOURCE_DIR} -c ${source} -o ${object}
      RESULT_VARIABLE compiled OUTPUT_QUIET ERROR_QUIET)
    if(compiled EQUAL 0)
      execute_process(COMMAND ${CMAKE_OBJDUMP} -d -M i8086 ${object} OUTPUT_VARIABLE listing ERROR_QUIET)
      # A line of the listing is address, bytes and instruction, split by tabs;
      # x87 mnemonics all begin with f (fld, fstp, fninit, ...).
      if(listing MATCHES "\t[0-9a-f ]+\tf[a-z]")
        set(uses ON)
      endif()
    endif()
  endforeach()
  set(${variable} ${uses} PARENT_SCOPE)
endfunction()
