// The command tail, the key poll, the report and the normal end; see console.h.
#include "count/console.h"

#include <span>

#include "count/call_site.h"
#include "runtime/bytes.h"
#include "runtime/critical_errors.h"

namespace korvalt {
namespace {

constexpr std::uint8_t kEnhancedPrefix = 0xE0; // the separate cursor keys of an enhanced keyboard

constexpr std::string_view kReportLabel = "Anzahl News:";
constexpr std::uint16_t kPrintZoneWidth = 14;

// The end of a run that went well: the close of the batch file, then the end
// steps with exit code 0, which no run error has changed (raising one never
// comes back). A failing close is a run error at the call site given: the
// call of the step from which this end was reached.
[[noreturn]] void EndWithoutError(RunEnvironment& env, CallSite site) {
  RaiseIfFailed(env, env.channel.CloseAll(env.platform), site);
  EndRun(env);
}

// One byte of redirected standard input, or the normal end when none comes.
KeyText PollRedirectedInput(RunEnvironment& env) {
  std::array<std::uint8_t, 1> byte{};
  const Result<std::uint16_t> read = env.platform.ReadBytes(kStdinHandle, byte);
  if (read.failure.type == Failure::Type::Critical) {
    RaiseRunError(env, CriticalFailureError(env.platform, read.failure), CallSite::KeyPoll);
  }
  // The end of the input, or any refusal to deliver a byte, ends the run on
  // the spot, as the normal end does; a failure of that end is a failure of
  // the key poll, which is the step that the run sequence called.
  if (!read.ok() || read.value == 0) EndWithoutError(env, CallSite::KeyPoll);
  return {{byte[0], 0}, 1};
}

// Where the report's bytes go: the screen, or standard output one byte per
// write. A write that fails or writes nothing is passed over; only a critical
// failure of the output device is a run error.
void ReportByte(RunEnvironment& env, std::uint8_t byte) {
  if (!env.stdoutRedirected) {
    env.platform.ScreenOut(byte);
    return;
  }
  const std::array<std::uint8_t, 1> one{byte};
  const Result<std::uint16_t> written = env.platform.WriteBytes(kStdoutHandle, one);
  if (written.failure.type == Failure::Type::Critical) {
    RaiseRunError(env, CriticalFailureError(env.platform, written.failure), CallSite::Report);
  }
}

void ReportLineEnd(RunEnvironment& env) {
  ReportByte(env, kCarriageReturn);
  ReportByte(env, kLineFeed);
}

// A sign character (blank for zero and positive values), the digits of the
// magnitude without leading zeros, one blank. The magnitude is taken in
// unsigned arithmetic, so the most negative long integer has its digits too.
void ReportCount(RunEnvironment& env, std::int32_t count) {
  const bool negative = count < 0;
  std::uint32_t magnitude = static_cast<std::uint32_t>(count);
  if (negative) magnitude = 0u - magnitude;
  std::array<std::uint8_t, 10> digits{};
  std::uint16_t length = 0;
  do {
    digits[length++] = static_cast<std::uint8_t>('0' + magnitude % 10u);
    magnitude /= 10u;
  } while (magnitude != 0);
  ReportByte(env, negative ? static_cast<std::uint8_t>('-') : kBlank);
  while (length > 0) ReportByte(env, digits[--length]);
  ReportByte(env, kBlank);
}

} // namespace

std::string_view ReadCommandTail(Platform& platform) {
  const std::span<char> tail = platform.CommandTail();
  std::size_t start = 0;
  while (start < tail.size() && tail[start] == kBlank) ++start;
  std::size_t end = start;
  while (end < tail.size() && tail[end] != kCarriageReturn && tail[end] != kZeroByte) {
    tail[end] = UpperCase(tail[end]);
    ++end;
  }
  return {tail.data() + start, end - start};
}

KeyText KeyTextOf(KeyStroke key) {
  const bool noCharacter = key.character == 0 || (key.character == kEnhancedPrefix && key.scan != 0);
  if (noCharacter) return {{0, key.scan}, 2};
  return {{key.character, 0}, 1};
}

KeyText PollKey(RunEnvironment& env) {
  if (env.stdinRedirected) return PollRedirectedInput(env);
  if (!env.platform.KeyWaiting()) return {};
  return KeyTextOf(env.platform.ReadKey());
}

void PrintReport(RunEnvironment& env, std::int32_t count) {
  ReportLineEnd(env);
  for (const char c : kReportLabel) ReportByte(env, static_cast<std::uint8_t>(c));
  for (std::size_t column = kReportLabel.size(); column % kPrintZoneWidth != 0; ++column) {
    ReportByte(env, kBlank);
  }
  ReportCount(env, count);
  ReportLineEnd(env);
}

void NormalEnd(RunEnvironment& env) { EndWithoutError(env, CallSite::Close); }

} // namespace korvalt
