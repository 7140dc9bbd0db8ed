#!/usr/bin/env python3
"""The tests of KORVALT.COM on an emulated PC.

`run` lays out a scratch folder as drive C: (the tool, the helper programs,
the batch files of the cases), writes one batch file that runs every case in
turn, and runs it in one DOSBox session, headless and under a timeout. Each
case leaves its redirected output, its exit code (read with IF ERRORLEVEL,
which copies a marker file) and, where the console is looked at, a dump of
the text screen.

`check GROUP` then holds one group of cases to what a user must see: the
exact bytes of the output, the exit code, the screen, the keys left over; and
it runs the Linux build of the tool on the same case and requires the same
redirected output (only the segment of the error site may differ), so that
both platforms answer to one oracle.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import tty
from dataclasses import dataclass, field
from pathlib import Path

SKIP = 77

REPORT_3 = b"\r\nAnzahl News:   3 \r\n"
REPORT_0 = b"\r\nAnzahl News:   0 \r\n"


def error_report(message, offset):
    return b"\r\n" + message + b" in module KORVALT  at address SSSS:" + offset + b"\r\n"


OPEN = b"0031"
NEXT_POSITION = b"005C"
READ = b"0047"


@dataclass
class Case:
    """One run of the tool with standard output redirected to NAME.OUT."""
    name: str                  # at most 8 characters: the name of its files
    group: str
    tail: str                  # the command tail, as typed after KORVALT
    expect: bytes              # the exact redirected output (error site segment as SSSS)
    exit_code: int
    stdin: str = "console"     # "console", or the name of a file redirected in
    before: list = field(default_factory=list)  # DOS commands ahead of the run
    after: list = field(default_factory=list)   # DOS commands after it
    host: bool = True          # compare with the Linux build's output
    host_key: bytes = b""      # keys waiting on the host's terminal at start


# Ahead of every article in these batches stands its header; the lengths
# are those of the sample batch and of the error cases.
def batch(*articles):
    out = b""
    for length_field, body in articles:
        out += b"#! rnews " + length_field + b"\n" + body
    return out


def article(length):
    line = b"Path: news.example.com!not-for-mail\n"
    return (line * (length // len(line) + 1))[:length]


PADDING = b"Path: news.example.com!not-for-mail\nNewsgroups: example.test\n" * 2

FILES = {
    "NEWS.BAT": None,  # the sample batch, copied from samples/
    "ABCDEFGH.IJ": None,
    "NEG.BAT": batch((b"-20", PADDING)),
    "OVF.BAT": batch((b"2147483648", PADDING)),
    "TYPE.BAT": batch((b"40000", b"%" + PADDING)),
    "BYTES.TXT": b"x",
    "EMPTY.TXT": b"",
    "MARKER": b"marker\r\n",
}

NOT_FOUND_NAME = "..\\" * 12 + "X.BAT"

CASES = [
    # The typical run: the sample batch of three articles.
    Case("TYPICAL", "typical", "news.bat", REPORT_3, 0),
    Case("BLANKS", "typical", "  news.bat", REPORT_3, 0),
    # A key waiting at start: one pass, count 0, the key used up, the next one left.
    Case("KEYWAIT", "keys", "NEWS.BAT", REPORT_0, 0,
         before=["KEYS PUT ab"], after=["KEYS TAKE KEYWAIT.LFT"], host_key=b"a"),
    # Ctrl-C waiting at start is a key like any other: the break never ends the run.
    Case("CTRLC", "keys", "NEWS.BAT", REPORT_0, 0,
         before=["KEYS CTRLC"], after=["KEYS TAKE CTRLC.LFT"], host_key=b"\x03"),
    # Redirected input: one byte is a key; an empty input ends the run at once.
    Case("INBYTES", "redirected_input", "NEWS.BAT", REPORT_0, 0, stdin="BYTES.TXT"),
    Case("INEMPTY", "redirected_input", "NEWS.BAT", b"", 0, stdin="EMPTY.TXT"),
    # The NUL device: DOSBox (as FreeDOS) delivers one zero byte to a read, a
    # key to the walk, so the count is 0; MS-DOS delivers nothing, and the run
    # ends as on Linux with the null device (see the runs on real kernels).
    Case("INNUL", "redirected_input", "NEWS.BAT", REPORT_0, 0, stdin="NUL", host=False),
    # File names.
    Case("NOARG", "names", "", error_report(b"Bad file name or number", OPEN), 255),
    # A name that matches no file, here or in a sub-folder, also once DOS has
    # it upper-cased: error 53 at the open, and nothing is created.
    Case("NEWFILE", "names", "newfile.bat", error_report(b"File not found", OPEN), 255),
    Case("NOFILSUB", "names", "SUBDIR\\nofile.bat", error_report(b"File not found", OPEN), 255),
    Case("BATCH", "names", "NEWS.BATCH", REPORT_3, 0),
    Case("LONGNAME", "names", "ABCDEFGHIJ", REPORT_3, 0),
    Case("WILDCARD", "names", "NEWS.B?T", error_report(b"Bad file name", OPEN), 255),
    Case("ABOVERT", "names", NOT_FOUND_NAME, error_report(b"Bad file name", OPEN), 255),
    Case("DIRECTRY", "names", "SUBDIR", error_report(b"Path/File access error", OPEN), 255),
    Case("NOPATH", "names", "NOPE\\X.BAT", error_report(b"Path not found", OPEN), 255),
    Case("NODRIVE", "names", "Q:X.BAT", error_report(b"Device unavailable", OPEN), 255),
    Case("KYBD", "names", "KYBD:", error_report(b"Bad file mode", OPEN), 255),
    Case("SCRN", "names", "scrn:", error_report(b"Bad file mode", OPEN), 255),
    Case("PRINTER", "names", "LPT1:", error_report(b"Bad file mode", OPEN), 255),
    Case("SERIAL", "names", "COM1:9600", error_report(b"Bad file mode", OPEN), 255),
    Case("PIPE", "names", "PIPE:", error_report(b"Feature removed", OPEN), 255),
    # Run errors of the walk: a negative length, an overflow, a type mismatch.
    Case("NEGATIVE", "run_errors", "NEG.BAT", error_report(b"Bad record number", READ), 255),
    Case("OVERFLOW", "run_errors", "OVF.BAT", error_report(b"Overflow", NEXT_POSITION), 255),
    Case("TYPEMARK", "run_errors", "TYPE.BAT", error_report(b"Type mismatch", NEXT_POSITION), 255),
    # A drive that is not ready during the read of a window (FAILREAD stands
    # in for DOS): the run's critical-error handler, no prompt, error 71 at
    # the read's call; answered "fail" on DOS 5, "ignore" on DOS 3.0.
    Case("CRITREAD", "critical_handler", "NEWS.BAT", error_report(b"Disk not ready", READ), 255,
         before=["FAILREAD"], host=False),
    Case("CRITRD3", "critical_handler", "NEWS.BAT", error_report(b"Disk not ready", READ), 255,
         before=["VER SET 3 0", "FAILREAD"], after=["VER SET 5 0"], host=False),
    # The version check: below 2.10 the start-up refusal, below 2.0 nothing at all.
    Case("VERSION2", "start_up", "NEWS.BAT",
         b"\r\nrun-time error R6004\r\n- DOS 2.10 or later required", 255,
         before=["VER SET 2 0"], after=["VER SET 5 0"], host=False),
    Case("VERSION1", "start_up", "NEWS.BAT", b"", 0,
         before=["VER SET 1 0"], after=["VER SET 5 0"], host=False),
]


# The stack cannot be set up: the message alone, no line end, exit code 0.
# EATMEM leaves free a size between what the start-up code needs to run and
# what the whole stack needs, both read from the link map (set in run()).
LOW_MEMORY = Case("LOWMEM", "start_up", "NEWS.BAT", b"Out of stack space", 0, host=False)


def low_memory_paragraphs(build):
    """Midway between the least the start-up runs on and the program's whole
    need, plus room for the environment copy DOS makes ahead of the program."""
    text = (build / "platform" / "dos" / "KORVALT.map").read_text()
    need = int(re.search(r"0x([0-9a-f]+)\s+__korvalt_paragraphs =", text).group(1), 16)
    reserve = int(re.search(r"0x([0-9a-f]+)\s+__korvalt_reserve_paragraphs =", text).group(1), 16)
    return (need + reserve) // 2 + 0x20


# --- The low-memory band, on DOSBox and on the real kernels alike ---

def link_map_value(build, symbol):
    text = (build / "platform" / "dos" / "KORVALT.map").read_text()
    return int(re.search(r"0x([0-9a-f]+)\s+" + symbol + r" =", text).group(1), 16)


@dataclass
class LowMemoryRun:
    """One run of the tool through RUNEXIT BLOCK=, which gives its block about
    `block` paragraphs (the environment copy ahead of it besides; the record
    says what DOS gave)."""
    name: str
    block: int
    version: str = ""          # the DOS version the run is made under, "" for the platform's own


# DOS's copy of the environment differs from RUNEXIT's estimate of it by a
# few paragraphs (DOSBox: 3): the sweep reaches this far beyond the band on
# each side, so that the blocks DOS gives cover all of it.
SWEEP_MARGIN = 8
BAND = 0x20


def low_memory_table(build):
    """The runs of the low-memory band: blocks from one paragraph below the
    start-up minimum (the program, .bss and the stack reserve) to 0x20 above
    it, and under DOS 2.0 and 1.0 one well below the minimum and one above it
    (LOWV2S, LOWV1S), where the stack is the reserve's."""
    minimum = link_map_value(build, "__korvalt_reserve_paragraphs")
    runs = [LowMemoryRun(f"LOW{i:02X}", minimum - 1 - SWEEP_MARGIN + i) for i in range(BAND + 2 + 2 * SWEEP_MARGIN)]
    for version in ("2.0", "1.0"):
        name = "LOWV" + version[0]
        runs.append(LowMemoryRun(name, minimum - 1 - SWEEP_MARGIN, version=version))
        runs.append(LowMemoryRun(name + "S", minimum + SWEEP_MARGIN, version=version))
    return runs


