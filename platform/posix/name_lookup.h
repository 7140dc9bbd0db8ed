// The 8.3 name lookup on a file system that tells case apart: a full name of
// the platform (C:\COMP\...\LAST) is found on the host from its root one
// component at a time, each component finding the directory entry that
// matches it exactly, else upper-cased, else formed by the channel's
// component rules, so that names typed in upper case find the files of a
// file system that tells case apart. The entry found is the file meant,
// whatever it is (a link that leads nowhere included), and a name is missing
// only when every directory on the way has been read to its end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/platform.h"

namespace korvalt {

// The host's one drive, C:, whose root is the host's root directory.
inline constexpr std::uint8_t kDriveC = 3; // 1 = A

namespace name_lookup_detail {

// Forms a directory entry's name by the channel's component rules (a to z
// upper-cased, a name part of 8 characters with a dot inserted before a ninth,
// an extension of 3 with the rest dropped). Empty when those rules would
// refuse the name.
std::optional<std::string> FormEntryName(std::string_view name);

} // namespace name_lookup_detail

// A full name resolved on the host.
struct Resolved {
  std::string directory;       // host path of the directory the last component lies in, ending in '/'
  std::string last;            // the last component as it arrived
  std::string entry;           // the entry found for it; empty when none matches
  bool namesDirectory = false; // the name ends in a separator (or is the root): `directory` is what it names
};

// Resolves a full name C:\COMP\...\LAST from the host's root. A directory on
// the way that is missing is path not found; the last component may be missing.
// Any other failure is the lookup's own, an inquiry's: it refuses no access
// level, so the channel tries no other one, which would look again.
Failure Resolve(std::string_view fullName, Resolved& out);

} // namespace korvalt
