// RUNEXIT.COM, the parent of the runs on a real DOS kernel: runs one program
// (21h, 4B00h) with a command tail, its standard output redirected to a file,
// and records what the run left behind: the exit code and the kind of end
// (21h, 4Dh), DOS's break checking and the break and critical-error vectors
// before and after the run, and the chain of memory blocks before and after
// it, so that a test can see the run put back every setting it found and
// leave the chain as it was.
//
//   RUNEXIT [KEEP=paragraphs | BLOCK=paragraphs] record output program [tail]
//
// The record is a text file; the output is the file the child's handle 1 is
// redirected to, or "-" for none. The tail is passed exactly as typed after
// the program's name, leading blanks included, as the shell passes it.
// KEEP= leaves only that many paragraphs free for the child (the rest held
// in a block of the parent's, given back after the run), so that the child
// is loaded into less memory than it asks for. BLOCK= leaves free what gives
// the child's own block about that many paragraphs, after a copy of the
// environment as large as this program's strings and the child's name need
// (DOSes make that copy a few paragraphs larger or smaller, so the record
// says which block DOS gave); the memory left free is first painted with a
// pattern, so that after the run the record can tell how deep the child's
// stack reached below the top of its block,
// block, where a .COM program's stack begins when its block is small.
//
// The record's lines:
//   exit CODE type TYPE
//   before break on|off int23 SSSS:OOOO int24 SSSS:OOOO
//   after break on|off int23 SSSS:OOOO int24 SSSS:OOOO
//   chain before M OWNER SIZE ... Z OWNER SIZE      (or "... broken at SSSS")
//   chain after ...
//   breaks N                                   (the breaks DOS found pending
//                                               after the run: RUNEXIT's own
//                                               break handler counts them)
//   at exit int23 SSSS:OOOO int24 SSSS:OOOO   (the vectors as the child left
//                                               them at its exit call, seen by
//                                               a watcher of 21h; or "at exit none")
//   block PARAGRAPHS stack BYTES               (BLOCK= only: the child's block
//                                               as DOS gave it, the stack used)
#include <utility>

#include "tests/dos/helper_io.h"

using namespace korvalt::dos;
using namespace korvalt::dos::helpers;

// The exit watcher (exit_watch.S).
extern "C" {
void korvalt_exit_watcher();
void korvalt_exit_watcher20();
void korvalt_break_counter();
extern std::uint16_t korvalt_breaks;
extern std::uint16_t korvalt_watch_previous20[2];
extern std::uint16_t korvalt_watch_armed;
extern std::uint16_t korvalt_watch_seen;
extern std::uint16_t korvalt_watch_previous[2];
extern std::uint16_t korvalt_watch_vectors[4];
}

