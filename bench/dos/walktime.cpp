// WALKTIME.COM, the timing driver of the DOS walk benchmark
// (bench/dos_walk.py). It runs the tool and the two hop loops, each on the
// batch of 2,000 articles and on the one of 4,000, by the program load of
// DOS (function 4Bh), a given number of rounds, one run of each of the six
// in turn in every round, and writes what each run took.
//
//   WALKTIME rounds results
//
// Time is read from the BIOS tick count (0040:006C) and, within the tick,
// from the count of timer channel 0, which the driver switches to rate
// generation at the same divisor (so the ticks come as before) because the
// count of the square wave that the BIOS sets passes twice per tick. A unit is
// one timer step, 1/1193182 s; the emulator's time follows its instruction
// cycles, so the figures do not depend on the load of the machine it runs on.
//
// Standard output of each run goes to a file of its own, the runs' reports
// one after another (KORVALT.COM on B2000.BAT into K2000.OUT, and so on), so
// that the runner can check every count. The results file has a line per
// program and batch: the program, the batch, the runs, the total, the least
// and the greatest time of a run in timer units, and the runs whose exit code
// was not 0.
#include <cstdint>

#include "tests/dos/helper_io.h"

using namespace korvalt::dos;
using namespace korvalt::dos::helpers;

namespace {

struct Job {
  const char* program;
  const char* batch;
  const char* output;
  std::uint16_t handle = 0;
  std::uint32_t total = 0;
  std::uint32_t least = 0xFFFFFFFFu;
  std::uint32_t most = 0;
  std::uint16_t runs = 0;
  std::uint16_t failed = 0;
};

Job jobs[] = {
    {"KORVALT.COM", "B2000.BAT", "K2000.OUT"},
    {"BAREHOP.COM", "B2000.BAT", "H2000.OUT"},
    {"MINHOP.COM", "B2000.BAT", "M2000.OUT"},
    {"KORVALT.COM", "B4000.BAT", "K4000.OUT"},
    {"BAREHOP.COM", "B4000.BAT", "H4000.OUT"},
    {"MINHOP.COM", "B4000.BAT", "M4000.OUT"},
};

std::uint8_t tail[128];
ExecBlock block;

void OutByte(std::uint16_t port, std::uint8_t value) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port)); }

std::uint8_t InByte(std::uint16_t port) {
  std::uint8_t value;
  asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

constexpr std::uint16_t kTimerData = 0x40;
constexpr std::uint16_t kTimerControl = 0x43;
constexpr std::uint16_t kInterruptControl = 0x20;

// Channel 0, low byte then high byte, the mode given, divisor 65536.
void SetTimerMode(std::uint8_t mode) {
  OutByte(kTimerControl, static_cast<std::uint8_t>(0x30 | (mode << 1)));
  OutByte(kTimerData, 0);
  OutByte(kTimerData, 0);
}

// The time in timer units, modulo 2^32: the tick count times 65536 and the
// steps of the timer since the last tick. With interrupts off, a tick that
// came between the last service of the timer and the latch of the count
// shows as a pending request with a count just reloaded; it is added then.
std::uint32_t Now() {
  asm volatile("cli");
  const std::uint32_t ticks = PeekWord(0x40, 0x6C) | (std::uint32_t{PeekWord(0x40, 0x6E)} << 16);
  OutByte(kTimerControl, 0x00);
  const std::uint8_t low = InByte(kTimerData);
  const std::uint8_t high = InByte(kTimerData);
  OutByte(kInterruptControl, 0x0A);
  const std::uint8_t requests = InByte(kInterruptControl);
  asm volatile("sti");
  const std::uint32_t count = low | (std::uint32_t{high} << 8);
  const std::uint32_t steps = (0x10000u - count) & 0xFFFFu;
  const bool tickPending = (requests & 1) != 0 && steps < 0x8000u;
  return ((ticks + (tickPending ? 1u : 0u)) << 16) + steps;
}

std::uint16_t Call(Registers& r) {
  korvalt_int21(&r);
  return r.Carry() ? 0xFFFF : r.ax;
}

void SetTail(const char* text) {
  std::uint8_t length = 0;
  tail[1] = ' ';
  for (; text[length] != '\0'; ++length) tail[2 + length] = static_cast<std::uint8_t>(text[length]);
  tail[0] = static_cast<std::uint8_t>(length + 1);
  tail[2 + length] = '\r';
}

// One run of the job; false when the program could not be loaded.
bool RunOnce(Job& job, std::uint16_t console, bool timed) {
  SetTail(job.batch);
  ForceDuplicate(job.handle, 1);
  const std::uint32_t start = Now();
  const std::uint32_t loaded = korvalt_exec(job.program, &block);
  const std::uint32_t took = Now() - start;
  ForceDuplicate(console, 1);
  if ((loaded & 0x10000u) != 0) return false;
  Registers code;
  code.ax = 0x4D00;
  korvalt_int21(&code);
  if (!timed) return true;
  if (code.Al() != 0) ++job.failed;
  ++job.runs;
  job.total += took;
  if (took < job.least) job.least = took;
  if (took > job.most) job.most = took;
  return true;
}

} // namespace

extern "C" [[noreturn]] void korvalt_dos_entry() {
  Words words;
  const std::uint16_t rounds = NumberOf(words.Next());
  const std::string_view results = words.Next();
  if (rounds == 0 || results.empty()) {
    Output(std::string_view{}).Text("usage: WALKTIME rounds results\r\n");
    Exit(2);
  }
  // A .COM program owns all memory; give back what it does not need, so
  // that the programs it runs can be loaded.
  if (!ShrinkToImage()) Exit(3);

  block.environment = 0;
  block.tailOffset = Near(tail);
  block.tailSegment = korvalt_segment;
  block.fcb1Offset = 0x5C;
  block.fcb1Segment = korvalt_segment;
  block.fcb2Offset = 0x6C;
  block.fcb2Segment = korvalt_segment;

  Registers dup;
  dup.ax = 0x4500;
  dup.bx = 1;
  const std::uint16_t console = Call(dup);
  if (console == 0xFFFF) Exit(4);
  for (Job& job : jobs) {
    Registers create;
    create.ax = 0x3C00;
    create.cx = 0;
    create.dx = Near(job.output);
    job.handle = Call(create);
    if (job.handle == 0xFFFF) Exit(5);
  }

  SetTimerMode(2);
  // One round untimed, so that every program and batch has been opened once
  // before the first timed run.
  for (Job& job : jobs) {
    if (!RunOnce(job, console, false)) Exit(6);
  }
  for (std::uint16_t round = 0; round < rounds; ++round) {
    for (Job& job : jobs) {
      if (!RunOnce(job, console, true)) Exit(6);
    }
  }
  SetTimerMode(3);

  Output out(results);
  for (Job& job : jobs) {
    Close(job.handle);
    out.Text(job.program);
    out.Text(" ");
    out.Text(job.batch);
    for (const std::uint32_t figure : {std::uint32_t{job.runs}, job.total, job.least, job.most, std::uint32_t{job.failed}}) {
      out.Text(" ");
      out.Decimal(static_cast<std::int32_t>(figure));
    }
    out.LineEnd();
  }
  Exit(0);
}
