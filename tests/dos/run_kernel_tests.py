#!/usr/bin/env python3
"""The tests of KORVALT.COM on a real DOS kernel under QEMU.

The kernel is a parameter (`--kernel freedos` or `--kernel msdos4`, with the
folder of its files in `--kernel-dir`): what differs between kernels, their
system files, how their boot floppy is made and their CONFIG.SYS, is in
KERNELS; the cases are the same on each, except those that need a version
the kernel cannot be made to report.

`run` makes one boot floppy per configuration of the machine (the DOS version
the kernel reports, a second floppy drive write-protected or without a
medium, an IDE disk with sectors that cannot be read, the console watched
through QEMU's monitor with a long batch on its IDE disk), each with the
tool, the helper programs, the batch
files of the cases and an AUTOEXEC.BAT that runs every case of that boot
through RUNEXIT.COM and then ends the emulator through its exit device. The
boots run side by side, each under a timeout; then the files on each floppy
are copied back with mtools.

`check GROUP` holds one group of cases to what a user must see: the exit code
that RUNEXIT read from DOS, the exact bytes of the redirected output (the
same as the Linux build's for the same case, only the segment of the error
site may differ), the console screen read from the emulated VGA, and what
RUNEXIT recorded around each run: the break setting and the chain of memory
blocks as found, the critical-error vector as found at the run's exit call,
no break left pending, and in the low-memory band the block DOS gave and the
stack the run used.
"""
import concurrent.futures
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from types import SimpleNamespace

sys.path.insert(0, str(Path(__file__).resolve().parent))
import run_dos_tests as dosbox  # noqa: E402  the cases' shared oracle: reports, host runs, checks
from run_dos_tests import (OPEN, READ, REPORT_0, REPORT_3, SKIP, Checker, error_report, normalised,  # noqa: E402
                           read_record)

# Seconds. A boot takes one to seven; on a busy host SeaBIOS now and then
# waits out its 32-second timeout of an IDE command before the command goes
# through on DOS's retry (its debug output then says "Timeout at await_ide").
BOOT_TIMEOUT = 150


@dataclass(frozen=True)
class Kernel:
    """A DOS kernel the cases run on, and how its boot floppy is made."""
    name: str                  # the tests' prefix and the work folder
    title: str
    files: tuple               # the kernel's files, copied first, in this order; the shell last
    system: tuple              # the files made read-only, system and hidden
    keep_from: int             # the new image's boot sector is kept from this byte to 3Dh over BOOTSECT.BIN
    config: tuple              # the lines of CONFIG.SYS ahead of SHELL=
    shell: str
    versions: bool             # CONFIG.SYS VERSION= makes it report another version


KERNELS = {
    # The boot sector loads KERNEL.SYS from wherever it lies in the root.
    "freedos": Kernel("freedos", "FreeDOS", ("KERNEL.SYS", "COMMAND.COM"), (), 3,
                      ("SWITCHES=/N /F", "FILES=20", "BUFFERS=20"), "SHELL=A:\\COMMAND.COM /E:512 /P", True),
    # The boot sector wants IO.SYS and MSDOS.SYS as the first two entries of
    # the root, each in one piece, and keeps its own OEM name; no volume label
    # (it would take the first entry), no VERSION= and no SWITCHES=.
    "msdos4": Kernel("msdos4", "MS-DOS 4.00", ("IO.SYS", "MSDOS.SYS", "COMMAND.COM"), ("IO.SYS", "MSDOS.SYS"), 0x0B,
                     ("FILES=20", "BUFFERS=20"), "SHELL=A:\\COMMAND.COM A:\\ /E:512 /P", False),
}


@dataclass
class Boot:
    """One configuration of the emulated PC, booted once for all its cases."""
    name: str
    version: str = ""          # CONFIG.SYS VERSION=, empty for the kernel's own
    drive_b: str = ""          # "protected" (a write-protected floppy), "empty" (no medium), "" (none)
    disk: bool = False         # the IDE disk C: with the unreadable sector
    console: bool = False      # driven through QEMU's monitor, screen read from the VGA


def boots_of(kernel):
    """The boots a kernel runs: those that need another reported version only
    where CONFIG.SYS can ask for it."""
    return [b for b in BOOTS if kernel.versions or not b.version]


BOOTS = [
    Boot("main", drive_b="protected", disk=True),
    Boot("nomedia", drive_b="empty"),
    Boot("dos3", version="3.0", drive_b="protected", disk=True),
    Boot("dos3nome", version="3.0", drive_b="empty"),
    Boot("dos2", version="2.0"),
    Boot("dos1", version="1.0"),
    Boot("console", console=True, disk=True),
]


@dataclass
class Case:
    """One run of the tool through RUNEXIT, standard output redirected to NAME.OUT."""
    name: str                  # at most 8 characters: the name of its files
    group: str
    boot: str
    tail: str                  # the command tail, as typed after the program's name
    expect: bytes              # the exact redirected output (error site segment as SSSS)
    exit_code: int
    host_tail: str = None      # the tail of the Linux build's run; None: no comparison
    before: list = field(default_factory=list)  # DOS commands ahead of the run
    keep: int = 0              # paragraphs left free for the run (RUNEXIT KEEP=), 0 for all
    stdin: str = ""            # a device or file redirected into the run by the shell, "" for the console
    kernel: str = ""           # the one kernel whose answer this case holds, "" for every kernel
    program: str = "KORVALT.COM"