def low_memory_outcome(run, block, minimum):
    """What a user must see from a block of that size. The version is asked
    first, whatever the memory: under DOS 2.0 the start-up refusal (255),
    under 1.0 the plain program end (no output, 0). Otherwise below the
    minimum the start-up ends at once, with exit code 255 and no output; from
    the minimum on the stack is placed at the top of the block and the
    start-up reports "Out of stack space", exit code 0."""
    if run.version == "2.0":
        return b"\r\nrun-time error R6004\r\n- DOS 2.10 or later required", 255
    if run.version == "1.0":
        return b"", 0
    if block >= minimum:
        return b"Out of stack space", 0
    return b"", 255


def low_memory_command(run, drive):
    """The RUNEXIT line of the run; the program named with drive and folder,
    as DOS writes it into the environment copy."""
    return f"RUNEXIT BLOCK=0x{run.block:X} {run.name}.RES {run.name}.OUT {drive}:\\KORVALT.COM NEWS.BAT"


def check_low_memory(build, runs, record_of, output_of, checker):
    """Each run of the table: its output and exit code for the block DOS
    gave, break checking (found on) and the critical-error vector put back,
    every block from one below the minimum to 0x20 above it met, and the
    stack used, which must stay below the reserve the start-up runs on.
    Prints the table."""
    reserve = link_map_value(build, "STACK_RESERVE")
    minimum = link_map_value(build, "__korvalt_reserve_paragraphs")
    deepest = 0
    met = set()
    print(f"start-up minimum 0x{minimum:X} paragraphs, stack reserve {reserve} bytes")
    print(f"{'run':6} {'asked':>6} {'block':>6} {'stack':>6}  outcome")
    for run in runs:
        record, lines = record_of(run.name)
        out = output_of(run.name)
        if not checker.expect(record is not None and out is not None and record.block is not None,
                              f"{run.name}: no record, output or block: {lines}"):
            continue
        got = normalised(out)
        print(f"{run.name:6} {run.block:6X} {record.block:6X} {record.stack:6}  exit {record.exit_code} {got!r}")
        expect, code = low_memory_outcome(run, record.block, minimum)
        checker.expect(got == expect, f"{run.name}: block 0x{record.block:X}: output {got!r}, expected {expect!r}")
        checker.expect(record.exit_code == code and record.end_type == 0,
                       f"{run.name}: block 0x{record.block:X}: exit code {record.exit_code} type {record.end_type}, "
                       f"expected {code}")
        # Break checking (on for the whole table) and the critical-error
        # vector at the exit call as found, whatever the outcome.
        found = record.before.split(" int23")[0]
        checker.expect(found == "break on" and record.after.split(" int23")[0] == found,
                       f"{run.name}: before the run {record.before}, after it {record.after}")
        critical = record.before.split(" int24 ")[1]
        at_exit = record.at_exit.split(" int24 ")[1] if record.at_exit else None
        checker.expect(at_exit == critical, f"{run.name}: int24 before the run {critical}, at its exit call {at_exit}")
        if not run.version:
            met.add(record.block)
        # The run on the reserve: its stack lies at the top of the block.
        if record.block >= minimum and checker.expect(record.stack > 0, f"{run.name}: no stack use measured"):
            deepest = max(deepest, record.stack)
        if run.version:
            below = not run.name.endswith("S")
            checker.expect((record.block < minimum) == below, f"{run.name}: block 0x{record.block:X} is not "
                           f"{'below' if below else 'at or above'} the minimum 0x{minimum:X}")
    missing = [b for b in range(minimum - 1, minimum + BAND + 1) if b not in met]
    checker.expect(not missing, f"no run was given the blocks {[hex(b) for b in missing]}")
    checker.expect(deepest < reserve, f"the deepest stack use, {deepest} bytes, reaches the reserve of {reserve}")
    print(f"deepest stack use {deepest} bytes, reserve {reserve} bytes")


