// The decoding of one keystroke from the bytes a terminal sends for it: a
// pure function of those bytes, fed one at a time, with nothing read here.
// Escape and control sequences of cursor, editing and function keys become
// PC scan codes, Alt with a key (ESC and the key) the scan code of Alt with
// it, and on a terminal whose input is UTF-8 the continuation bytes of a
// character are taken with it. The decoder says after each byte whether the
// keystroke goes on; whoever reads the terminal waits for the next byte as
// long as a keystroke's rest may take, and tells the decoder when none came.
#pragma once

#include <cstdint>
#include <optional>

#include "runtime/platform.h"

namespace korvalt {

// One decoder per keystroke: made before its first byte, given up when it is whole.
class KeyDecoder {
 public:
  // What the decoder says after a byte: the keystroke is whole (`key`), or
  // it goes on with the next byte.
  struct Step {
    bool done = false;
    KeyStroke key{};
  };

  // `utf8`: the terminal's input is UTF-8 (IUTF8), so a character may take
  // several bytes.
  explicit KeyDecoder(bool utf8) : utf8_(utf8) {}

  // The keystroke's first byte.
  Step Begin(std::uint8_t first);
  // The next byte of the keystroke, or none when the wait for it ran out.
  Step Next(std::optional<std::uint8_t> byte);

 private:
  enum class State : std::uint8_t {
    AfterEscape,     // ESC taken
    AfterMeta,       // ESC ESC: a key behind a Meta prefix
    SingleShift,     // ESC O
    ControlStart,    // ESC [
    LinuxFunction,   // ESC [ [
    ControlSequence, // ESC [ and parameter or intermediate bytes
    CharacterRest,   // continuation bytes of a character of several bytes
  };

  Step AfterEscape(std::optional<std::uint8_t> byte, bool afterMeta);
  Step ControlByte(std::uint8_t byte);
  Step CharacterRestOf(std::uint8_t lead, KeyStroke key);
  Step More(State state);

  bool utf8_;
  State state_ = State::AfterEscape;
  KeyStroke pending_{}; // the keystroke that the rest of a character completes
  int rest_ = 0;        // continuation bytes still to take
  int number_ = 0;      // the control sequence's first parameter, while it has only digits
  bool plain_ = true;   // one parameter of digits, nothing else
  bool noParameter_ = true;
  int taken_ = 0;       // bytes of the control sequence after "ESC [" taken so far
};

} // namespace korvalt
