// The batch file channel: the tool's only file, opened in binary mode as file
// number 1 (binary is the only mode: bytes pass unchanged). It forms the full
// name from the given text, opens the file (a name that matches no file is an
// error; nothing is ever created), reads 80-byte windows at byte positions
// counted from 1, answers the end-of-file test and closes the file at the end
// of the run. Every failure comes back as the run error that the run sequence
// raises; the channel itself never ends the run.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/file_name.h"
#include "runtime/platform.h"
#include "runtime/run_error.h"

namespace korvalt {

// The file number that the tool uses, and the record length that stands for the default.
inline constexpr std::uint16_t kBatchFileNumber = 1;
inline constexpr std::int16_t kDefaultRecordLength = -1;

class BatchChannel {
 public:
  // Opens the named file as the file number given; fails with the run error
  // that the name forming or the open meets first.
  StepStatus Open(Platform& platform, std::string_view name, std::uint16_t fileNumber,
                  std::int16_t recordLength);

  // Reads destination.size() bytes at the position (counted from 1) into the
  // destination; bytes beyond the end of the file become zero bytes. A size of
  // 0 means the destination's own length; a nonzero size is the count, never
  // more than the destination holds. One platform call, nothing cached.
  StepStatus ReadAt(Platform& platform, std::uint16_t fileNumber, std::int32_t position,
                    std::span<std::uint8_t> destination, std::uint16_t size);

  // -1 when the last read delivered fewer bytes than it asked for, else 0.
  // Asks the platform nothing.
  std::int16_t EndOfFile(std::uint16_t fileNumber) const;

  // Closes the channel if it is open; with no open file it does nothing. The
  // record is released also when the platform refuses the close.
  StepStatus CloseAll(Platform& platform);

  bool IsOpen() const { return open_; }
  // The full name that was opened; empty with no channel.
  std::string_view OpenedName() const { return {record_.fullName.data(), record_.fullNameLength}; }

 private:
  // The channel record, alive from a successful open to the close. The
  // platform's memory service accounts for it; it lives here, in place.
  struct Record {
    std::uint8_t fileNumber = 0;
    Handle handle = 0;                           // the platform's handle
    std::array<char, kFullNameLimit> fullName{}; // the name as formed
    std::uint16_t fullNameLength = 0;
    bool atEnd = false;                          // the last read was short
    bool isDevice = false;                       // the handle is a character device
  };

  // The record made for the handle (its memory taken), then the device check
  // and raw mode.
  StepStatus MakeRecord(Platform& platform, const FullName& full, std::uint8_t fileNumber, Handle handle);

  bool open_ = false;
  Record record_{};
};

} // namespace korvalt
