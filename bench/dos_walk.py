#!/usr/bin/env python3
"""The walk benchmark of the MS-DOS program, in one command.

Builds (or takes) KORVALT.COM and the benchmark's three DOS programs in a DOS
build folder, generates two batches in a scratch folder under /tmp (2,000
articles and 4,000 articles of 300 to 3,000 bytes; the larger one begins with
the smaller one's articles), and runs one DOSBox session, headless at
cycles=fixed 100000 as the DOS tests run it, in which the timing driver
WALKTIME.COM (bench/dos/walktime.cpp) loads each of

  KORVALT.COM  the tool, standard input the console (the key poll of
               interrupt 16h in every pass), standard output a file
  BAREHOP.COM  the bare hop loop in C++ (bench/dos/barehop.cpp): the same
               three calls per header (seek 42h, 80-byte read 3Fh, key poll
               16h/01h) and plain decimal lengths
  MINHOP.COM   the fastest loop that makes the same calls on the same plain
               lengths, in assembly (bench/dos/minhop.asm, nasm)

on both batches, one run of each of the six in turn per round, and times each
run by the BIOS tick count and the timer count within the tick. The emulator's
time follows its instruction cycles, so the figures are the same on a loaded
machine. Every run's count and exit code are checked.

The walk's cost per header is the difference between the runs on 4,000 and on
2,000 articles, divided by 2,000: the start of a run (the program load, the
start-up, the open, the report) drops out. The script prints it for the three
programs, the tool's ratio to each loop, and whether the ratio to the fastest
loop meets the target of 1.5.

  bench/dos_walk.py [--build-dir DIR] [--rounds N] [--dosbox PATH] [--keep]
"""

import argparse
import importlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

SMALL, LARGE = 2_000, 4_000
RATIO_LIMIT = 1.5               # KORVALT.COM / MINHOP.COM per header
TIMER_HZ = 1_193_181.666        # the PC timer's input clock: one unit of the driver's figures

def emulator_settings():
    """The DOSBox settings of the DOS tests (tests/dos/run_dos_tests.py), the
    machine's part without the tests' start-up commands, and its fixed cycles
    per emulated millisecond."""
    sys.path.insert(0, os.path.join(ROOT, "tests", "dos"))
    tests = importlib.import_module("run_dos_tests")
    machine = tests.DOSBOX_CONF.split("[autoexec]")[0]
    cycles = re.search(r"^cycles=fixed (\d+)$", machine, re.M)
    if not cycles:
        raise SystemExit("the DOS tests no longer run DOSBox at fixed cycles")
    return machine, int(cycles.group(1))


AUTOEXEC = """[autoexec]
mount c "{drive}"
c:
WALKTIME {rounds} RESULTS.TXT
exit
"""

PROGRAMS = {
    "KORVALT.COM": "KORVALT.COM",
    "BAREHOP.COM": os.path.join("bench", "dos", "BAREHOP.COM"),
    "MINHOP.COM": os.path.join("bench", "dos", "MINHOP.COM"),
    "WALKTIME.COM": os.path.join("bench", "dos", "WALKTIME.COM"),
}

# The driver's output files: program, batch, expected count.
OUTPUTS = {
    ("KORVALT.COM", "B2000.BAT"): "K2000.OUT",
    ("BAREHOP.COM", "B2000.BAT"): "H2000.OUT",
    ("MINHOP.COM", "B2000.BAT"): "M2000.OUT",
    ("KORVALT.COM", "B4000.BAT"): "K4000.OUT",
    ("BAREHOP.COM", "B4000.BAT"): "H4000.OUT",
    ("MINHOP.COM", "B4000.BAT"): "M4000.OUT",
}


def build(build_dir):
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", ROOT, "-B", build_dir,
                        "--toolchain", os.path.join(ROOT, "cmake", "dos-toolchain.cmake"),
                        "-DCMAKE_BUILD_TYPE=MinSizeRel", "-DKORVALT_TESTS=OFF", "-DKORVALT_LTO=OFF",
                        "-DKORVALT_STATIC=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j", str(os.cpu_count() or 4), "--target",
                    "KORVALT_elf", "BAREHOP_elf", "MINHOP", "WALKTIME_elf"], check=True, stdout=subprocess.DEVNULL)
    return {name: os.path.join(build_dir, path) for name, path in PROGRAMS.items()}


