// The register record through which the platform calls DOS and the BIOS, the
// record that the critical-error handler fills, and small helpers for memory
// outside the program's segment (the BIOS data area, the text screen). The
// calls themselves are in interrupts.S, the handlers in critical_handler.S.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" std::uint16_t korvalt_segment; // the program's one segment, CS = DS = ES = SS (crt0.S)

namespace korvalt::dos {

struct Registers {
  std::uint16_t ax = 0;
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  std::uint16_t dx = 0;
  std::uint16_t si = 0;
  std::uint16_t di = 0;
  std::uint16_t ds = korvalt_segment; // names and buffers lie in the program's own segment
  std::uint16_t es = korvalt_segment;
  std::uint16_t flags = 0; // the flags after the call

  void SetAh(std::uint8_t value) { ax = static_cast<std::uint16_t>((ax & 0x00FFu) | (unsigned{value} << 8)); }
  void SetAl(std::uint8_t value) { ax = static_cast<std::uint16_t>((ax & 0xFF00u) | value); }
  std::uint8_t Al() const { return static_cast<std::uint8_t>(ax & 0xFFu); }
  std::uint8_t Ah() const { return static_cast<std::uint8_t>(ax >> 8); }
  std::uint8_t Dl() const { return static_cast<std::uint8_t>(dx & 0xFFu); }
  std::uint8_t Dh() const { return static_cast<std::uint8_t>(dx >> 8); }
  std::uint8_t Bh() const { return static_cast<std::uint8_t>(bx >> 8); }
  bool Carry() const { return (flags & 0x0001u) != 0; }
  bool Zero() const { return (flags & 0x0040u) != 0; }
};

// What the critical-error handler saw at its last call.
struct CriticalRecord {
  std::uint8_t pending;         // set by the handler; the platform clears it before each service
  std::uint8_t flags;           // AH: bit 7 not a disk transfer, bits 3 to 5 the answers allowed
  std::uint8_t drive;           // AL: the drive, 0 = A
  std::uint8_t code;            // low byte of DI: the failure code
  std::uint16_t attribute;      // the device header's attribute word: bit 15 a character device
  std::uint16_t extendedError;  // function 59h's code, 0 below DOS 3
};

} // namespace korvalt::dos

extern "C" {
void korvalt_int21(korvalt::dos::Registers* registers);
void korvalt_int16(korvalt::dos::Registers* registers);
void korvalt_int10(korvalt::dos::Registers* registers);
void korvalt_break_handler();
void korvalt_critical_handler();
extern korvalt::dos::CriticalRecord korvalt_critical_record;
extern std::uint8_t korvalt_dos_major;  // the version DOS reported, for the handler's answer
extern std::uint8_t korvalt_dos_minor;
extern std::uint8_t korvalt_stack_ok;   // the start-up code found room for the whole stack
extern char korvalt_psp[256];           // the program segment prefix (offset 0 of the segment)
extern char __korvalt_stack_top[];      // the top of the stack, the end of what the program needs
}

static_assert(offsetof(korvalt::dos::Registers, flags) == 16, "interrupts.S stores the flags at 16");
static_assert(offsetof(korvalt::dos::CriticalRecord, attribute) == 4, "critical_handler.S layout");
static_assert(offsetof(korvalt::dos::CriticalRecord, extendedError) == 6, "critical_handler.S layout");

namespace korvalt::dos {

inline std::uint16_t CodeSegmentRegister() {
  std::uint16_t cs;
  asm volatile("movw %%cs, %0" : "=r"(cs));
  return cs;
}

inline std::uint8_t PeekByte(std::uint16_t segment, std::uint16_t offset) {
  std::uint8_t value;
  asm volatile("movw %1, %%fs\n\tmovb %%fs:(%2), %0"
               : "=q"(value)
               : "r"(segment), "r"(std::uint32_t{offset})
               : "memory");
  return value;
}

inline std::uint16_t PeekWord(std::uint16_t segment, std::uint16_t offset) {
  std::uint16_t value;
  asm volatile("movw %1, %%fs\n\tmovw %%fs:(%2), %0"
               : "=r"(value)
               : "r"(segment), "r"(std::uint32_t{offset})
               : "memory");
  return value;
}

inline void PokeByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
  asm volatile("movw %0, %%fs\n\tmovb %2, %%fs:(%1)"
               :
               : "r"(segment), "r"(std::uint32_t{offset}), "q"(value)
               : "memory");
}

inline void PokeWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
  asm volatile("movw %0, %%fs\n\tmovw %2, %%fs:(%1)"
               :
               : "r"(segment), "r"(std::uint32_t{offset}), "r"(value)
               : "memory");
}

// The offset of an object of the program's own segment, as DOS wants it in DX or SI.
inline std::uint16_t Near(const void* pointer) {
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

} // namespace korvalt::dos