@dataclass
class ScreenCase:
    """One run with standard output on the console, and a dump of the screen after it."""
    name: str
    group: str
    commands: list             # the DOS commands, the tool among them
    exit_code: int


SCREEN_CASES = [
    ScreenCase("SCREEN1", "console", ["CLS", "KORVALT NEWS.BAT"], 0),
    # The cursor on the bottom line: the text area moves up first, the bottom
    # line (and the mark on it) is never touched.
    ScreenCase("SCREEN2", "console",
               ["CLS", "SCREEN MARK 5 0 ROWFIVE", "SCREEN MARK 24 60 BOTTOM", "SCREEN AT 24 0", "KORVALT NEWS.BAT"], 0),
    # A graphics mode: the first character switches to a 25-line text mode.
    ScreenCase("SCREEN3", "console", ["SCREEN MODE 0x13", "KORVALT NEWS.BAT"], 0),
    # A text mode of 40 columns stays as it is.
    ScreenCase("SCREEN4", "console", ["SCREEN MODE 1", "KORVALT NEWS.BAT"], 0),
    # 50 lines (the rows from the BIOS data area) stay too; with the cursor on
    # their bottom line the text area moves up, and the bottom line is kept.
    ScreenCase("SCREEN5", "console",
               ["SCREEN MODE 3", "SCREEN FONT8", "SCREEN MARK 49 60 BOTTOM", "SCREEN AT 49 0", "KORVALT NEWS.BAT"], 0),
    # The error pause on the console, ended by a key that arrives while it
    # waits; keys typed before it are discarded.
    ScreenCase("PAUSE1", "pause",
               ["SCREEN MODE 3", "CLS", "KEYS PUT abc", "WAKEKEY 18", "KORVALT NOPE\\X.BAT", "SCREEN DUMP PAUSE1.SCR",
                "KEYS TAKE PAUSE1.LFT"], 255),
    # A function key ends it too, and neither of its bytes is left over.
    ScreenCase("PAUSEF1", "pause",
               ["CLS", "WAKEKEY 18 F1", "KORVALT NOPE\\X.BAT", "SCREEN DUMP PAUSEF1.SCR", "KEYS TAKE PAUSEF1.LFT"], 255),
    # So does Ctrl-C.
    ScreenCase("PAUSECC", "pause",
               ["CLS", "WAKEKEY 18 CTRLC", "KORVALT NOPE\\X.BAT", "SCREEN DUMP PAUSECC.SCR", "KEYS TAKE PAUSECC.LFT"], 255),
    # Standard input redirected: the report on the screen, no pause.
    ScreenCase("PAUSEIN", "pause", ["CLS", "KORVALT NOPE\\X.BAT < EMPTY.TXT", "SCREEN DUMP PAUSEIN.SCR"], 255),
]

CRITICAL_RUNS = [("5 0", "FAIL", "CRIT5.TXT", 2), ("3 10", "FAIL", "CRIT31.TXT", 2),
                 ("3 0", "IGNORE", "CRIT3.TXT", 2), ("2 11", "IGNORE", "CRIT2.TXT", 0)]


@dataclass
class TraceCase:
    """One run of the tool with its DOS calls recorded by TRACE21, and break
    checking set as the run is to find it; the calls are then held to the
    start-up and end steps and to the services of the run."""
    name: str
    run: str                   # the command line of the tool
    exit_code: int
    check: str                 # the check of its calls (TRACE_CHECKS)
    break_on: bool = False     # break checking as the run finds it
    before: list = field(default_factory=list)
    after: list = field(default_factory=list)


TRACE_CASES = [
    # The typical run: start-up, one positioned read per pass, the report
    # through handle 1, then close, the record's block given back and the put-backs.
    TraceCase("TRWALK", "KORVALT NEWS.BAT > TRWALK.OUT", 0, "walk", break_on=True),
    # A refused open: the extended error asked right after it on DOS 3 and
    # later, never below; the error report through direct console output.
    TraceCase("TROPEN", "KORVALT NOPE\\X.BAT > TROPEN.OUT < EMPTY.TXT", 255, "refused_open"),
    TraceCase("TROPEN2", "KORVALT NOPE\\X.BAT > TROPEN2.OUT < EMPTY.TXT", 255, "refused_open_dos2",
              before=["VER SET 2 11"], after=["VER SET 5 0"]),
    # Below DOS 2.0: the version asked, then the plain program end (20h).
    TraceCase("TRDOS1", "KORVALT NEWS.BAT > TRDOS1.OUT", 0, "plain_end",
              before=["VER SET 1 0"], after=["VER SET 5 0"]),
    # The pause on the console: a flush and one key read, then a flush. The
    # key comes four timer ticks on, long after the few milliseconds of
    # emulated time that the run takes to reach the pause.
    TraceCase("TRPAUSE", "KORVALT NOPE\\X.BAT", 255, "pause", break_on=True,
              before=["CLS", "KEYS PUT abc", "WAKEKEY 4"]),
]


def exit_marks(name):
    return [f"IF ERRORLEVEL 1 COPY MARKER {name}.E1 > NUL", f"IF ERRORLEVEL 255 COPY MARKER {name}.E2 > NUL"]


