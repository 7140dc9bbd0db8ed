// RUNEXIT.COM, the parent of the runs on a real DOS kernel: runs one program
// (21h, 4B00h) with a command tail, its standard output redirected to a file,
// and records what the run left behind: the exit code and the kind of end
// (21h, 4Dh), DOS's break checking and the break and critical-error vectors
// before and after the run, and the chain of memory blocks before and after
// it, so that a test can see the run put back every setting it found and
// leave the chain as it was.
//
//   RUNEXIT [KEEP=paragraphs] record output program [tail]
//
// The record is a text file; the output is the file the child's handle 1 is
// redirected to, or "-" for none. The tail is passed exactly as typed after
// the program's name, leading blanks included, as the shell passes it.
// KEEP= leaves only that many paragraphs free for the child (the rest held
// in a block of the parent's, given back after the run), so that the child
// is loaded into less memory than it asks for.
//
// The record's lines:
//   exit CODE type TYPE
//   before break on|off int23 SSSS:OOOO int24 SSSS:OOOO
//   after break on|off int23 SSSS:OOOO int24 SSSS:OOOO
//   chain before M OWNER SIZE ... Z OWNER SIZE      (or "... broken at SSSS")
//   chain after ...
#include "tests/dos/helper_io.h"

using namespace korvalt::dos;
using namespace korvalt::dos::helpers;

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
  if (record.starts_with("KEEP=")) {
    std::string_view paragraphs = record;
    paragraphs.remove_prefix(5);
    keep = NumberOf(paragraphs);
    record = words.Next();
  }
  const std::string_view output = words.Next();
  const std::string_view program = words.Next();
  if (record.empty() || output.empty() || program.empty()) Exit(1);
  const Name programName(program);
  const std::string_view rest = words.Rest();
  std::size_t length = rest.size() < 126 ? rest.size() : 126;
  tail[0] = static_cast<char>(length);
  for (std::size_t i = 0; i < length; ++i) tail[1 + i] = rest[i];
  tail[1 + length] = '\r';

  ShrinkToImage();
  Output out(record);
  const Settings before = ReadSettings();
  WriteChain(out, "before");
  const std::uint16_t held = keep != 0 ? HoldAllBut(keep) : 0;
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
  const std::uint32_t result = korvalt_exec(programName.text, &block);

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
  out.Text("exit ");
  out.Decimal(code.Al());
  out.Text(" type ");
  out.Decimal(code.Ah());
  out.LineEnd();
  WriteSettings(out, "before", before);
  WriteSettings(out, "after", after);
  WriteChain(out, "after");
  Exit(0);
}