def article(rng, length):
    lines = [b"Path: news.example.com!feed.example.net!not-for-mail\n",
             b"From: someone@example.com\n", b"Newsgroups: de.comp.misc\n",
             b"Subject: Re: a question about batches\n", b"Date: Sat, 12 Mar 1994 10:%02d:00 GMT\n" % rng.randrange(60),
             b"\n"]
    body = b"".join(lines)
    filler = b"Eine Zeile des Artikels, wie sie in jeder Nachricht stehen mag.\n"
    body += filler * (length // len(filler) + 1)
    return body[:length]


def batch(articles, seed=16):
    rng = random.Random(seed)
    out = []
    for _ in range(articles):
        length = rng.randrange(300, 3001)
        out.append(b"#! rnews %d\n" % length + article(rng, length))
    return b"".join(out)


def expected_output(program, count, runs):
    one = b"\r\nAnzahl News:   %d \r\n" % count if program == "KORVALT.COM" else b"%d\r\n" % count
    return one * runs


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build-dos"),
                        help="the DOS build folder (configured like the dos preset when it does not exist)")
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--dosbox", default=shutil.which("dosbox"))
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    args = parser.parse_args()
    if not args.dosbox:
        raise SystemExit("dosbox is not installed: the DOS walk benchmark cannot run")
    if not shutil.which("nasm"):
        raise SystemExit("nasm is not installed: the benchmark's fastest loop MINHOP.COM cannot be built")

    programs = build(os.path.abspath(args.build_dir))
    folder = tempfile.mkdtemp(prefix="kvd", dir="/tmp")
    try:
        drive = os.path.join(folder, "c")
        os.mkdir(drive)
        for name, path in programs.items():
            shutil.copy(path, os.path.join(drive, name))
        large = batch(LARGE)
        small_end = 0
        for _ in range(SMALL):
            length = int(large[small_end + 9:large.index(b"\n", small_end)])
            small_end = large.index(b"\n", small_end) + 1 + length
        with open(os.path.join(drive, "B4000.BAT"), "wb") as f:
            f.write(large)
        with open(os.path.join(drive, "B2000.BAT"), "wb") as f:
            f.write(large[:small_end])
        machine, cycles = emulator_settings()
        conf = os.path.join(folder, "dosbox.conf")
        with open(conf, "w") as f:
            f.write(machine + AUTOEXEC.format(drive=drive, rounds=args.rounds))
        print(f"{SMALL} and {LARGE} articles ({small_end / 1e6:.1f} and {len(large) / 1e6:.1f} MB), "
              f"{args.rounds} rounds, DOSBox at cycles=fixed {cycles}", flush=True)
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        subprocess.run([args.dosbox, "-conf", conf, "-exit"], env=env, cwd=folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=1800)
        results_path = os.path.join(drive, "RESULTS.TXT")
        if not os.path.exists(results_path):
            raise SystemExit("the timing driver wrote no results")
        figures = {}
        for line in open(results_path, "rb").read().decode("ascii").splitlines():
            program, batch_name, runs, total, least, most, failed = line.split()
            figures[(program, batch_name)] = (int(runs), int(total), int(least), int(most), int(failed))
        for (program, batch_name), output in OUTPUTS.items():
            runs, _, _, _, failed = figures[(program, batch_name)]
            count = SMALL if batch_name == "B2000.BAT" else LARGE
            got = open(os.path.join(drive, output), "rb").read()
            if runs != args.rounds or failed != 0 or got != expected_output(program, count, runs + 1):
                raise SystemExit(f"{program} on {batch_name}: {runs} runs, {failed} failed, "
                                 f"output {got[:60]!r}...")
    finally:
        if args.keep:
            print(f"scratch folder kept: {folder}")
        else:
            shutil.rmtree(folder, ignore_errors=True)
    return report(figures, cycles)


def report(figures, cycles):
    def ms(units):
        return units / TIMER_HZ * 1e3

    print()
    print(f"{'program':<12} {'batch':<10} {'runs':>5} {'mean ms':>9} {'least ms':>9} {'most ms':>9}")
    for (program, batch_name), (runs, total, least, most, _) in figures.items():
        print(f"{program:<12} {batch_name:<10} {runs:>5} {ms(total / runs):>9.3f} {ms(least):>9.3f} {ms(most):>9.3f}")
    per_header = {}
    start = {}
    for program in ("KORVALT.COM", "BAREHOP.COM", "MINHOP.COM"):
        small_runs, small_total = figures[(program, "B2000.BAT")][:2]
        large_runs, large_total = figures[(program, "B4000.BAT")][:2]
        walk = ms(large_total / large_runs - small_total / small_runs) / (LARGE - SMALL)
        per_header[program] = walk * 1e3
        start[program] = ms(small_total / small_runs) - walk * (SMALL + 1)
    print()
    for program, us in per_header.items():
        print(f"{program:<12} {us:6.2f} us per header ({us * cycles / 1e3:5.0f} cycles), "
              f"start and end of a run {start[program]:.2f} ms")
    print(f"       KORVALT.COM / BAREHOP.COM per header: "
          f"{per_header['KORVALT.COM'] / per_header['BAREHOP.COM']:.2f}")
    ratio = per_header["KORVALT.COM"] / per_header["MINHOP.COM"]
    print(f"{'met   ' if ratio <= RATIO_LIMIT else 'MISSED'} KORVALT.COM / MINHOP.COM per header "
          f"<= {RATIO_LIMIT}: {ratio:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