def cases_batch(low_memory_runs=()):
    lines = ["@ECHO OFF"]
    for case in CASES:
        lines += case.before
        run = f"KORVALT {case.tail}".rstrip() if case.tail.strip() else "KORVALT"
        if case.tail.startswith(" "):
            run = "KORVALT " + case.tail
        if case.stdin != "console":
            run += f" < {case.stdin}"
        lines.append(f"{run} > {case.name}.OUT")
        lines += exit_marks(case.name)
        lines += case.after
    for case in SCREEN_CASES:
        for command in case.commands:
            lines.append(command)
            if command.startswith("KORVALT"):
                lines += exit_marks(case.name)
                if case.name.startswith("SCREEN"):
                    lines.append(f"SCREEN DUMP {case.name}.SCR")
    for case in TRACE_CASES:
        lines.append("BREAKSET ON" if case.break_on else "BREAKSET OFF")
        lines += case.before
        # Recording starts right before the tool, so that the log holds the
        # shell's load of the tool, the tool's calls and the next load.
        lines += ["TRACE21 ON", case.run]
        lines += exit_marks(case.name)
        lines.append(f"TRACE21 DUMP {case.name}.TRC")
        lines += case.after
    lines.append("BREAKSET OFF")
    for version, answer, out, _ in CRITICAL_RUNS:
        lines += [f"VER SET {version}", f"CRITTEST {answer} {out}"]
    lines.append("VER SET 5 0")
    lines.append("NUMSCAN SCANIN.BIN SCANOUT.TXT")
    lines.append("BREAKSET ON")
    for low in low_memory_runs:
        version = low.version.replace(".", " ")
        lines += [f"VER SET {version}"] if version else []
        lines.append(low_memory_command(low, "C"))
        lines += ["VER SET 5 0"] if version else []
    lines.append("BREAKSET OFF")
    # Last, since the memory it takes stays taken: the tool loaded into less
    # memory than its stack needs.
    lines += LOW_MEMORY.before
    lines.append(f"KORVALT {LOW_MEMORY.tail} > {LOW_MEMORY.name}.OUT")
    lines += exit_marks(LOW_MEMORY.name)
    lines.append("COPY MARKER DONE.TXT > NUL")
    return "\r\n".join(lines) + "\r\n"


DOSBOX_CONF = """[sdl]
output=surface
[dosbox]
memsize=16
[cpu]
core=normal
cycles=fixed 100000
[mixer]
nosound=true
[sblaster]
sbtype=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[midi]
mpu401=none
mididevice=none
[dos]
keyboardlayout=none
[autoexec]
mount c "{drive}"
c:
call CASES.BAT
exit
"""


# --- The scan cases: the fuzz corpus and the inputs of the scan tables ---

def c_string_literals(text):
    """The byte values of the adjacent string literals at the start of text."""
    out = bytearray()
    pos = 0
    found = False
    while True:
        m = re.match(r'\s*"', text[pos:])
        if not m:
            break
        found = True
        pos += m.end()
        while text[pos] != '"':
            ch = text[pos]
            if ch != "\\":
                out += ch.encode("latin-1")
                pos += 1
                continue
            nxt = text[pos + 1]
            simple = {"n": 10, "r": 13, "t": 9, "\\": 92, '"': 34, "'": 39, "0": 0, "a": 7, "b": 8, "f": 12, "v": 11}
            if nxt == "x":
                m2 = re.match(r"[0-9A-Fa-f]{1,2}", text[pos + 2:])
                out.append(int(m2.group(0), 16))
                pos += 2 + m2.end()
            elif nxt in "01234567":
                m2 = re.match(r"[0-7]{1,3}", text[pos + 1:])
                out.append(int(m2.group(0), 8) & 0xFF)
                pos += 1 + m2.end()
            else:
                out.append(simple[nxt])
                pos += 2
        pos += 1
        if text[pos:pos + 1] == "s":
            pos += 1
    return bytes(out) if found else None


def table_inputs(source):
    """The first field of every table row that begins with a string: {"...", ...}."""
    inputs = []
    text = source.read_text(encoding="utf-8")
    for m in re.finditer(r"\{(?=\s*\")", text):
        value = c_string_literals(text[m.end():])
        if value is not None and len(value) <= 255:
            inputs.append(value)
    return inputs


def scan_records(source_dir):
    records = []
    for path in sorted((source_dir / "fuzz" / "corpus").iterdir()):
        data = path.read_bytes()
        window, position = data[:80], data[80:84].ljust(4, b"\0")
        records.append((window, position))
        records.append((window[9:], position))
    for name in ("number_scan_test.cpp", "header_scan_test.cpp"):
        for text in table_inputs(source_dir / "tests" / "core" / name):
            for position in (1, 2147483000):
                records.append((text, position.to_bytes(4, "little")))
    return b"".join(bytes([len(t)]) + t + p for t, p in records), len(records)


# --- run ---

def run(args):
    work = Path(args.work_dir)
    if work.exists():
        shutil.rmtree(work)
    drive = work / "c"
    drive.mkdir(parents=True)
    build = Path(args.build_dir)
    programs = {"KORVALT.COM": build / "KORVALT.COM"}
    for helper in ("KEYS", "WAKEKEY", "FAILREAD", "EATMEM", "SCREEN", "CRITTEST", "NUMSCAN", "BREAKSET", "TRACE21",
                   "RUNEXIT"):
        programs[f"{helper}.COM"] = build / "tests" / "dos" / f"{helper}.COM"
    for name, path in programs.items():
        if not path.exists():
            print(f"missing {path}: build the dos preset first")
            return 1
        shutil.copy(path, drive / name)
    lay_out_files(Path(args.source_dir), drive)
    LOW_MEMORY.before = [f"EATMEM 0x{low_memory_paragraphs(build):X}"]
    scan_in, count = scan_records(Path(args.source_dir))
    (drive / "SCANIN.BIN").write_bytes(scan_in)
    print(f"{count} scan cases")
    (drive / "CASES.BAT").write_bytes(cases_batch(low_memory_table(build)).encode("latin-1"))
    conf = work / "dosbox.conf"
    conf.write_text(DOSBOX_CONF.format(drive=drive))
    dosbox = args.dosbox or shutil.which("dosbox")
    if not dosbox:
        print("dosbox is not installed: the DOS tests cannot run")
        return SKIP
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    try:
        done = subprocess.run([dosbox, "-conf", str(conf), "-exit"], env=env, cwd=work,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=150)
        (work / "dosbox.log").write_bytes(done.stdout)
    except subprocess.TimeoutExpired:
        print("the emulator run did not end within 150 s")
        return 1
    if not (drive / "DONE.TXT").exists():
        print("the batch of cases did not run to its end; the emulator said:")
        print((work / "dosbox.log").read_text(errors="replace")[-3000:])
        return 1
    print("all cases ran")
    return 0


