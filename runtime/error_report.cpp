// The error report's exact bytes and the pause; see error_report.h.
#include "runtime/error_report.h"

#include "runtime/bytes.h"
#include "runtime/message_table.h"

namespace korvalt {
namespace {

// Four hexadecimal digits, upper case, most significant first, leading zeros kept.
void ConsoleHex(Platform& platform, std::uint16_t value) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  for (unsigned shift = 16; shift > 0;) {
    shift -= 4;
    const unsigned digit = (unsigned{value} >> shift) & 0xFu;
    platform.ConsoleOut(static_cast<std::uint8_t>(kDigits[digit]));
  }
}

void ConsoleSite(Platform& platform, ErrorSite site) {
  ConsoleText(platform, MessageText(texts::In));
  ConsoleText(platform, MessageText(texts::Module));
  ConsoleText(platform, kModuleName);
  ConsoleText(platform, MessageText(texts::AtAddress));
  ConsoleHex(platform, site.segment);
  platform.ConsoleOut(':');
  ConsoleHex(platform, site.offset);
}

// The pause's busy wait: an empty countdown of 1000 steps, run 200 times. The
// counter is volatile so that the loop is kept; on a present-day processor it
// lasts well under a millisecond, which is all the pause needs, since the
// keys typed during it are discarded with those typed before.
void ShortBusyWait() {
  for (int run = 0; run < 200; ++run) {
    volatile int step = 1000;
    while (step > 0) step = step - 1;
  }
}

} // namespace

void ConsoleText(Platform& platform, std::string_view text) {
  for (const char c : text) platform.ConsoleOut(static_cast<std::uint8_t>(c));
}

void ConsoleLineEnd(Platform& platform) {
  platform.ConsoleOut(kCarriageReturn);
  platform.ConsoleOut(kLineFeed);
}

void ErrorReport(Platform& platform, MessageKey key, ErrorSite site) {
  ConsoleLineEnd(platform);
  ConsoleText(platform, MessageText(key));
  if (key.group != ErrorGroup::MemorySystem) ConsoleSite(platform, site);
  ConsoleLineEnd(platform);
}

void ExitPause(Platform& platform, bool stdinRedirected, bool stdoutRedirected) {
  if (stdinRedirected || stdoutRedirected) return;
  ConsoleLineEnd(platform);
  ConsoleText(platform, MessageText(texts::HitAnyKey));
  ShortBusyWait();
  // Everything typed so far goes, then one fresh key ends the wait; whatever
  // that key left behind (the second byte of a function key) goes too.
  (void)platform.FlushAndReadKey();
  platform.FlushKeyboard();
  ConsoleLineEnd(platform);
}

} // namespace korvalt