namespace {

// The settings that a run must find put back as they were.
struct Settings {
  bool breakChecking;
  Vector breakVector;
  Vector criticalVector;
};

Settings ReadSettings() { return {BreakChecking(), GetVector(0x23), GetVector(0x24)}; }

void WriteVector(Output& out, const char* label, Vector v) {
  out.Text(label);
  out.Hex(v.segment, 4);
  out.Text(":");
  out.Hex(v.offset, 4);
}

void WriteSettings(Output& out, const char* when, const Settings& s) {
  out.Text(when);
  out.Text(s.breakChecking ? " break on" : " break off");
  WriteVector(out, " int23 ", s.breakVector);
  WriteVector(out, " int24 ", s.criticalVector);
  out.LineEnd();
}

// The chain of memory blocks from the first one (21h, 52h: the word before
// ES:BX), each as its mark, owner and size; a block whose mark is neither M
// nor Z ends the walk as broken.
void WriteChain(Output& out, const char* when) {
  Registers list;
  list.ax = 0x5200;
  korvalt_int21(&list);
  std::uint16_t block = PeekWord(list.es, static_cast<std::uint16_t>(list.bx - 2u));
  out.Text("chain ");
  out.Text(when);
  for (int guard = 0; guard < 256; ++guard) {
    const std::uint8_t mark = PeekByte(block, 0);
    if (mark != 'M' && mark != 'Z') {
      out.Text(" broken at ");
      out.Hex(block, 4);
      break;
    }
    const std::uint16_t owner = PeekWord(block, 1);
    const std::uint16_t size = PeekWord(block, 3);
    out.Text(mark == 'M' ? " M " : " Z ");
    out.Hex(owner, 4);
    out.Text(" ");
    out.Hex(size, 4);
    if (mark == 'Z') break;
    block = static_cast<std::uint16_t>(block + size + 1u);
  }
  out.LineEnd();
}

constexpr std::uint8_t kPaint = 0x5A;

// The paragraphs of DOS's copy of this program's environment for a child
// named `program`: the strings up to their closing empty one, the count word
// and the name.
std::uint16_t EnvironmentCopyParagraphs(std::string_view program) {
  const std::uint16_t environment = PeekWord(korvalt_segment, 0x2C);
  std::uint16_t used = 0;
  while (PeekByte(environment, used) != 0 || PeekByte(environment, static_cast<std::uint16_t>(used + 1u)) != 0) ++used;
  const std::uint32_t bytes = used + 2u + 2u + program.size() + 1u;
  return static_cast<std::uint16_t>((bytes + 15u) / 16u);
}

// Paints all free memory (the largest block, taken and given back); its
// segment and size in paragraphs.
struct Painted {
  std::uint16_t segment = 0;
  std::uint16_t paragraphs = 0;
};

Painted PaintFreeMemory() {
  Registers largest;
  largest.ax = 0x4800;
  largest.bx = 0xFFFF;
  korvalt_int21(&largest);
  Registers take;
  take.ax = 0x4800;
  take.bx = largest.bx;
  korvalt_int21(&take);
  if (take.Carry()) return {};
  const Painted painted{take.ax, largest.bx};
  for (std::uint16_t p = 0; p < painted.paragraphs; ++p) {
    for (std::uint16_t i = 0; i < 16; i += 2) {
      PokeWord(static_cast<std::uint16_t>(painted.segment + p), i, kPaint * 0x101u);
    }
  }
  Registers release;
  release.ax = 0x4900;
  release.es = painted.segment;
  korvalt_int21(&release);
  return painted;
}

// After the run: the child's block is found by its program segment prefix,
// which DOS left in the painted memory (CD 20, then the segment beyond the
// block, the end of the painted memory, since a .COM program is given all of
// it); the stack began at the block's top. Above the child's image lie its
// .bss (zeroed, or left painted when the start-up ended before it) and then
// painted bytes up to the deepest byte the stack reached: the bytes used are
// those from the first byte written above that painted stretch to the top
// (none when the stack lay outside the block, as DOSBox places it at FFFEh
// whatever the block's size).
// (The blocks' own headers cannot tell where the child was: some DOSes join
// the freed blocks at the child's end. The painted bytes within the stack,
// its unwritten local buffers, cannot tell its depth either.)
struct StackUse {
  std::uint16_t block = 0;
  std::uint32_t used = 0;
  std::uint32_t image = 0;       // the end of the image, the painted stretch's start and end
  std::uint32_t paintFrom = 0;
  std::uint32_t paintTo = 0;
};

// The size of the program's file: its image, loaded at 100h.
std::uint16_t FileSize(const char* name) {
  Registers open;
  open.ax = 0x3D00;
  open.dx = Near(name);
  korvalt_int21(&open);
  if (open.Carry()) return 0;
  Registers seek;
  seek.ax = 0x4202;
  seek.bx = open.ax;
  seek.cx = 0;
  seek.dx = 0;
  korvalt_int21(&seek);
  Close(open.ax);
  return seek.Carry() ? 0 : seek.ax;
}

StackUse MeasureStackUse(const Painted& painted, std::uint16_t image) {
  const std::uint16_t end = static_cast<std::uint16_t>(painted.segment + painted.paragraphs);
  std::uint16_t program = painted.segment;
  while (program < end && !(PeekWord(program, 0) == 0x20CD && PeekWord(program, 2) == end)) ++program;
  if (program == end) return {};
  const std::uint16_t block = static_cast<std::uint16_t>(end - program);
  const std::uint32_t top = std::uint32_t{block} * 16u;
  auto painted_at = [&](std::uint32_t at) {
    return PeekByte(static_cast<std::uint16_t>(program + (at >> 4)), static_cast<std::uint16_t>(at & 15u)) == kPaint;
  };
  // The first painted stretch of 16 bytes or more: shorter ones are the
  // alignment gaps between the image and .bss.
  std::uint32_t at = 0x100u + image;
  std::uint32_t from = at;
  do {
    while (at < top && !painted_at(at)) ++at;
    from = at;
    while (at < top && painted_at(at)) ++at;
  } while (at < top && at - from < 16u);
  return {block, top - at, 0x100u + image, from, at};
}

void WriteStackUse(Output& out, const StackUse& use) {
  out.Text("block ");
  out.Hex(use.block, 4);
  out.Text(" stack ");
  out.Decimal(static_cast<std::int32_t>(use.used));
  out.Text(" image ");
  out.Hex(use.image, 4);
  out.Text(" painted ");
  out.Hex(use.paintFrom, 4);
  out.Text(" ");
  out.Hex(use.paintTo, 4);
  out.LineEnd();
}

void GiveBack(std::uint16_t segment) {
  Registers r;
  r.ax = 0x4900;
  r.es = segment;
  korvalt_int21(&r);
}

// Points handle 1 at the file; the duplicate of the old handle 1, or 0.
std::uint16_t RedirectOutput(std::string_view name) {
  Output file(name);
  if (file.Handle() == 1) return 0;
  Registers save;
  save.ax = 0x4500;
  save.bx = 1;
  korvalt_int21(&save);
  if (save.Carry()) return 0;
  ForceDuplicate(file.Handle(), 1);
  return save.ax;
}

void RestoreOutput(std::uint16_t saved) {
  ForceDuplicate(saved, 1);
  Close(saved);
}

char tail[128];
// Two unopened file control blocks: drive 0 and blank names.
char fcbs[2][16] = {{0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '},
                    {0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}};

} // namespace

extern "C" [[noreturn]] void korvalt_dos_entry() {
  Words words;
  std::string_view record = words.Next();
  std::uint16_t keep = 0;
  bool measure = false;
  if (record.starts_with("KEEP=") || record.starts_with("BLOCK=")) {
    measure = record.starts_with("BLOCK=");
    std::string_view paragraphs = record;
    paragraphs.remove_prefix(measure ? 6 : 5);
    keep = NumberOf(paragraphs);
    record = words.Next();
  }
  const std::string_view output = words.Next();
  const std::string_view program = words.Next();
  if (record.empty() || output.empty() || program.empty()) Exit(1);
  // The environment copy and the child's block, each behind its header.
  if (measure) keep = static_cast<std::uint16_t>(keep + EnvironmentCopyParagraphs(program) + 2u);
  const Name programName(program);
  const std::string_view rest = words.Rest();
  std::size_t length = rest.size() < 126 ? rest.size() : 126;
  tail[0] = static_cast<char>(length);
  for (std::size_t i = 0; i < length; ++i) tail[1 + i] = rest[i];
  tail[1 + length] = '\r';

  ShrinkToImage();
  Output out(record);
  // The break vector the run finds, which DOS copies into its prefix.
  SetVector(0x23, Near(reinterpret_cast<const void*>(&korvalt_break_counter)));
  const Settings before = ReadSettings();
  WriteChain(out, "before");
  const std::uint16_t held = keep != 0 ? HoldAllBut(keep) : 0;
  const Painted painted = measure && held != 0 ? PaintFreeMemory() : Painted{};
  if (keep != 0 && held == 0) {
    out.Text("cannot leave ");
    out.Decimal(keep);
    out.Text(" paragraphs");
    out.LineEnd();
    Exit(2);
  }
  const std::uint16_t saved = output == "-" ? 0 : RedirectOutput(output);

  const ExecBlock block{0, Near(tail), korvalt_segment, Near(fcbs[0]), korvalt_segment,
                        Near(fcbs[1]), korvalt_segment};
  // The watcher sees the child's exit call; it is taken out again at once.
  const Vector dos = GetVector(0x21);
  const Vector plainEnd = GetVector(0x20);
  korvalt_watch_previous[0] = dos.offset;
  korvalt_watch_previous[1] = dos.segment;
  korvalt_watch_previous20[0] = plainEnd.offset;
  korvalt_watch_previous20[1] = plainEnd.segment;
  korvalt_watch_armed = 1;
  SetVector(0x21, Near(reinterpret_cast<const void*>(&korvalt_exit_watcher)));
  SetVector(0x20, Near(reinterpret_cast<const void*>(&korvalt_exit_watcher20)));
  const std::uint32_t result = korvalt_exec(programName.text, &block);
  for (const auto& [number, vector] : {std::pair{0x21, dos}, std::pair{0x20, plainEnd}}) {
    Registers unhook;
    unhook.ax = static_cast<std::uint16_t>(0x2500 | number);
    unhook.ds = vector.segment;
    unhook.dx = vector.offset;
    korvalt_int21(&unhook);
  }

  // Measured before any block is given back, while DOS has joined nothing.
  const StackUse use = painted.segment != 0 ? MeasureStackUse(painted, FileSize(programName.text)) : StackUse{};
  if (saved != 0) RestoreOutput(saved);
  if (held != 0) GiveBack(held);
  if ((result & 0x10000u) != 0) {
    out.Text("exec failed ");
    out.Decimal(static_cast<std::int32_t>(result & 0xFFFFu));
    out.LineEnd();
    Exit(3);
  }
  Registers code;
  code.ax = 0x4D00;
  korvalt_int21(&code);
  const Settings after = ReadSettings();
  if (painted.segment != 0) WriteStackUse(out, use);
  out.Text("exit ");
  out.Decimal(code.Al());
  out.Text(" type ");
  out.Decimal(code.Ah());
  out.LineEnd();
  WriteSettings(out, "before", before);
  WriteSettings(out, "after", after);
  WriteChain(out, "after");
  // A console status call checks for a break whatever the setting: a break
  // the run left pending is found here at the latest.
  Registers status;
  status.ax = 0x0B00;
  korvalt_int21(&status);
  out.Text("breaks ");
  out.Decimal(korvalt_breaks);
  // The BIOS's own mark of a Ctrl-Break typed since the start (0040:0071,
  // bit 7), which no DOS call clears: shown for the record.
  out.Text((PeekByte(0x40, 0x71) & 0x80) != 0 ? " bios-break set" : " bios-break clear");
  out.LineEnd();
  if (korvalt_watch_seen != 0) {
    WriteVector(out, "at exit int23 ", {korvalt_watch_vectors[1], korvalt_watch_vectors[0]});
    WriteVector(out, " int24 ", {korvalt_watch_vectors[3], korvalt_watch_vectors[2]});
  } else {
    out.Text("at exit none");
  }
  out.LineEnd();
  Exit(0);
}