def lay_out_files(source_dir, drive):
    sample = (source_dir / "samples" / "news.bat").read_bytes()
    for name, content in FILES.items():
        (drive / name).write_bytes(sample if content is None else content)
    (drive / "SUBDIR").mkdir()


# --- check ---

def dos_exit_code(drive, name):
    e1, e2 = (drive / f"{name}.E1").exists(), (drive / f"{name}.E2").exists()
    return 255 if e2 else (1 if e1 else 0)


def normalised(output):
    return re.sub(rb"at address [0-9A-F]{4}:", b"at address SSSS:", output)


def host_run(args, case, scratch):
    """The Linux build on the same case; its standard output, or None when it cannot run."""
    binary = Path(args.host_binary)
    if not binary.exists():
        return None
    argv = [str(binary)] + ([case.tail] if case.tail else [])
    out_path = scratch / f"{case.name}.host"
    with open(out_path, "wb") as out:
        if case.stdin == "console":
            master, slave = os.openpty()
            try:
                if case.host_key:
                    # Raw, as the tool sets its terminal: a Ctrl-C written in
                    # the default mode would become a signal, not a byte.
                    tty.setraw(slave)
                    os.write(master, case.host_key)
                subprocess.run(argv, stdin=slave, stdout=out, stderr=subprocess.DEVNULL, cwd=scratch, timeout=30)
            finally:
                os.close(slave)
                os.close(master)
        else:
            with open(scratch / case.stdin, "rb") as stdin:
                subprocess.run(argv, stdin=stdin, stdout=out, stderr=subprocess.DEVNULL, cwd=scratch, timeout=30)
    return out_path.read_bytes()


@dataclass
class Record:
    """What RUNEXIT recorded around one run."""
    exit_code: int
    end_type: int
    before: str
    after: str
    chain_before: list
    chain_after: list
    block: int = None          # BLOCK= only: the child's block in paragraphs, as DOS gave it
    stack: int = None          # BLOCK= only: the bytes of stack the child used below its block's top
    at_exit: str = None        # the vectors as the child left them at its exit call, "int23 ... int24 ..."


def read_record(path):
    """RUNEXIT's record (None when the run could not be made) and its lines."""
    lines = path.read_text(errors="replace").splitlines()
    by_start = {}
    for line in lines:
        words = line.split(" ")
        by_start[" ".join(words[:2]) if words[0] == "chain" else words[0]] = line
    m = re.match(r"exit (\d+) type (\d+)$", by_start.get("exit", ""))
    if not m or not all(key in by_start for key in ("before", "after", "chain before", "chain after")):
        return None, lines

    def settings(line):
        return line.split(" ", 1)[1]

    def chain(line):
        return None if "broken" in line else re.findall(r"([MZ]) ([0-9A-F]{4}) ([0-9A-F]{4})", line)
    use = re.match(r"block ([0-9A-F]{4}) stack (\d+) ", by_start.get("block", ""))
    exit_line = next((line for line in lines if line.startswith("at exit int23 ")), None)
    return Record(int(m.group(1)), int(m.group(2)), settings(by_start["before"]), settings(by_start["after"]),
                  chain(by_start["chain before"]), chain(by_start["chain after"]),
                  int(use.group(1), 16) if use else None, int(use.group(2)) if use else None,
                  exit_line[len("at exit "):] if exit_line else None), lines


class Checker:
    def __init__(self):
        self.failures = []

    def expect(self, condition, what):
        if not condition:
            self.failures.append(what)
        return condition

    def verdict(self, group):
        """Prints every failure of the group's checks; the test's exit code."""
        for failure in self.failures:
            print("FAILED:", failure)
        if self.failures:
            return 1
        print(f"group {group}: all checks passed")
        return 0


def check_cases(args, group, drive, checker):
    cases = [c for c in CASES + [LOW_MEMORY] if c.group == group]
    skipped_host = False
    with tempfile.TemporaryDirectory(prefix="korvalt-host-") as tmp:
        scratch = Path(tmp)
        lay_out_files(Path(args.source_dir), scratch)
        for case in cases:
            out_file = drive / f"{case.name}.OUT"
            if not checker.expect(out_file.exists(), f"{case.name}: no output file"):
                continue
            got = normalised(out_file.read_bytes())
            checker.expect(got == case.expect, f"{case.name}: output {got!r}, expected {case.expect!r}")
            code = dos_exit_code(drive, case.name)
            checker.expect(code == case.exit_code, f"{case.name}: exit code {code}, expected {case.exit_code}")
            if case.host:
                host = host_run(args, case, scratch)
                if host is None:
                    skipped_host = True
                else:
                    checker.expect(normalised(host) == got,
                                   f"{case.name}: the Linux build wrote {normalised(host)!r}, DOS {got!r}")
            check_case_extras(case, drive, scratch if case.host and not skipped_host else None, checker)
    if skipped_host:
        print(f"note: no Linux build at {args.host_binary}: the comparison with it was skipped "
              "(build the host first, or set KORVALT_HOST_BINARY)")
    return len(cases)


def check_case_extras(case, drive, scratch, checker):
    if case.name == "KEYWAIT":
        left = drive / "KEYWAIT.LFT"
        checker.expect(left.exists() and left.read_bytes() == b"b",
                       f"KEYWAIT: the keys left after the run are {left.read_bytes() if left.exists() else None!r},"
                       " expected b'b' (the first key used up, the second left)")
    if case.name == "CTRLC":
        left = drive / "CTRLC.LFT"
        checker.expect(left.exists() and left.read_bytes() == b"",
                       f"CTRLC: keys left after the run: {left.read_bytes() if left.exists() else None!r}")
    if case.name in ("NEWFILE", "NOFILSUB"):
        for where, folder in (("DOS", drive), ("Linux", scratch)):
            if folder is None:
                continue
            created = [p.name for p in list(folder.iterdir()) + list((folder / "SUBDIR").iterdir())
                       if p.name.upper() in ("NEWFILE.BAT", "NOFILE.BAT")]
            checker.expect(not created and not any((folder / "SUBDIR").iterdir()),
                           f"{case.name}: the {where} run left {created} behind, or SUBDIR is no longer empty")


