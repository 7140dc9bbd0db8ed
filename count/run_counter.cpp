// The run sequence; see run_counter.h.
#include "count/run_counter.h"

#include "count/call_site.h"
#include "count/console.h"
#include "count/header_scan.h"
#include "runtime/bytes.h"

namespace korvalt {
namespace {

constexpr std::int32_t kFirstPosition = 1;
constexpr std::uint16_t kWindowOwnSize = 0; // a read's size of 0 means the window's own length

// The count moves in unsigned arithmetic, whose wrap is defined, and is taken
// back as the long integer of the same bits.
std::int32_t AddToCount(std::int32_t count, std::uint32_t step) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(count) + step);
}

} // namespace

std::int32_t CountPass(std::int32_t count) { return AddToCount(count, 1u); }

std::int32_t ReportedCount(std::int32_t count) { return AddToCount(count, 0xFFFFFFFFu); }

void RunCounter(RunEnvironment& env) {
  Platform& platform = env.platform;
  const std::string_view batchName = ReadCommandTail(platform);
  HeaderWindow window;
  window.fill(kBlank);
  RaiseIfFailed(env, env.channel.Open(platform, batchName, kBatchFileNumber, kDefaultRecordLength),
                CallSite::Open);

  std::int32_t articleCount = 0;
  std::int32_t readPosition = kFirstPosition;
  for (;;) {
    articleCount = CountPass(articleCount);
    RaiseIfFailed(env, env.channel.ReadAt(platform, kBatchFileNumber, readPosition, window, kWindowOwnSize),
                  CallSite::Read);
    const StepResult<std::int32_t> next = NextHeaderPosition(window, readPosition);
    RaiseIfFailed(env, next.status, CallSite::NextPosition);
    readPosition = next.value;
    // Both the poll and the end-of-file test run in every pass, the poll
    // first, so a key pressed in the pass that reaches the end is taken too.
    const bool quiet = PollKey(env).empty();
    const bool atEnd = env.channel.EndOfFile(kBatchFileNumber) != 0;
    if (!quiet || atEnd) break;
  }
  PrintReport(env, ReportedCount(articleCount));
  NormalEnd(env);
}

} // namespace korvalt
