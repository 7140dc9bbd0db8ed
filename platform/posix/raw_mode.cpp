// The raw mode of a terminal named as the batch; see raw_mode.h.
#include "platform/posix/raw_mode.h"

#include <termios.h>

#include <cerrno>

#include "platform/posix/host_errors.h"

namespace korvalt {

namespace {

// The settings of raw mode: bytes pass unchanged, no echo, no line editing,
// no signals from the keyboard, and a read returns as soon as a byte is there.
termios RawSettings(termios settings) {
  settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  settings.c_cflag |= CS8;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  return settings;
}

} // namespace

Failure SwitchToRawMode(int fd, TerminalChange& change) {
  termios settings{};
  if (!ReadTerminalSettings(fd, settings)) {
    // A device that is not a terminal passes its bytes unchanged already.
    if (errno == ENOTTY || errno == EINVAL) return Failure::None();
    return HostFailure(errno, HostCall::Inquire, DeviceKind::Character);
  }
  // Raw already: the settings found before the first change are the ones put back.
  if (change != 0) return Failure::None();
  // Kept in the record of changed terminals, which every end puts back: the
  // close, the end of the process, and every signal that ends or stops it.
  change = ChangeTerminal(fd, settings, RawSettings(settings));
  if (change == 0) return HostFailure(errno, HostCall::Inquire, DeviceKind::Character);
  return Failure::None();
}

} // namespace korvalt