def read_dump(path):
    data = path.read_bytes()
    lines = data.split(b"\r\n")
    m = re.match(rb"mode (\d+) columns (\d+) rows (\d+) cursor (\d+) (\d+)", lines[0])
    rows = int(m.group(3))
    text = lines[1:1 + rows]
    attributes = lines[1 + rows:1 + 2 * rows]
    return {"mode": int(m.group(1)), "columns": int(m.group(2)), "rows": rows,
            "cursor": (int(m.group(4)), int(m.group(5))), "text": text, "attributes": attributes}


def attribute_at(dump, row, column):
    return int(dump["attributes"][row][2 * column:2 * column + 2], 16)


def check_screen(args, group, drive, checker):
    cases = [c for c in SCREEN_CASES if c.group == group]
    for case in cases:
        code = dos_exit_code(drive, case.name)
        checker.expect(code == case.exit_code, f"{case.name}: exit code {code}, expected {case.exit_code}")
        path = drive / f"{case.name}.SCR"
        if not checker.expect(path.exists(), f"{case.name}: no screen dump"):
            continue
        dump = read_dump(path)
        CHECKS[case.name](dump, drive, checker)
    return len(cases)


def expect_rows(dump, expected, checker, name):
    for row, text in expected.items():
        got = dump["text"][row].rstrip(b" ")
        checker.expect(got == text, f"{name}: screen row {row} is {got!r}, expected {text!r}")


def expect_report_attributes(dump, row, length, checker, name):
    wrong = [c for c in range(length) if attribute_at(dump, row, c) != 7]
    checker.expect(not wrong, f"{name}: row {row} columns {wrong} not in attribute 7")


def check_screen1(dump, drive, checker):
    expect_rows(dump, {0: b"", 1: b"Anzahl News:   3", 2: b""}, checker, "SCREEN1")
    expect_report_attributes(dump, 1, 18, checker, "SCREEN1")
    checker.expect(dump["cursor"] == (2, 0), f"SCREEN1: cursor at {dump['cursor']}, expected (2, 0)")
    checker.expect(dump["mode"] == 3, f"SCREEN1: mode {dump['mode']}, expected 3 (unchanged)")


def check_screen2(dump, drive, checker):
    # One scroll for the cursor on the bottom line, then one per line end.
    expect_rows(dump, {2: b"ROWFIVE", 5: b"", 21: b"", 22: b"Anzahl News:   3", 23: b""}, checker, "SCREEN2")
    expect_report_attributes(dump, 22, 18, checker, "SCREEN2")
    bottom = dump["text"][24]
    checker.expect(bottom.strip(b" ") == b"BOTTOM" and bottom[60:66] == b"BOTTOM" and attribute_at(dump, 24, 60) == 0x1E,
                   f"SCREEN2: the bottom line was touched: {bottom!r}")
    checker.expect(dump["cursor"] == (23, 0), f"SCREEN2: cursor at {dump['cursor']}, expected (23, 0)")


def check_screen3(dump, drive, checker):
    checker.expect(dump["mode"] == 3 and dump["columns"] == 80 and dump["rows"] == 25,
                   f"SCREEN3: mode {dump['mode']} with {dump['columns']} columns, expected the 80-column text mode 3")
    expect_rows(dump, {0: b"", 1: b"Anzahl News:   3", 2: b""}, checker, "SCREEN3")
    expect_report_attributes(dump, 1, 18, checker, "SCREEN3")
    checker.expect(dump["cursor"] == (2, 0), f"SCREEN3: cursor at {dump['cursor']}, expected (2, 0)")


def check_screen4(dump, drive, checker):
    checker.expect(dump["mode"] == 1 and dump["columns"] == 40,
                   f"SCREEN4: mode {dump['mode']} with {dump['columns']} columns, expected mode 1 unchanged")
    expect_rows(dump, {0: b"", 1: b"Anzahl News:   3", 2: b""}, checker, "SCREEN4")
    expect_report_attributes(dump, 1, 18, checker, "SCREEN4")
    checker.expect(dump["cursor"] == (2, 0), f"SCREEN4: cursor at {dump['cursor']}, expected (2, 0)")


def check_screen5(dump, drive, checker):
    checker.expect(dump["mode"] == 3 and dump["rows"] == 50,
                   f"SCREEN5: mode {dump['mode']} with {dump['rows']} rows, expected mode 3 with its 50 rows kept")
    expect_rows(dump, {46: b"", 47: b"Anzahl News:   3", 48: b""}, checker, "SCREEN5")
    expect_report_attributes(dump, 47, 18, checker, "SCREEN5")
    bottom = dump["text"][49] if len(dump["text"]) > 49 else b""
    checker.expect(bottom[60:66] == b"BOTTOM" and bottom.strip(b" ") == b"BOTTOM",
                   f"SCREEN5: the bottom line was touched: {bottom!r}")
    checker.expect(dump["cursor"] == (48, 0), f"SCREEN5: cursor at {dump['cursor']}, expected (48, 0)")


def pause_rows(message):
    return {0: b"", 1: message + b" in module KORVALT  at address SSSS:0031", 2: b"",
            3: b"Hit any key to return to system", 4: b""}


def normalised_dump(dump):
    dump["text"] = [normalised(row) for row in dump["text"]]
    return dump


def check_pause(name):
    def check(dump, drive, checker):
        dump = normalised_dump(dump)
        expect_rows(dump, pause_rows(b"Path not found"), checker, name)
        checker.expect(dump["cursor"] == (4, 0), f"{name}: cursor at {dump['cursor']}, expected (4, 0)")
        left = drive / f"{name}.LFT"
        checker.expect(left.exists() and left.read_bytes() == b"",
                       f"{name}: keys left after the pause: {left.read_bytes() if left.exists() else None!r}")
    return check


def check_pause_redirected_input(dump, drive, checker):
    dump = normalised_dump(dump)
    expect_rows(dump, {0: b"", 1: b"Path not found in module KORVALT  at address SSSS:0031", 2: b"", 3: b""},
                checker, "PAUSEIN")
    checker.expect(dump["cursor"] == (2, 0), f"PAUSEIN: cursor at {dump['cursor']}, expected (2, 0): no pause")