def forty_articles(long_at=None):
    """A batch of 40 articles of 150 to 349 bytes; header windows lie in every
    sector. The article numbered long_at (from 0) has 600 bytes, so that the
    next header begins in a sector that no window before it reaches."""
    articles = []
    for i in range(40):
        length = 600 if i == long_at else 150 + (i * 73) % 200
        line = b"Message-ID: <%d@news.example.com>\n" % i
        articles.append((b"%d" % length, (line * (length // len(line) + 1))[:length]))
    return dosbox.batch(*articles)


FORTY = forty_articles()
FORTY_LONG = forty_articles(long_at=38)
REPORT_40 = b"\r\nAnzahl News:   40 \r\n"

# The sample batch from samples/ under both names; RO.BAT is made read-only.
FLOPPY_FILES = ("NEWS.BAT", "RO.BAT")
DISK_FILES = {"BADFIRST.BAT": FORTY, "BAD.BAT": FORTY, "BADLAST.BAT": FORTY_LONG, "GOOD.BAT": FORTY}


def faulty_sectors():
    """The sector of each BAD*.BAT that the disk cannot read, counted from
    the file's start, and the header (from 1) whose window is the first to
    touch it: the first header, one in the middle, the last."""
    chosen = {"BADFIRST.BAT": 0, "BAD.BAT": 5000 // 512, "BADLAST.BAT": header_windows(FORTY_LONG)[-1][0] // 512}
    first = {}
    for name, sector in chosen.items():
        windows = header_windows(DISK_FILES[name])
        touching = [i for i, (a, b) in enumerate(windows, 1) if a < (sector + 1) * 512 and b > sector * 512]
        assert touching, f"no header window in the faulty sector of {name}"
        first[name] = (sector, touching[0], len(windows))
    assert first["BADFIRST.BAT"][1] == 1 and first["BADLAST.BAT"][1] == first["BADLAST.BAT"][2]
    assert 1 < first["BAD.BAT"][1] < first["BAD.BAT"][2]
    return first


CASES = [
    # Names and opens, as on the emulated DOS.
    Case("TYPICAL", "names", "main", " NEWS.BAT", REPORT_3, 0, host_tail="NEWS.BAT"),
    Case("BLANKS", "names", "main", "   news.bat", REPORT_3, 0, host_tail="  news.bat"),
    # A name that matches no file (typed in lower case, upper-cased by the
    # tool), here or in a sub-folder: error 53 at the open, nothing created.
    Case("NEWFILE", "names", "main", " newfile.bat", error_report(b"File not found", OPEN), 255,
         host_tail="newfile.bat"),
    Case("NOFILSUB", "names", "main", " SUBDIR\\nofile.bat", error_report(b"File not found", OPEN), 255,
         host_tail="SUBDIR\\nofile.bat"),
    Case("NOARG", "names", "main", "", error_report(b"Bad file name or number", OPEN), 255, host_tail=""),
    Case("KYBD", "names", "main", " KYBD:", error_report(b"Bad file mode", OPEN), 255, host_tail="KYBD:"),
    Case("PIPE", "names", "main", " PIPE:", error_report(b"Feature removed", OPEN), 255, host_tail="PIPE:"),
    Case("SCRN", "names", "main", " scrn:", error_report(b"Bad file mode", OPEN), 255, host_tail="scrn:"),
    Case("PRINTER", "names", "main", " LPT1:", error_report(b"Bad file mode", OPEN), 255, host_tail="LPT1:"),
    Case("SERIAL", "names", "main", " COM1:9600", error_report(b"Bad file mode", OPEN), 255, host_tail="COM1:9600"),
    Case("WILDCARD", "names", "main", " NEWS.B?T", error_report(b"Bad file name", OPEN), 255, host_tail="NEWS.B?T"),
    Case("LONGEXT", "names", "main", " ABCDEFGHIJ.TXT", error_report(b"Bad file name", OPEN), 255,
         host_tail="ABCDEFGHIJ.TXT"),
    Case("NODRIVE", "names", "main", " Q:X.BAT", error_report(b"Device unavailable", OPEN), 255,
         host_tail="Q:X.BAT"),
    Case("BATCH", "names", "main", " NEWS.BATCH", REPORT_3, 0, host_tail="NEWS.BATCH"),
    # The reasons the kernel gives for refused opens, through the extended error.
    Case("NOPATH", "refused_opens", "main", " NOPE\\X.BAT", error_report(b"Path not found", OPEN), 255,
         host_tail="NOPE\\X.BAT"),
    Case("READONLY", "refused_opens", "main", " RO.BAT", REPORT_3, 0, host_tail="RO.BAT"),
    Case("DIRECTRY", "refused_opens", "main", " SUBDIR", error_report(b"Path/File access error", OPEN), 255,
         host_tail="SUBDIR"),
    # Standard input from the NUL device. MS-DOS delivers nothing to a read:
    # the input runs dry at the first poll and the run ends without a report,
    # as on Linux with the null device. FreeDOS (and DOSBox) deliver one zero
    # byte, which the walk takes as a key: one pass, the count 0.
    Case("NULIN", "names", "main", " NEWS.BAT", b"", 0, host_tail="NEWS.BAT", stdin="NUL", kernel="msdos4"),
    Case("NULIN", "names", "main", " NEWS.BAT", REPORT_0, 0, stdin="NUL", kernel="freedos"),
    # Real critical errors: a drive without a medium (the BIOS reports a
    # general failure), a write-protected floppy, a sector the disk cannot read.
    Case("NOMEDIA", "critical_errors", "nomedia", " B:NEWS.BAT", error_report(b"Device I/O error", OPEN), 255),
    Case("PROTREAD", "critical_errors", "main", " B:NEWS.BAT", REPORT_3, 0),
    Case("PROTNEW", "critical_errors", "main", " B:new.bat", error_report(b"File not found", OPEN), 255),
    Case("BADFIRST", "critical_errors", "main", " C:BADFIRST.BAT", error_report(b"Device I/O error", READ), 255),
    Case("BADSECT", "critical_errors", "main", " C:BAD.BAT", error_report(b"Device I/O error", READ), 255),
    Case("BADLAST", "critical_errors", "main", " C:BADLAST.BAT", error_report(b"Device I/O error", READ), 255),
    Case("GOODSECT", "critical_errors", "main", " C:GOOD.BAT", REPORT_40, 0, host_tail="GOOD.BAT"),
    # DOS 3.0: the handler's answer is "ignore", the outcomes the same.
    Case("TYPICAL3", "version", "dos3", " NEWS.BAT", REPORT_3, 0, host_tail="NEWS.BAT"),
    Case("NOPATH3", "version", "dos3", " NOPE\\X.BAT", error_report(b"Path not found", OPEN), 255,
         host_tail="NOPE\\X.BAT"),
    Case("NOMEDIA3", "version", "dos3nome", " B:NEWS.BAT", error_report(b"Device I/O error", OPEN), 255),
    Case("PROTRD3", "version", "dos3", " B:NEWS.BAT", REPORT_3, 0),
    Case("PROTNEW3", "version", "dos3", " B:new.bat", error_report(b"File not found", OPEN), 255),
    Case("BADSECT3", "version", "dos3", " C:BAD.BAT", error_report(b"Device I/O error", READ), 255),
    Case("GOODSEC3", "version", "dos3", " C:GOOD.BAT", REPORT_40, 0),
    # Below 2.10 the start-up refusal, below 2.0 nothing at all.
    Case("VERSION2", "version", "dos2", " NEWS.BAT", b"\r\nrun-time error R6004\r\n- DOS 2.10 or later required", 255),
    Case("VERSION1", "version", "dos1", " NEWS.BAT", b"", 0),
    # Break checking found on and found off, put back either way, on a normal
    # end and after an error.
    Case("BREAKON", "settings", "main", " NEWS.BAT", REPORT_3, 0, host_tail="NEWS.BAT", before=["BREAKSET ON"]),
    Case("BREAKOFF", "settings", "main", " NEWS.BAT", REPORT_3, 0, host_tail="NEWS.BAT", before=["BREAKSET OFF"]),
    Case("BRKONERR", "settings", "main", " NOPE\\X.BAT", error_report(b"Path not found", OPEN), 255,
         host_tail="NOPE\\X.BAT", before=["BREAKSET ON"]),
    Case("BRKOFERR", "settings", "main", " NOPE\\X.BAT", error_report(b"Path not found", OPEN), 255,
         host_tail="NOPE\\X.BAT", before=["BREAKSET OFF"]),
    # A program that leaves the vectors pointing at itself (not the tool):
    # the check of the vectors a run leaves must catch it.
    Case("LEAVEVEC", "settings", "main", "", b"", 0, program="LEAVEVEC.COM"),
    # Loaded into less memory than its stack needs: the message alone, exit 0
    # (KEEP set in run(), from the link map).
    Case("LOWMEM", "memory", "main", " NEWS.BAT", b"Out of stack space", 0),
]


@dataclass
class ConsoleCase:
    """One run with standard output on the console; the screen is read
    through QEMU's monitor, and a pause is ended by a key sent through it."""
    name: str
    tail: str
    key: str = ""              # the key typed at the pause (QEMU's sendkey name), "" for no pause
    echo: dict = field(default_factory=dict)  # kernel: what that kernel itself writes at the key


CONSOLE_CASES = [
    ConsoleCase("SCREEN", " NEWS.BAT"),
    ConsoleCase("PAUSE", " NOPE\\X.BAT", "spc"),
    ConsoleCase("PAUSEF1", " NOPE\\X.BAT", "f1"),
    ConsoleCase("PAUSECC", " NOPE\\X.BAT", "ctrl-c"),
    # Ctrl-Break ends the pause too. FreeDOS's key read, though asked for
    # no break check, takes the BIOS's Ctrl-Break mark for a break and
    # writes "^C" and a line end of its own before it returns.
    ConsoleCase("PAUSEBRK", " NOPE\\X.BAT", "ctrl-pause", echo={"freedos": b"^C"}),
]

PAUSE_TEXT = b"Hit any key to return to system"


@dataclass
class WalkCase:
    """One walk of a long batch on the IDE disk, standard output redirected,
    ended by a key sent through QEMU's monitor while it runs, with break
    checking on, so that a break the run left pending would show in the
    parent (RUNEXIT counts the breaks DOS finds after the run)."""
    name: str
    key: str                   # QEMU's sendkey name
    screen: bool = False       # the report on the console, the screen read after the run


WALK_CASES = [
    WalkCase("WALKKEY", "a"),
    WalkCase("WALKCC", "ctrl-c"),
    WalkCase("WALKBRK", "ctrl-pause"),    # Ctrl-Break
    # On the console a break left pending shows as DOS's "^C" on the screen.
    WalkCase("WALKBRKS", "ctrl-pause", screen=True),
]
# 100,000 articles of one byte: a walk of about 20 s on QEMU (about 5,000
# headers a second), far longer than the wait before the key.
LONG_ARTICLES = 100_000
LONG = b"#! rnews 1\nX" * LONG_ARTICLES
WALK_KEY_DELAY = 2.0       # seconds from the case's start to the key: the load takes a fraction of it
HELPERS = ("RUNEXIT", "EMULATOR", "KEYS", "BREAKSET", "LEAVEVEC")


# --- making the disks ---

def run_tool(argv, **kwargs):
    return subprocess.run(argv, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kwargs)


def boot_floppy(kernel, folder, image):
    """A formatted 1.44 MB floppy, with no volume label, whose boot sector
    loads the kernel: the boot code of the kernel's BOOTSECT.BIN around the
    new image's own parameter block, with the BIOS drive number 0."""
    run_tool(["mformat", "-C", "-i", str(image), "-f", "1440", "::"])
    data = bytearray(image.read_bytes())
    sector = bytearray((folder / "BOOTSECT.BIN").read_bytes())
    sector[kernel.keep_from:0x3E] = data[kernel.keep_from:0x3E]
    sector[0x24] = 0
    data[0:512] = sector
    image.write_bytes(bytes(data))


def plain_floppy(image, files):
    run_tool(["mformat", "-C", "-i", str(image), "-f", "1440", "::"])
    for name, content in files.items():
        path = image.parent / name
        path.write_bytes(content)
        run_tool(["mcopy", "-i", str(image), str(path), "::" + name])


DISK_SECTORS = 16384           # 8 MiB
DISK_OEM_NAME = b"MSDOS4.0"
PARTITION_START = 63           # the first track is the partition table's
PARTITION_SECTORS = DISK_SECTORS - PARTITION_START - 1


def chs(lba, heads=16, sectors=63):
    cylinder, rest = divmod(lba, heads * sectors)
    head, sector = divmod(rest, sectors)
    cylinder = min(cylinder, 1023)
    return bytes([head, (sector + 1) | ((cylinder >> 2) & 0xC0), cylinder & 0xFF])


def hard_disk(image, files):
    """An IDE disk image with one FAT16 partition holding the files; the
    absolute sector of each file's first byte, by name."""
    table = bytearray(512)
    entry = (bytes([0x80]) + chs(PARTITION_START) + bytes([0x04]) + chs(PARTITION_START + PARTITION_SECTORS - 1)
             + PARTITION_START.to_bytes(4, "little") + PARTITION_SECTORS.to_bytes(4, "little"))
    table[0x1BE:0x1BE + 16] = entry
    table[510:512] = b"\x55\xAA"
    with open(image, "wb") as disk:
        disk.write(table)
        disk.truncate(DISK_SECTORS * 512)
    # One sector per cluster: enough clusters for FAT16 on a small disk.
    run_tool(["mkfs.fat", "-F", "16", "-s", "1", "--offset", str(PARTITION_START), "-h", str(PARTITION_START),
              "-g", "16/63", str(image), str(PARTITION_SECTORS // 2)])
    # MS-DOS takes a partition's parameter block as it stands only under an
    # OEM name of its own kind; under mkfs.fat's it works out a layout of its
    # own, reads the wrong sectors and damages the disk at a write.
    with open(image, "r+b") as disk:
        disk.seek(PARTITION_START * 512 + 3)
        disk.write(DISK_OEM_NAME)
    target = f"{image}@@{PARTITION_START * 512}"
    for name, content in files.items():
        path = image.parent / name
        path.write_bytes(content)
        run_tool(["mcopy", "-i", target, str(path), "::" + name])
    return file_sectors(image)


def file_sectors(image):
    """The absolute sector of the first byte of each file in the root
    directory of the partition, from its parameter block and directory;
    the files were copied onto a fresh file system, so each is contiguous."""
    data = image.read_bytes()
    base = PARTITION_START * 512
    bpb = data[base:base + 512]
    per_sector = int.from_bytes(bpb[11:13], "little")
    per_cluster = bpb[13]
    reserved = int.from_bytes(bpb[14:16], "little")
    fats = bpb[16]
    root_entries = int.from_bytes(bpb[17:19], "little")
    fat_sectors = int.from_bytes(bpb[22:24], "little")
    assert per_sector == 512
    root = reserved + fats * fat_sectors
    first_data = root + root_entries * 32 // 512
    found = {}
    for i in range(root_entries):
        entry = data[base + root * 512 + 32 * i:base + root * 512 + 32 * (i + 1)]
        if entry[0] in (0, 0xE5) or entry[11] & 0x18:
            continue
        name = entry[0:8].decode().rstrip() + "." + entry[8:11].decode().rstrip()
        cluster = int.from_bytes(entry[26:28], "little")
        found[name] = PARTITION_START + first_data + (cluster - 2) * per_cluster
    return found


def header_windows(batch_bytes):
    """The byte ranges of the 80-byte windows the walk reads, from 0."""
    windows, at = [], 0
    while at < len(batch_bytes):
        windows.append((at, at + 80))
        newline = batch_bytes.index(b"\n", at)
        at = newline + 1 + int(batch_bytes[at + 9:newline])
    return windows


# --- the cases of each boot ---

def config_sys(kernel, boot):
    lines = list(kernel.config)
    if boot.version:
        lines.append(f"VERSION={boot.version}")
    lines.append(kernel.shell)
    return "\r\n".join(lines) + "\r\n"


def cases_of(kernel, boot_name=None):
    """The cases a kernel runs (on one boot, or on all of its boots)."""
    boots = {b.name for b in boots_of(kernel)}
    return [c for c in CASES if c.boot in boots and c.kernel in ("", kernel.name)
            and (boot_name is None or c.boot == boot_name)]


def low_memory_runs(args, boot_name=None):
    """The runs of the low-memory band the kernel makes, each with its boot:
    those under the kernel's own version on the main boot, those under 2.0
    and 1.0 on the boots of those versions (FreeDOS only)."""
    present = {b.name for b in boots_of(args.kernel)}
    by_version = {version: name for version, name in (("", "main"), ("2.0", "dos2"), ("1.0", "dos1"))
                  if name in present}
    runs = [(run, by_version[run.version]) for run in dosbox.low_memory_table(Path(args.build_dir))
            if run.version in by_version]
    return [(run, boot) for run, boot in runs if boot_name is None or boot == boot_name]


def autoexec_bat(args, kernel, boot):
    lines = ["@ECHO OFF", "A:"]
    if boot.console:
        for case in CONSOLE_CASES:
            lines += ["CLS", f"EMULATOR SAY {case.name}", f"RUNEXIT {case.name}.RES - KORVALT.COM{case.tail}"]
            lines += [f"EMULATOR HOLD {case.name}.END", f"KEYS TAKE {case.name}.LFT"]
        lines.append("BREAKSET ON")
        for case in WALK_CASES:
            output = "-" if case.screen else f"{case.name}.OUT"
            lines += (["CLS"] if case.screen else []) + [
                f"EMULATOR SAY {case.name}", f"RUNEXIT {case.name}.RES {output} KORVALT.COM C:LONG.BAT",
                f"EMULATOR SAY {case.name}.END", f"KEYS TAKE {case.name}.LFT"]
        lines.append("BREAKSET OFF")
    else:
        for case in cases_of(kernel, boot.name):
            keep = f"KEEP=0x{case.keep:X} " if case.keep else ""
            stdin = f" < {case.stdin}" if case.stdin else ""
            lines += [f"EMULATOR SAY {case.name}"] + case.before
            # The shell redirects RUNEXIT's input, which the run inherits.
            lines.append(f"RUNEXIT {keep}{case.name}.RES {case.name}.OUT {case.program}{case.tail}{stdin}")
        lines.append("BREAKSET ON")
        for run, _ in low_memory_runs(args, boot.name):
            lines += [f"EMULATOR SAY {run.name}", dosbox.low_memory_command(run, "A")]
        lines.append("BREAKSET OFF")
    lines += ["EMULATOR SAY DONE", "EMULATOR END"]
    return "\r\n".join(lines) + "\r\n"


def qemu_command(qemu, boot, folder):
    command = [qemu, "-machine", "isapc", "-cpu", "486", "-m", "4", "-display", "none", "-vga", "std",
               "-drive", f"if=floppy,index=0,format=raw,file={folder / 'A.img'}", "-boot", "a",
               "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
               "-chardev", f"file,id=said,path={folder / 'said.log'}", "-device", "isa-debugcon,iobase=0xe9,chardev=said",
               "-chardev", f"file,id=bios,path={folder / 'bios.log'}", "-device", "isa-debugcon,iobase=0x402,chardev=bios",
               "-serial", "none", "-parallel", "none", "-net", "none"]
    if boot.drive_b == "protected":
        command += ["-drive", f"if=floppy,index=1,format=raw,file={folder / 'B.img'},readonly=on"]
    elif boot.drive_b == "empty":
        command += ["-drive", "if=floppy,index=1"]
    if boot.disk:
        command += ["-drive", "if=ide,index=0,format=raw,rerror=report,file.driver=blkdebug,"
                    f"file.config={folder / 'fault.cfg'},file.image.filename={folder / 'hd.img'}"]
    if boot.console:
        command += ["-monitor", f"unix:{folder / 'monitor.sock'},server,nowait"]
    return command


def lay_out_boot(args, kernel, boot, folder):
    build = Path(args.build_dir)
    system = Path(args.kernel_dir)
    folder.mkdir(parents=True)
    floppy = folder / "A.img"
    boot_floppy(kernel, system, floppy)
    # The kernel's files first, in their order, each in one piece on the
    # fresh floppy.
    files = {name: system / name for name in kernel.files}
    files["KORVALT.COM"] = build / "KORVALT.COM"
    for helper in HELPERS:
        files[f"{helper}.COM"] = build / "tests" / "dos" / f"{helper}.COM"
    sample = (Path(args.source_dir) / "samples" / "news.bat").read_bytes()
    for name in FLOPPY_FILES:
        (folder / name).write_bytes(sample)
        files[name] = folder / name
    (folder / "CONFIG.SYS").write_bytes(config_sys(kernel, boot).encode("latin-1"))
    (folder / "AUTOEXEC.BAT").write_bytes(autoexec_bat(args, kernel, boot).encode("latin-1"))
    files["CONFIG.SYS"] = folder / "CONFIG.SYS"
    files["AUTOEXEC.BAT"] = folder / "AUTOEXEC.BAT"
    run_tool(["mcopy", "-i", str(floppy)] + [str(p) for p in files.values()] + ["::"])
    for name in kernel.system:
        run_tool(["mattrib", "-i", str(floppy), "+r", "+s", "+h", "::" + name])
    run_tool(["mattrib", "-i", str(floppy), "+r", "::RO.BAT"])
    run_tool(["mmd", "-i", str(floppy), "::SUBDIR"])
    if boot.drive_b == "protected":
        plain_floppy(folder / "B.img", {"NEWS.BAT": sample})
    if boot.disk and boot.console:
        hard_disk(folder / "hd.img", {"LONG.BAT": LONG})
        (folder / "fault.cfg").write_text("")
    elif boot.disk:
        sectors = hard_disk(folder / "hd.img", DISK_FILES)
        (folder / "fault.cfg").write_text("".join(
            f'[inject-error]\nevent = "read_aio"\nerrno = "5"\nsector = "{sectors[name] + sector}"\n\n'
            for name, (sector, _, _) in faulty_sectors().items()))


def said(folder):
    path = folder / "said.log"
    return path.read_bytes().decode("latin-1").split("\n") if path.exists() else []


class EmulatorEnded(ChildProcessError):
    """QEMU ended while the test still waited for something of the boot."""


def still_running(emulator, what):
    if emulator.poll() is not None:
        raise EmulatorEnded(f"QEMU ended with status {emulator.returncode} while {what}")


class Monitor:
    """QEMU's human monitor over its unix socket: one command, then its prompt."""

    def __init__(self, path, deadline, emulator):
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(str(path))
                break
            except (FileNotFoundError, ConnectionRefusedError):
                self.sock.close()
                still_running(emulator, "its monitor was awaited")
                if time.monotonic() > deadline:
                    raise TimeoutError("QEMU's monitor did not answer")
                time.sleep(0.05)
        self.sock.settimeout(10)
        self._until_prompt()

    def _until_prompt(self):
        got = b""
        while not got.endswith(b"(qemu) "):
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("the monitor closed")
            got += chunk
        return got

    def command(self, text):
        self.sock.sendall(text.encode() + b"\n")
        return self._until_prompt()

    def memory(self, address, size, path):
        self.command(f'pmemsave {address:#x} {size} "{path}"')
        return path.read_bytes()

    def close(self):
        self.sock.close()


TEXT_SCREEN = 0xB8000


def save_screen(monitor, folder, name):
    """The 80x25 text screen (character and attribute per cell) and the BIOS
    data area, as files NAME.VGA and NAME.BDA."""
    monitor.memory(TEXT_SCREEN, 4000, folder / f"{name}.VGA")
    monitor.memory(0x400, 256, folder / f"{name}.BDA")


def screen_rows(vga):
    return [vga[160 * row:160 * (row + 1)][0::2] for row in range(25)]


def wait_for(condition, deadline, what, emulator):
    """Waits until the condition holds; TimeoutError after the deadline, and
    EmulatorEnded at once when QEMU has ended, since then it never will."""
    while not condition():
        still_running(emulator, f"waiting: {what}")
        if time.monotonic() > deadline:
            raise TimeoutError(what)
        time.sleep(0.02)


def drive_console(folder, deadline, emulator):
    """Reads the screen of each console case and types its keys, in step
    with what EMULATOR says: after a report the screen is held until a key;
    at a pause the key is typed once the pause text stands on the screen."""
    monitor = Monitor(folder / "monitor.sock", deadline, emulator)
    try:
        for case in CONSOLE_CASES:
            wait_for(lambda: case.name in said(folder), deadline, f"{case.name} did not start", emulator)
            if case.key:
                scratch = folder / "poll.VGA"
                wait_for(lambda: PAUSE_TEXT in b"".join(screen_rows(monitor.memory(TEXT_SCREEN, 4000, scratch))), deadline,
                         f"{case.name}: the pause text did not appear", emulator)
                # The pause discards keys typed during its short wait; its
                # wait is a few milliseconds of emulated time.
                time.sleep(0.3)
                save_screen(monitor, folder, f"{case.name}P")
                sent = 0
                while f"{case.name}.END" not in said(folder):
                    monitor.command(f"sendkey {case.key}")
                    sent += 1
                    try:
                        wait_for(lambda: f"{case.name}.END" in said(folder), time.monotonic() + 3,
                                 f"{case.name}: the pause did not end with the key", emulator)
                    except TimeoutError:
                        if time.monotonic() > deadline:
                            raise TimeoutError(f"{case.name}: the pause did not end with the key")
                (folder / f"{case.name}.KEY").write_text(f"{sent}\n")
            wait_for(lambda: f"{case.name}.END" in said(folder), deadline, f"{case.name} did not end", emulator)
            save_screen(monitor, folder, case.name)
            monitor.command("sendkey ret")
        for case in WALK_CASES:
            wait_for(lambda: case.name in said(folder), deadline, f"{case.name} did not start", emulator)
            time.sleep(WALK_KEY_DELAY)
            monitor.command(f"sendkey {case.key}")
            wait_for(lambda: f"{case.name}.END" in said(folder), deadline, f"{case.name} did not end", emulator)
            if case.screen:
                save_screen(monitor, folder, case.name)
    finally:
        monitor.close()


def watch_cases(emulator, folder, start, deadline):
    """Waits for the emulator's end, noting in CASES.TIM when each case began
    (the seconds since the boot), so that a slow or hung case can be told;
    QEMU's exit status."""
    noted = []
    while True:
        status = emulator.poll()
        steps = [line for line in said(folder) if line]
        now = time.monotonic() - start
        noted += [f"{now:6.2f} {step}" for step in steps[len(noted):]]
        (folder / "CASES.TIM").write_text("\n".join(noted) + "\n")
        if status is not None:
            return status
        if time.monotonic() > deadline:
            raise subprocess.TimeoutExpired(emulator.args, BOOT_TIMEOUT)
        time.sleep(0.05)


def boot_once(args, boot):
    """Lays out, boots and reads back one boot; None when it went well, else what went wrong."""
    folder = Path(args.work_dir) / boot.name
    lay_out_boot(args, args.kernel, boot, folder)
    start = time.monotonic()
    deadline = start + BOOT_TIMEOUT
    with open(folder / "qemu.log", "wb") as log:
        emulator = subprocess.Popen(qemu_command(args.qemu, boot, folder), stdout=log, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL)
        problem = None
        try:
            if boot.console:
                drive_console(folder, deadline, emulator)
            status = watch_cases(emulator, folder, start, deadline)
            if status != 1:
                problem = f"QEMU ended with status {status} (see {folder / 'qemu.log'})"
        except (subprocess.TimeoutExpired, TimeoutError, OSError) as failure:
            steps = [line for line in said(folder) if line]
            if isinstance(failure, subprocess.TimeoutExpired):
                what = f"did not end within {BOOT_TIMEOUT} s"
            elif isinstance(failure, TimeoutError):
                what = f"did not end within {BOOT_TIMEOUT} s ({failure})"
            else:
                what = f"{failure} (see {folder / 'qemu.log'})"
            problem = f"{what}; the last case begun: {steps[-1] if steps else 'none'}"
        finally:
            # Whatever went wrong, even a fault of this script, no QEMU is
            # left running: a boot held at a pause would never end.
            if emulator.poll() is None:
                emulator.kill()
            emulator.wait()
    results = folder / "results"
    results.mkdir()
    run_tool(["mcopy", "-n", "-i", str(folder / "A.img"), "::*.*", str(results)])
    if problem is None and "DONE" not in said(folder):
        problem = "the emulator ended before the last case"
    bios = (folder / "bios.log").read_bytes() if (folder / "bios.log").exists() else b""
    if b"Timeout at" in bios:
        print(f"note: boot {boot.name}: SeaBIOS waited out a timeout of its own (see {folder / 'bios.log'})")
    print(f"boot {boot.name}: {time.monotonic() - start:.1f} s" + (f": {problem}" if problem else ""))
    return problem


def missing_prerequisites(args):
    folder = Path(args.kernel_dir)
    for name in args.kernel.files + ("BOOTSECT.BIN",):
        if not (folder / name).exists():
            return f"no {args.kernel.title} kernel at {folder} (no {name}; set KORVALT_{args.kernel.name.upper()}_DIR)"
    if not args.qemu or not shutil.which(args.qemu):
        return "qemu-system-i386 is not installed"
    for tool in ("mformat", "mcopy", "mattrib", "mmd", "mdir", "mkfs.fat", "fsck.fat"):
        if not shutil.which(tool):
            return f"{tool} is not installed (mtools, dosfstools)"
    return None


def run(args):
    work = Path(args.work_dir)
    if work.exists():
        shutil.rmtree(work)
    build = Path(args.build_dir)
    for program in [build / "KORVALT.COM"] + [build / "tests" / "dos" / f"{h}.COM"
                                              for h in HELPERS]:
        if not program.exists():
            print(f"missing {program}: build the dos preset first")
            return 1
    low = next(c for c in CASES if c.name == "LOWMEM")
    low.keep = dosbox.low_memory_paragraphs(build)
    boots = boots_of(args.kernel)
    left_out = sorted({c.name for c in CASES if c.boot not in {b.name for b in boots}})
    if left_out:
        print(f"not on {args.kernel.title}, which cannot be made to report another version: {', '.join(left_out)}")
    for name, (sector, header, headers) in faulty_sectors().items():
        print(f"{name}: sector {sector} cannot be read, first met at header {header} of {headers}")
    start = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(boots)) as pool:
        problems = {b.name: p for b, p in zip(boots, pool.map(lambda b: boot_once(args, b), boots)) if p}
    print(f"{len(boots)} boots of {args.kernel.title} in {time.monotonic() - start:.1f} s")
    for name, problem in problems.items():
        print(f"FAILED: boot {name}: {problem}")
    return 1 if problems else 0


# --- check ---

def result_file(args, boot, name):
    """A file copied back from the boot's floppy (mtools writes the names in lower case)."""
    folder = Path(args.work_dir) / boot / "results"
    for path in folder.iterdir() if folder.exists() else []:
        if path.name.upper() == name.upper():
            return path
    return None


def merged_chain(chain):
    """The chain with neighbouring free blocks taken as one: DOS joins them
    only at its next request, so a block given back at the end of a run may
    still stand beside another free one."""
    merged = []
    for mark, owner, size in chain:
        size = int(size, 16)
        if owner == "0000" and merged and merged[-1][1] == "0000":
            merged[-1] = (mark, "0000", merged[-1][2] + 1 + size)
        else:
            merged.append((mark, owner, size))
    return merged


def recorded(args, case_name, boot, checker):
    """RUNEXIT's record of the case and its lines; (None, lines) when there is none."""
    path = result_file(args, boot, f"{case_name}.RES")
    if not checker.expect(path is not None, f"{case_name}: RUNEXIT left no record"):
        return None, []
    record, lines = read_record(path)
    checker.expect(record is not None, f"{case_name}: RUNEXIT recorded {lines}")
    return record, lines


def expect_record(args, case_name, boot, exit_code, checker):
    record, _ = recorded(args, case_name, boot, checker)
    if record is None:
        return None
    checker.expect(record.exit_code == exit_code, f"{case_name}: exit code {record.exit_code}, expected {exit_code}")
    checker.expect(record.end_type == 0, f"{case_name}: the run ended as type {record.end_type} (21h, 4Dh AH), "
                   "expected 0, a normal end")
    return record


def check_cases(args, group, checker):
    cases = [c for c in cases_of(args.kernel) if c.group == group]
    compared = skipped_host = 0
    # The Linux build's scratch folder lies in the work folder, one per check.
    with tempfile.TemporaryDirectory(prefix="host-", dir=args.work_dir) as tmp:
        scratch = Path(tmp)
        lay_out_host(args, scratch)
        for case in cases:
            expect_record(args, case.name, case.boot, case.exit_code, checker)
            out = result_file(args, case.boot, f"{case.name}.OUT")
            if not checker.expect(out is not None, f"{case.name}: no output file"):
                continue
            got = normalised(out.read_bytes())
            checker.expect(got == case.expect, f"{case.name}: output {got!r}, expected {case.expect!r}")
            if case.host_tail is not None:
                stdin = "/dev/null" if case.stdin == "NUL" else "console"
                host = dosbox.host_run(args, SimpleNamespace(name=case.name, tail=case.host_tail, stdin=stdin,
                                                             host_key=b""), scratch)
                if host is None:
                    skipped_host += 1
                else:
                    compared += 1
                    checker.expect(normalised(host) == got,
                                   f"{case.name}: the Linux build wrote {normalised(host)!r}, DOS {got!r}")
            check_case_extras(args, case, checker)
    print(f"{len(cases)} cases, {compared} compared with the Linux build")
    if skipped_host:
        print(f"note: no Linux build at {args.host_binary}: the comparison with it was skipped "
              "(build the host first, or set KORVALT_HOST_BINARY)")


def lay_out_host(args, scratch):
    sample = (Path(args.source_dir) / "samples" / "news.bat").read_bytes()
    for name in FLOPPY_FILES:
        (scratch / name).write_bytes(sample)
    (scratch / "RO.BAT").chmod(0o444)
    (scratch / "SUBDIR").mkdir()
    for name, content in DISK_FILES.items():
        (scratch / name).write_bytes(content)


def floppy_names(image, folder):
    """The names in a folder of a floppy image, upper case, without . and .."""
    listing = subprocess.run(["mdir", "-b", "-i", str(image), folder], stdout=subprocess.PIPE, text=True).stdout
    return sorted(line.rsplit("/", 1)[-1].upper() for line in listing.splitlines()
                  if line.strip() and not line.rstrip("/").endswith(("/.", "/..")))


def check_case_extras(args, case, checker):
    if case.name in ("NEWFILE", "NOFILSUB", "PROTNEW", "PROTNEW3"):
        # The floppies' folders as after the run: A:'s root and SUBDIR, and B:.
        folder = Path(args.work_dir) / case.boot
        subdir = floppy_names(folder / "A.img", "::SUBDIR")
        listings = {"A:": floppy_names(folder / "A.img", "::"), "A:SUBDIR/": subdir}
        if (folder / "B.img").exists():
            listings["B:"] = floppy_names(folder / "B.img", "::")
        created = [f"{where}{name}" for where, names in listings.items() for name in names
                   if name in ("NEWFILE.BAT", "NOFILE.BAT", "NEW.BAT")]
        checker.expect(not created, f"{case.name}: the run left {created} behind")
        checker.expect(subdir == [], f"{case.name}: SUBDIR holds {subdir}")
        if "B:" in listings:
            checker.expect(listings["B:"] == ["NEWS.BAT"], f"{case.name}: B: holds {listings['B:']}")
    if case.name == "READONLY":
        listing = subprocess.run(["mattrib", "-i", str(Path(args.work_dir) / case.boot / "A.img"), "::RO.BAT"],
                                 stdout=subprocess.PIPE, text=True).stdout
        checker.expect("R" in listing.split()[:-1], f"READONLY: RO.BAT is not read-only on the floppy: {listing!r}")


def check_disk(args, checker):
    """The IDE disk after the boot: a sound file system (fsck.fat finds
    nothing to mend) holding its batches unchanged; a kernel that misread
    the disk's layout fails here even when its runs happened to give the
    expected outputs."""
    image = Path(args.work_dir) / "main" / "hd.img"
    if not checker.expect(image.exists(), "no IDE disk of the main boot"):
        return
    data = image.read_bytes()
    base = PARTITION_START * 512
    checker.expect(data[base + 3:base + 11] == DISK_OEM_NAME,
                   f"the partition's OEM name is {data[base + 3:base + 11]!r}, expected {DISK_OEM_NAME!r}")
    with tempfile.TemporaryDirectory(prefix="disk-", dir=args.work_dir) as tmp:
        partition = Path(tmp) / "partition.img"
        partition.write_bytes(data[base:base + PARTITION_SECTORS * 512])
        fsck = subprocess.run(["fsck.fat", "-n", str(partition)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True)
        checker.expect(fsck.returncode == 0, f"the IDE disk is damaged after the boot: {fsck.stdout.strip()!r}")
        for name, content in DISK_FILES.items():
            copy = Path(tmp) / name
            done = subprocess.run(["mcopy", "-n", "-i", f"{image}@@{base}", "::" + name, str(copy)],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            checker.expect(done.returncode == 0 and copy.read_bytes() == content,
                           f"{name} on the IDE disk is not as it was laid out: {done.stdout.strip()!r}")


def check_settings(args, checker):
    """Around every run: break checking as it was before the run, the
    critical-error vector (24h) at the run's exit call as it was before it,
    and the chain of memory blocks as it was. LEAVEVEC, which leaves its
    vectors, must be caught, though after its end DOS has put them back."""
    names = ([(c.name, c.boot) for c in cases_of(args.kernel)] + [(c.name, "console") for c in CONSOLE_CASES]
             + [(run.name, boot) for run, boot in low_memory_runs(args)])
    seen = set()
    for name, boot in names:
        record, lines = recorded(args, name, boot, checker)
        if record is None:
            continue
        found = record.before.split(" int23")[0]
        critical = record.before.split(" int24 ")[1]
        at_exit = record.at_exit.split(" int24 ")[1] if record.at_exit else None
        # Break checking as the run leaves it; the critical-error vector as
        # the run leaves it at its exit call, since DOS puts it back at every
        # end. (The break vector stays the run's own handler until DOS puts it
        # back at the end, as the start-up's rules have it.)
        checker.expect(record.after.split(" int23")[0] == found,
                       f"{name}: before the run {record.before}, after it {record.after}")
        if name == "LEAVEVEC":
            checker.expect(at_exit is not None and at_exit != critical and record.after == record.before,
                           f"LEAVEVEC: the check of the vector at the exit call did not catch a program that "
                           f"leaves it: before {critical}, at its exit {at_exit}, after {record.after}")
            continue
        checker.expect(at_exit == critical, f"{name}: int24 before the run {critical}, at its exit call {at_exit}")
        seen.add(found)
        intact = record.chain_before is not None and record.chain_after is not None
        if checker.expect(intact, f"{name}: the chain of memory blocks is broken: {lines[-1]}"):
            checker.expect(merged_chain(record.chain_after) == merged_chain(record.chain_before),
                           f"{name}: the memory chain before the run {record.chain_before}, after it "
                           f"{record.chain_after}")
    checker.expect(seen == {"break on", "break off"}, f"the runs found break checking only {seen}")
    check_cases(args, "settings", checker)


def check_memory(args, checker):
    check_cases(args, "memory", checker)
    boots = dict((run.name, boot) for run, boot in low_memory_runs(args))

    def record_of(name):
        path = result_file(args, boots[name], f"{name}.RES")
        return read_record(path) if path else (None, [])

    def output_of(name):
        path = result_file(args, boots[name], f"{name}.OUT")
        return path.read_bytes() if path else None
    dosbox.check_low_memory(Path(args.build_dir), [run for run, _ in low_memory_runs(args)], record_of, output_of,
                            checker)
    path = result_file(args, "main", "LOWMEM.RES")
    record = read_record(path)[0] if path else None
    if record is not None and record.chain_before:
        free = max(int(size, 16) for _, owner, size in record.chain_before if owner == "0000")
        print(f"LOWMEM: the run was left 0x{dosbox.low_memory_paragraphs(Path(args.build_dir)):X} "
              f"of 0x{free:X} free paragraphs")


def screen_dump(folder, name):
    """NAME.VGA and NAME.BDA in the form of the DOSBox set's screen dumps
    (run_dos_tests.read_dump), so that its checks of rows and attributes
    serve both: the video mode, the cursor as (row, column), each row's
    characters (the error site's segment as SSSS) and its attributes in hex."""
    vga = (folder / f"{name}.VGA").read_bytes()
    bda = (folder / f"{name}.BDA").read_bytes()
    cells = [vga[160 * row:160 * (row + 1)] for row in range(25)]
    return {"mode": bda[0x49], "cursor": (bda[0x51], bda[0x50]),
            "text": [normalised(row[0::2]) for row in cells], "attributes": [row[1::2].hex() for row in cells]}


def check_walk_keys(args, checker):
    """A key, Ctrl-C and Ctrl-Break typed during a long walk end it like
    any other key: a report of a count above 0 and below the batch's, exit
    code 0, no key left over, and no break left pending: DOS, with break
    checking on, finds none in the parent's calls after the run."""
    for case in WALK_CASES:
        record = expect_record(args, case.name, "console", 0, checker)
        if case.screen:
            vga = Path(args.work_dir) / "console" / f"{case.name}.VGA"
            rows = screen_dump(Path(args.work_dir) / "console", case.name)["text"] if vga.exists() else []
            shown = [row.rstrip() for row in rows if row.strip()]
            checker.expect(not any(b"^C" in row for row in rows), f"{case.name}: the screen shows {shown}")
            got = b"\r\n" + (shown[0] if shown else b"") + b" \r\n"
        else:
            out = result_file(args, "console", f"{case.name}.OUT")
            got = out.read_bytes() if out else b""
        m = re.fullmatch(rb"\r\nAnzahl News:   (\d+) \r\n", got)
        counted = int(m.group(1)) if m else -1
        print(f"{case.name}: the walk ended at article {counted} of {LONG_ARTICLES}")
        checker.expect(0 < counted < LONG_ARTICLES, f"{case.name}: output {got!r}, expected a count above 0 and "
                       f"below {LONG_ARTICLES}: the key did not end the walk while it ran")
        left = result_file(args, "console", f"{case.name}.LFT")
        checker.expect(left is not None and left.read_bytes() == b"",
                       f"{case.name}: keys left after the run: {left.read_bytes() if left else None!r}")
        if record is not None:
            breaks = next((line for line in read_record(result_file(args, "console", f"{case.name}.RES"))[1]
                           if line.startswith("breaks ")), None)
            checker.expect(breaks is not None and breaks.startswith("breaks 0 "),
                           f"{case.name}: after the run DOS found a pending break ({breaks})")


def check_console(args, checker):
    check_walk_keys(args, checker)
    folder = Path(args.work_dir) / "console"
    for case in CONSOLE_CASES:
        expect_record(args, case.name, "console", 255 if case.key else 0, checker)
        if not checker.expect((folder / f"{case.name}.VGA").exists(), f"{case.name}: the screen was not read"):
            continue
        dump = screen_dump(folder, case.name)
        checker.expect(dump["mode"] == 3, f"{case.name}: video mode {dump['mode']}, expected 3 (unchanged)")
        if not case.key:
            dosbox.expect_rows(dump, {0: b"", 1: b"Anzahl News:   3", 2: b""}, checker, case.name)
            dosbox.expect_report_attributes(dump, 1, 18, checker, case.name)
            checker.expect(dump["cursor"] == (2, 0), f"{case.name}: cursor at {dump['cursor']}, expected (2, 0)")
            continue
        rows = dosbox.pause_rows(b"Path not found")
        echo = case.echo.get(args.kernel.name, b"")
        after_pause = {3: rows[3] + echo, 4: b""} if echo else {}
        if checker.expect((folder / f"{case.name}P.VGA").exists(), f"{case.name}: the screen at the pause was not read"):
            paused = screen_dump(folder, f"{case.name}P")
            dosbox.expect_rows(paused, {r: t for r, t in rows.items() if r < 4}, checker, case.name + " at the pause")
            checker.expect(paused["cursor"] == (3, len(PAUSE_TEXT)),
                           f"{case.name}: at the pause the cursor was at {paused['cursor']}")
        dosbox.expect_rows(dump, {**rows, **after_pause}, checker, case.name)
        dosbox.expect_report_attributes(dump, 1, len(rows[1]), checker, case.name)
        dosbox.expect_report_attributes(dump, 3, len(PAUSE_TEXT), checker, case.name)
        # The kernel's own line end comes before the pause's.
        cursor = (5, 0) if echo else (4, 0)
        checker.expect(dump["cursor"] == cursor,
                       f"{case.name}: cursor at {dump['cursor']}, expected {cursor} after the key")
        left = result_file(args, "console", f"{case.name}.LFT")
        checker.expect(left is not None and left.read_bytes() == b"",
                       f"{case.name}: keys left after the pause: {left.read_bytes() if left else None!r}")
        keys = (folder / f"{case.name}.KEY").read_text().strip()
        if keys != "1":
            print(f"note: {case.name}: {keys} keys were typed before the pause took one")


GROUPS = {
    "names": lambda args, checker: check_cases(args, "names", checker),
    "refused_opens": lambda args, checker: check_cases(args, "refused_opens", checker),
    "critical_errors": lambda args, checker: (check_cases(args, "critical_errors", checker),
                                              check_disk(args, checker)),
    "version": lambda args, checker: check_cases(args, "version", checker),
    "settings": check_settings,
    "memory": check_memory,
    "console": check_console,
}


def check(args):
    work = Path(args.work_dir)
    if not all((work / b.name / "results").exists() for b in boots_of(args.kernel)):
        print(f"the boots have not run (see {args.kernel.name}_boots)")
        return 1
    if args.group not in GROUPS:
        print(f"no such group {args.group}")
        return 1
    if args.group == "version" and not args.kernel.versions:
        print(f"skipped: the cases of other DOS versions need CONFIG.SYS VERSION=, which {args.kernel.title} "
              "does not take; they run on FreeDOS only")
        return SKIP
    checker = Checker()
    GROUPS[args.group](args, checker)
    return checker.verdict(args.group)


def main():
    args = dosbox.command_line(__doc__, {"--kernel": {"required": True, "choices": sorted(KERNELS)},
                                         "--kernel-dir": {"required": True}, "--qemu": {"default": ""}})
    args.kernel = KERNELS[args.kernel]
    reason = missing_prerequisites(args)
    if reason:
        print(f"skipped: {reason}")
        return SKIP
    return run(args) if args.command == "run" else check(args)


if __name__ == "__main__":
    sys.exit(main())
