// The message table and its lookup; see message_table.h.
#include "runtime/message_table.h"

#include <array>

namespace korvalt {
namespace {

// Holds the texts in one constant table that is built at compile time, by two small helpers that
// differ only in where an entry's group comes from. A lookup by key runs through a shared linear
// search, while the count and index functions expose the same table in the same order. Nothing
// here changes at run time, so no call depends on an earlier one.
constexpr MessageEntry NumberedEntry(std::uint8_t number, std::string_view text) {
  return {ErrorGroup::Numbered, number, text};
}

// Takes group and code from the key constant itself, so the entry cannot drift from the key that
// callers pass: texts::In gives StartUp, 128 and " in ".
constexpr MessageEntry KeyedEntry(MessageKey key, std::string_view text) {
  return {key.group, key.code, text};
}

// Searched from the first entry to the last.
constexpr std::array kMessages{
    NumberedEntry(5, "Illegal function call"),
    NumberedEntry(6, "Overflow"),
    NumberedEntry(7, "Out of memory"),
    NumberedEntry(13, "Type mismatch"),
    NumberedEntry(24, "Device timeout"),
    NumberedEntry(25, "Device fault"),
    NumberedEntry(27, "Out of paper"),
    NumberedEntry(52, "Bad file name or number"),
    NumberedEntry(53, "File not found"),
    NumberedEntry(54, "Bad file mode"),
    NumberedEntry(55, "File already open"),
    NumberedEntry(57, "Device I/O error"),
    NumberedEntry(63, "Bad record number"),
    NumberedEntry(64, "Bad file name"),
    NumberedEntry(67, "Too many files"),
    NumberedEntry(68, "Device unavailable"),
    NumberedEntry(70, "Permission denied"),
    NumberedEntry(71, "Disk not ready"),
    NumberedEntry(72, "Disk-media error"),
    NumberedEntry(75, "Path/File access error"),
    NumberedEntry(76, "Path not found"),
    NumberedEntry(80, "Feature removed"),
    NumberedEntry(255, "Unprintable error"),
    KeyedEntry(errors::StringSpaceCorrupt, "String space corrupt"),
    KeyedEntry(errors::OutOfStackSpace, "Out of stack space"),
    KeyedEntry(errors::MemoryArenaError, "DOS memory-arena error"),
    KeyedEntry(errors::FarHeapCorrupt, "Far heap corrupt"),
    KeyedEntry(errors::DosVersionTooOld, "- DOS 2.10 or later required"),
    KeyedEntry(texts::In, " in "),
    KeyedEntry(texts::Module, "module "),
    KeyedEntry(texts::AtAddress, " at address "),
    KeyedEntry(texts::HitAnyKey, "Hit any key to return to system"),
    KeyedEntry(texts::RunTimeError, "run-time error "),
    KeyedEntry(texts::R6004, "R6004"),
};

// The pointer leads into the constant table and stays valid for the whole run; null means that no
// entry matched.
const MessageEntry* FindEntry(MessageKey key) {
  for (const MessageEntry& entry : kMessages) {
    if (entry.group == key.group && entry.code == key.code) return &entry;
  }
  return nullptr;
}

} // namespace

std::string_view MessageText(MessageKey key) {
  const MessageEntry* entry = FindEntry(key);
  // This second result is not tested, so the table must keep its entry for 255. Numbered code 11,
  // for example, finds nothing at first and ends up with that entry's text.
  if (entry == nullptr) entry = FindEntry(errors::UnprintableError);
  return entry->text;
}

std::uint16_t MessageCount() { return static_cast<std::uint16_t>(kMessages.size()); }

// The index must be below MessageCount(), as the array access does not check it.
const MessageEntry& MessageAt(std::uint16_t index) { return kMessages[index]; }

} // namespace korvalt