CHECKS = {"SCREEN1": check_screen1, "SCREEN2": check_screen2, "SCREEN3": check_screen3, "SCREEN4": check_screen4, "SCREEN5": check_screen5, "PAUSE1": check_pause("PAUSE1"),
          "PAUSEF1": check_pause("PAUSEF1"), "PAUSECC": check_pause("PAUSECC"), "PAUSEIN": check_pause_redirected_input}


def check_critical(args, drive, checker):
    for version, answer, out, extended in CRITICAL_RUNS:
        path = drive / out
        if not checker.expect(path.exists(), f"CRITTEST under DOS {version}: no results"):
            continue
        lines = path.read_text().splitlines()
        failed = [line for line in lines if not line.startswith("ok ") and not line.startswith("extended error")]
        checker.expect(not failed, f"CRITTEST under DOS {version} ({answer}): {failed}")
        checker.expect(f"extended error {extended}" in lines,
                       f"CRITTEST under DOS {version}: the handler recorded {lines[-1:]}, expected extended error {extended}")
        checker.expect(any(line.startswith("ok ") for line in lines), f"CRITTEST under DOS {version}: no case ran")
    return len(CRITICAL_RUNS)


def check_number_scan(args, drive, checker):
    dos = drive / "SCANOUT.TXT"
    if not checker.expect(dos.exists(), "NUMSCAN: no results"):
        return 0
    with tempfile.TemporaryDirectory(prefix="korvalt-scan-") as tmp:
        host_out = Path(tmp) / "scan.txt"
        done = subprocess.run([args.host_numscan, str(drive / "SCANIN.BIN"), str(host_out)], timeout=60)
        if not checker.expect(done.returncode == 0, f"the host's number-scan check failed: {done.returncode}"):
            return 0
        host_lines = host_out.read_bytes().split(b"\r\n")
    dos_lines = dos.read_bytes().split(b"\r\n")
    checker.expect(len(dos_lines) == len(host_lines),
                   f"NUMSCAN: DOS gave {len(dos_lines)} lines, the host {len(host_lines)}")
    differing = [(d, h) for d, h in zip(dos_lines, host_lines) if d != h]
    for d, h in differing[:10]:
        checker.failures.append(f"NUMSCAN: DOS {d!r}\n         host {h!r}")
    print(f"{len(dos_lines) - 1} scan cases compared")
    return len(dos_lines)


# --- the DOS calls of a run ---

@dataclass
class Call:
    """One call of interrupt 21h as TRACE21 recorded it: the registers the caller passed."""
    ax: int
    bx: int
    cx: int
    dx: int
    ds: int
    es: int

    @property
    def ah(self):
        return self.ax >> 8

    @property
    def al(self):
        return self.ax & 0xFF

    def __str__(self):
        return f"AX={self.ax:04X} BX={self.bx:04X} CX={self.cx:04X} DX={self.dx:04X} DS={self.ds:04X} ES={self.es:04X}"


def read_trace(path):
    """The tool's calls (those between the shell's load of it, 4B00h, and the
    next load) and the critical-error vector after the run."""
    lines = path.read_text().splitlines()
    calls = [Call(*(int(word, 16) for word in line.split())) for line in lines if not line.startswith("vector24")]
    vector = tuple(int(part, 16) for part in lines[-1].split()[1].split(":"))
    loads = [i for i, c in enumerate(calls) if c.ax == 0x4B00]
    return (calls[loads[0] + 1:loads[1]] if len(loads) >= 2 else []), vector


def map_symbols(build):
    text = (build / "platform" / "dos" / "KORVALT.map").read_text()
    found = {}
    for name in ("korvalt_break_handler", "korvalt_critical_handler", "__korvalt_paragraphs"):
        found[name] = int(re.search(r"0x([0-9a-f]+)\s+" + name + r"\b", text).group(1), 16)
    return found


def expect_calls(calls, expected, checker, name, what):
    """The calls match the expected ones, one by one: (description, test) pairs."""
    for i, (description, test) in enumerate(expected):
        got = calls[i] if i < len(calls) else None
        if not checker.expect(got is not None and test(got), f"{name}: {what} call {i + 1} should be {description}, "
                              f"got {got if got is not None else 'no call'}"):
            return False
    return True


def start_up_calls(segment, symbols):
    return [
        ("the version (30h)", lambda c: c.ah == 0x30),
        ("the break handler set (2523h, DS:DX the run's own)",
         lambda c: c.ax == 0x2523 and c.ds == segment and c.dx == symbols["korvalt_break_handler"]),
        ("the critical-error vector read (3524h)", lambda c: c.ax == 0x3524),
        ("the critical-error handler set (2524h, DS:DX the run's own)",
         lambda c: c.ax == 0x2524 and c.ds == segment and c.dx == symbols["korvalt_critical_handler"]),
        ("the program's block resized (4Ah, ES the prefix, BX what it needs)",
         lambda c: c.ah == 0x4A and c.es == segment and c.bx == symbols["__korvalt_paragraphs"]),
        ("the largest block asked for (48h, BX FFFFh)", lambda c: c.ah == 0x48 and c.bx == 0xFFFF),
        ("standard output's device information (4400h, BX 1)", lambda c: c.ax == 0x4400 and c.bx == 1),
        ("standard input's device information (4400h, BX 0)", lambda c: c.ax == 0x4400 and c.bx == 0),
        ("break checking read (3300h)", lambda c: c.ax == 0x3300),
        ("break checking switched off (3301h, DL 0)", lambda c: c.ax == 0x3301 and c.dx & 0xFF == 0),
    ]


def end_calls(break_on, vector, exit_code):
    return [
        (f"break checking put back (3301h, DL {int(break_on)})",
         lambda c: c.ax == 0x3301 and c.dx & 0xFF == int(break_on)),
        (f"the critical-error vector put back (2524h, DS:DX {vector[0]:04X}:{vector[1]:04X})",
         lambda c: c.ax == 0x2524 and (c.ds, c.dx) == vector),
        (f"the end of the process (4Ch, AL {exit_code})", lambda c: c.ah == 0x4C and c.al == exit_code),
    ]


def console_text(calls):
    """The bytes written by direct console output (06h) among the calls."""
    return bytes(c.dx & 0xFF for c in calls if c.ah == 0x06)


