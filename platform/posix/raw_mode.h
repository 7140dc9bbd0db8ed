// The raw mode of a terminal named as the batch: its bytes pass unchanged.
// The change is kept in the record of changed terminals (terminal_settings.h),
// which every end puts back.
#pragma once

#include "platform/posix/terminal_settings.h"
#include "runtime/platform.h"

namespace korvalt {

// Switches the device on the descriptor to raw mode, once: `change` is the
// change in the record, 0 while none was made, and is left as it is when the
// device is raw already. A device that is not a terminal passes its bytes
// unchanged already, which is no failure.
Failure SwitchToRawMode(int fd, TerminalChange& change);

} // namespace korvalt
