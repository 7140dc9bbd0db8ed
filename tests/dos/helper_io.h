// Small services shared by the test helpers that run under the emulator: the
// command tail split into words, numbers from text, and output to a file or
// to standard output through DOS. The helpers are test tools, not the tool:
// they may use any DOS or BIOS service they need.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/dos/dos_registers.h"

namespace korvalt::dos::helpers {

// The words of the command tail, split at blanks.
class Words {
 public:
  Words();
  std::string_view Next();
  // What is left of the tail, exactly as typed: its leading blanks included.
  std::string_view Rest() const { return rest_; }
 private:
  std::string_view rest_;
};

// A zero-ended copy of a name, in the helper's own segment, as DOS takes
// names; a longer name is cut at 127 characters.
struct Name {
  char text[128] = {};
  explicit Name(std::string_view name) {
    std::size_t i = 0;
    for (; i < name.size() && i + 1 < sizeof text; ++i) text[i] = name[i];
    text[i] = '\0';
  }
};

// A decimal or (with a leading 0x) hexadecimal number; 0 for anything else.
std::uint16_t NumberOf(std::string_view word);

// A file created (or truncated) for writing; handle 1 when the name is empty.
class Output {
 public:
  explicit Output(std::string_view name);
  ~Output();
  void Bytes(std::span<const std::uint8_t> bytes);
  void Text(std::string_view text);
  void Hex(std::uint32_t value, unsigned digits);
  void Decimal(std::int32_t value);
  void LineEnd() { Text("\r\n"); }
  // The file's handle; 1 when the name was empty or the file could not be made.
  std::uint16_t Handle() const { return handle_; }
 private:
  std::uint16_t handle_ = 1;
};

// Opens a file for reading; 0 when it cannot be opened.
std::uint16_t OpenForReading(std::string_view name);
// Reads up to the buffer's size; the count read, 0 at the end or on failure.
std::uint16_t ReadSome(std::uint16_t handle, std::span<std::uint8_t> buffer);
void Close(std::uint16_t handle);

// Ends the helper with the exit code.
[[noreturn]] void Exit(std::uint8_t code);

// An interrupt vector as DOS gives it (function 35h).
struct Vector {
  std::uint16_t segment;
  std::uint16_t offset;
};
Vector GetVector(std::uint8_t number);
// Points the vector at an offset in the helper's own segment (function 25h).
void SetVector(std::uint8_t number, std::uint16_t offset);

// The paragraphs the helper's image needs, from the start of its segment to
// the top of its stack.
std::uint16_t ImageParagraphs();
// Ends the helper and keeps that many paragraphs resident (function 31h).
[[noreturn]] void StayResident(std::uint16_t paragraphs);
// Shrinks the helper's block to its image (function 4Ah), so that the
// programs it runs, or that run after it, find memory; false when refused.
bool ShrinkToImage();
// Takes all free memory but the given paragraphs in a block (function 48h);
// its segment, or 0 when there is not that much or the block is refused.
std::uint16_t HoldAllBut(std::uint16_t keep);

// Whether DOS's extended break checking is on (function 3300h).
bool BreakChecking();
// Makes `to` a duplicate of handle `from` (function 46h).
void ForceDuplicate(std::uint16_t from, std::uint16_t to);

// The parameter block of the program load (function 4B00h): the environment
// (0: a copy of the parent's), the command tail and the two file control
// blocks, as far pointers.
struct [[gnu::packed]] ExecBlock {
  std::uint16_t environment;
  std::uint16_t tailOffset, tailSegment;
  std::uint16_t fcb1Offset, fcb1Segment;
  std::uint16_t fcb2Offset, fcb2Segment;
};

} // namespace korvalt::dos::helpers

// Loads and runs the program (exec_call.S, linked by the helpers that run
// programs): AX as DOS left it, bit 16 set when the load failed.
extern "C" std::uint32_t korvalt_exec(const char* name, const korvalt::dos::helpers::ExecBlock* block);