def check_walk_calls(case, calls, checker):
    reads = [i for i, c in enumerate(calls) if c.ah == 0x3F]
    handle = calls[reads[0]].bx if reads else None
    # The sample's headers lie at bytes 1, 1249, 1562 and 1669: offsets from 0.
    offsets = []
    for i in reads:
        seek = calls[i - 1]
        if checker.expect(seek.ax == 0x4200 and seek.bx == handle and calls[i].bx == handle and calls[i].cx == 80,
                          f"{case.name}: read {calls[i]} not preceded by a seek from the start (4200h) of the same "
                          f"handle, or not of 80 bytes: {seek}"):
            offsets.append(seek.cx << 16 | seek.dx)
    checker.expect(offsets == [0, 1248, 1561, 1668], f"{case.name}: the reads were at offsets {offsets}")
    # The report goes out one byte per write (the bytes themselves are in
    # the redirected output, which the typical case checks).
    writes = [c for c in calls if c.ah == 0x40]
    checker.expect(len(writes) == len(REPORT_3) and all(c.bx == 1 and c.cx == 1 for c in writes),
                   f"{case.name}: the report's writes were {[str(c) for c in writes]}, expected "
                   f"{len(REPORT_3)} one-byte writes to handle 1")
    tail = [("the batch file closed (3Eh)", lambda c: c.ah == 0x3E and c.bx == handle),
            ("the channel record's block given back (49h)", lambda c: c.ah == 0x49)]
    return tail


def check_refused_open(extended):
    def check(case, calls, checker):
        opens = [i for i, c in enumerate(calls) if c.ah == 0x3D]
        if not checker.expect(len(opens) == 1 and calls[opens[0]].al == 2,
                              f"{case.name}: expected one open for reading and writing (3D02h), got {len(opens)}"):
            return []
        after = calls[opens[0] + 1] if opens[0] + 1 < len(calls) else None
        if extended:
            checker.expect(after is not None and after.ax == 0x5900 and after.bx == 0,
                           f"{case.name}: the call after the refused open should be the extended error "
                           f"(5900h, BX 0), got {after}")
        else:
            asked = [str(c) for c in calls if c.ah == 0x59]
            checker.expect(not asked, f"{case.name}: the extended error asked below DOS 3: {asked}")
        report = normalised(console_text(calls))
        checker.expect(report == error_report(b"Path not found", OPEN),
                       f"{case.name}: direct console output gave {report!r}")
        return []
    return check


def check_pause_calls(case, calls, checker):
    flushes = [i for i, c in enumerate(calls) if c.ah == 0x0C]
    checker.expect([calls[i].al for i in flushes] == [0x07, 0x00] and len(flushes) == 2
                   and flushes[1] == flushes[0] + 1,
                   f"{case.name}: the pause's keyboard calls were {[str(calls[i]) for i in flushes]}, expected a flush "
                   "with a key read (0C07h) followed at once by a flush alone (0C00h)")
    if flushes:
        before = console_text(calls[:flushes[0]])
        checker.expect(before.endswith(b"\r\n\r\nHit any key to return to system"),
                       f"{case.name}: before the key read the console showed {before[-40:]!r}")
        checker.expect(console_text(calls[flushes[0]:]) == b"\r\n",
                       f"{case.name}: after the key read the console got {console_text(calls[flushes[0]:])!r}")
    return []


TRACE_CHECKS = {"walk": check_walk_calls, "refused_open": check_refused_open(True),
                "refused_open_dos2": check_refused_open(False), "pause": check_pause_calls}


def check_traces(args, drive, checker):
    symbols = map_symbols(Path(args.build_dir))
    for case in TRACE_CASES:
        code = dos_exit_code(drive, case.name)
        checker.expect(code == case.exit_code, f"{case.name}: exit code {code}, expected {case.exit_code}")
        path = drive / f"{case.name}.TRC"
        if not checker.expect(path.exists(), f"{case.name}: no record of the calls"):
            continue
        calls, vector = read_trace(path)
        if case.check == "plain_end":
            checker.expect([c.ah for c in calls] == [0x30],
                           f"{case.name}: below DOS 2.0 the run should ask the version and end through 20h, "
                           f"its calls were {[str(c) for c in calls]}")
            continue
        if not checker.expect(bool(calls), f"{case.name}: no call of the tool was recorded"):
            continue
        segment = calls[0].ds
        expect_calls(calls, start_up_calls(segment, symbols), checker, case.name, "start-up")
        tail = TRACE_CHECKS[case.check](case, calls, checker)
        ending = tail + end_calls(case.break_on, vector, case.exit_code)
        expect_calls(calls[-len(ending):], ending, checker, case.name, "end")
    return len(TRACE_CASES)


def check(args):
    drive = Path(args.work_dir) / "c"
    if not (drive / "DONE.TXT").exists():
        print("the emulator run has not completed (see dos_emulator_run)")
        return 1
    checker = Checker()
    group = args.group
    if group in ("console", "pause"):
        check_screen(args, group, drive, checker)
    elif group == "critical_handler":
        check_critical(args, drive, checker)
        check_cases(args, group, drive, checker)
    elif group == "dos_calls":
        check_traces(args, drive, checker)
    elif group == "number_scan":
        check_number_scan(args, drive, checker)
    elif group == "low_memory":
        def record_of(name):
            path = drive / f"{name}.RES"
            return read_record(path) if path.exists() else (None, [])

        def output_of(name):
            path = drive / f"{name}.OUT"
            return path.read_bytes() if path.exists() else None
        check_low_memory(Path(args.build_dir), low_memory_table(Path(args.build_dir)), record_of, output_of, checker)
    else:
        if not any(c.group == group for c in CASES):
            print(f"no such group {group}")
            return 1
        check_cases(args, group, drive, checker)
    return checker.verdict(group)


def command_line(doc, options):
    """The command line of a runner of the DOS tests (this one and the real-kernel
    one): the source, build and work folders, the Linux build, the runner's
    own options (name: keyword arguments), then `run` or `check GROUP`."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    for folder in ("--source-dir", "--build-dir", "--work-dir"):
        parser.add_argument(folder, required=True)
    parser.add_argument("--host-binary", default="")
    for name, settings in options.items():
        parser.add_argument(name, **settings)
    sub = parser.add_subparsers(dest="command", required=True)
    sub.add_parser("run")
    sub.add_parser("check").add_argument("group")
    return parser.parse_args()


def main():
    args = command_line(__doc__, {"--host-numscan": {"default": ""}, "--dosbox": {"default": ""}})
    return run(args) if args.command == "run" else check(args)


if __name__ == "__main__":
    sys.exit(main())
