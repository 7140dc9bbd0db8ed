// The access levels of an open on the host. The tool only reads, so the
// batch is never opened for writing when the host would let it be read: an
// access level with writing is first asked of the host, and one that it would
// grant is taken as reading only. A question about the entry that fails is
// the open's failure, never the refusal of an access level, and so is the
// failure of an entry that the lookup found.
#pragma once

#include <string>

#include "runtime/platform.h"

namespace korvalt {

// A name ending in a separator names a directory: denied when it is one.
Failure DirectoryNamed(const std::string& directory);

// Opens the entry found at the access level, with the further flags given;
// the value is the descriptor. The channel only ever reads, and the batch is
// never opened for writing when the host would let it be read: a write-open
// would show file watchers a change of the batch when it is closed, and would
// break a read lease that a file server holds. A level with writing is first
// asked of the host (by the file's permissions for the effective user and a
// file system that may be written); its refusal is the level's answer, and a
// level that it would grant opens for reading. Only the write-only level of
// a file that the host will not let be read opens for writing, so that the
// host's answer to that open is the level's answer.
Result<int> OpenAtLevel(const std::string& path, Access access, int flags, DeviceKind device);

} // namespace korvalt
