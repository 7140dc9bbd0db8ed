// The message table: every text that a run's end writes, under its message
// key. The lookup searches the table from the first entry to the last and the
// first entry whose group and code both match gives the text; a key without an
// entry gets the text of numbered error 255, "Unprintable error".
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/run_error.h"

namespace korvalt {

// The start-up failure of a platform version from 2.0 to below 2.10.
namespace errors {
inline constexpr MessageKey DosVersionTooOld{ErrorGroup::StartUp, 1};
} // namespace errors

// The pieces of the error report, of the pause and of the start-up message.
// They are no errors and nothing raises them; they stand in the start-up
// group, at codes from 128 on, so that they never meet an error's key.
namespace texts {
inline constexpr MessageKey In{ErrorGroup::StartUp, 128};
inline constexpr MessageKey Module{ErrorGroup::StartUp, 129};
inline constexpr MessageKey AtAddress{ErrorGroup::StartUp, 130};
inline constexpr MessageKey HitAnyKey{ErrorGroup::StartUp, 131};
inline constexpr MessageKey RunTimeError{ErrorGroup::StartUp, 132};
inline constexpr MessageKey R6004{ErrorGroup::StartUp, 133};
} // namespace texts

struct MessageEntry {
  ErrorGroup group;
  std::uint8_t code;
  std::string_view text;
};

// The text of a key, as the table holds it.
std::string_view MessageText(MessageKey key);

// The whole table, in the order the lookup searches it (for the tests).
std::uint16_t MessageCount();
const MessageEntry& MessageAt(std::uint16_t index);

} // namespace korvalt
