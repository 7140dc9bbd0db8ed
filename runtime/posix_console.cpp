// Placeholder until the POSIX console is built.
#include "runtime/posix_console.h"

namespace korvalt {
// Answers the console calls without any terminal: output is dropped, settings are not kept and no
// key is ever waiting.
PosixConsole::PosixConsole() = default;
PosixConsole::~PosixConsole() = default;
void PosixConsole::ClaimConsole() {}
void PosixConsole::ReleaseConsole() {}
bool PosixConsole::KeyWaiting() { return false; }
// Gives character 0 and scan code 0, the same pair that Ctrl-Break leaves.
KeyStroke PosixConsole::ReadKey() { return {}; }
void PosixConsole::ScreenOut(std::uint8_t) {}
void PosixConsole::ConsoleOut(std::uint8_t) {}
void PosixConsole::FlushKeyboard() {}
// Returns 0 at once instead of waiting for a key.
std::uint8_t PosixConsole::FlushAndReadKey() { return 0; }
bool PosixConsole::BreakChecking() { return false; }
void PosixConsole::SetBreakChecking(bool) {}
void PosixConsole::InstallBreakHandler() {}
void PosixConsole::InstallCriticalHandler() {}
void PosixConsole::RestoreCriticalHandler() {}
void PosixConsole::NoteShortRead() {}
} // namespace korvalt
