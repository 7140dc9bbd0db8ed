#!/usr/bin/env python3
"""The walk benchmark, in one command.

Builds the tool, the batch generator and the bare walk (a release build with
the benchmarks), generates two batches in a scratch folder under /tmp
(200,000 articles of about 2.5 KB; 2,000 articles of about 500 KB), warms the
page cache, then runs each contender several times, interleaved, and prints
the medians side by side with their ratios, the time per pass of the walk and
the tool's peak memory on both batches:

  korvalt    the tool, standard input a pseudo-terminal, standard output a file
  bare walk  only the positioned reads and the header arithmetic
  grep       grep -c '^#! rnews ' on the batch (LC_ALL=C)

Every contender is started the same way (subprocess, no hook in the child),
so that the start of a process costs each the same, and its count is checked
against the number of articles. Peak memory is measured in separate, untimed
runs under GNU time (/usr/bin/time, the `time` package), whose %M is the
child's maximum resident set size; it is not taken from the timed runs, whose
figure would include this script's own memory, inherited by the child until
its exec.

  bench/run.py [--build-dir DIR] [--runs N] [--keep]
"""

import argparse
import os
import pty
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

BATCHES = [
    # name, articles, mean article bytes
    ("SMALL.BAT", 200_000, 2_500),
    ("LARGE.BAT", 2_000, 500_000),
]

# The targets, checked on the figures measured.
BARE_RATIO_LIMIT = 1.06      # korvalt / bare walk, on the 200,000-article batch (standard input a terminal)
GREP_RATIO_SMALL = 1.3       # grep / korvalt, on the 200,000-article batch
GREP_RATIO_LARGE = 100.0     # grep / korvalt, on the 2,000-article batch


def build(build_dir):
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                    "-DKORVALT_BENCH=ON", "-DKORVALT_TESTS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j", str(os.cpu_count() or 4), "--target",
                    "korvalt", "korvalt_bare_walk", "korvalt_make_batch"],
                   check=True, stdout=subprocess.DEVNULL)
    return {"korvalt": os.path.join(build_dir, "korvalt"),
            "korvalt_bare_walk": os.path.join(build_dir, "bench", "korvalt_bare_walk"),
            "korvalt_make_batch": os.path.join(build_dir, "bench", "korvalt_make_batch")}


GNU_TIME = "/usr/bin/time"


def timed(argv, cwd, stdin, stdout, env=None):
    """Runs argv; gives (wall seconds, exit status)."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, cwd=cwd, stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL, env=env)
    code = child.wait()
    return time.perf_counter() - start, code


def peak_memory(argv, cwd, stdin, env=None):
    """The peak resident KiB of argv under GNU time, or None without it."""
    if not os.access(GNU_TIME, os.X_OK):
        return None
    with tempfile.NamedTemporaryFile() as figure:
        subprocess.run([GNU_TIME, "-f", "%M", "-o", figure.name] + argv, cwd=cwd, stdin=stdin,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, check=True)
        return int(figure.read().split()[-1])


def korvalt_argv(binary, name):
    return [binary, name.lower()]


def run_korvalt(binary, folder, name, out_path, measure=timed):
    master, slave = pty.openpty()
    try:
        if measure is peak_memory:
            return peak_memory(korvalt_argv(binary, name), folder, slave)
        with open(out_path, "wb") as out:
            wall, code = timed(korvalt_argv(binary, name), folder, slave, out)
    finally:
        os.close(slave)
        os.close(master)
    with open(out_path, "rb") as out:
        text = out.read()
    if code != 0 or not text.startswith(b"\r\nAnzahl News:"):
        raise SystemExit(f"korvalt failed on {name}: exit {code}, output {text!r}")
    return wall, int(text.split(b":")[1].strip())


def run_counting(argv, folder, out_path, env=None):
    with open(out_path, "wb") as out:
        wall, code = timed(argv, folder, subprocess.DEVNULL, out, env=env)
    with open(out_path, "rb") as out:
        text = out.read()
    if code != 0:
        raise SystemExit(f"{argv[0]} failed: exit {code}, output {text!r}")
    return wall, int(text.strip())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder and its batches")
    args = parser.parse_args()

    tools = build(os.path.abspath(args.build_dir))
    grep = shutil.which("grep")
    grep_env = dict(os.environ, LC_ALL="C")
    folder = tempfile.mkdtemp(prefix="kvb", dir="/tmp")
    out_path = os.path.join(folder, "out")
    results = {}
    try:
        for name, articles, mean in BATCHES:
            path = os.path.join(folder, name)
            subprocess.run([tools["korvalt_make_batch"], path, str(articles), str(mean)], check=True)
            size = os.path.getsize(path)
            print(f"{name}: {articles} articles, {size / 1e6:.1f} MB", flush=True)

            contenders = {
                "korvalt": lambda n=name: run_korvalt(tools["korvalt"], folder, n, out_path),
                "bare walk": lambda p=path: run_counting([tools["korvalt_bare_walk"], p], folder, out_path),
                "grep": lambda p=path: run_counting([grep, "-c", "^#! rnews ", p], folder, out_path, grep_env),
            }
            # Warm the page cache: the whole batch once, then one untimed run each.
            subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)
            for run in contenders.values():
                run()
            samples = {label: [] for label in contenders}
            for _ in range(args.runs):
                for label, run in contenders.items():
                    wall, count = run()
                    if count != articles:
                        raise SystemExit(f"{label} counted {count} of {articles} articles in {name}")
                    samples[label].append(wall)
            memory = {
                "korvalt": run_korvalt(tools["korvalt"], folder, name, out_path, measure=peak_memory),
                "bare walk": peak_memory([tools["korvalt_bare_walk"], path], folder, subprocess.DEVNULL),
                "grep": peak_memory([grep, "-c", "^#! rnews ", path], folder, subprocess.DEVNULL, grep_env),
            }
            results[name] = (articles, samples, memory)
            os.remove(path)
    finally:
        if args.keep:
            print(f"scratch folder kept: {folder}")
        else:
            shutil.rmtree(folder, ignore_errors=True)

    report(results, args.runs)


def report(results, runs):
    print()
    print(f"medians of {runs} runs each, page cache warm")
    print(f"{'batch':<10} {'contender':<10} {'wall ms':>10} {'per pass ns':>12} {'x korvalt':>10} {'peak KiB':>9}")
    medians = {}
    for name, (articles, samples, memory) in results.items():
        passes = articles + 1
        base = statistics.median(samples["korvalt"])
        for label, points in samples.items():
            wall = statistics.median(points)
            rss = memory[label]
            medians[(name, label)] = (wall, rss)
            print(f"{name:<10} {label:<10} {wall * 1e3:>10.2f} {wall / passes * 1e9:>12.1f} "
                  f"{wall / base:>10.2f} {'n/a' if rss is None else rss:>9}")
    print()
    small, large = (b[0] for b in BATCHES)
    checks = [
        (f"korvalt / bare walk on {small} <= {BARE_RATIO_LIMIT}",
         medians[(small, "korvalt")][0] / medians[(small, "bare walk")][0], lambda r: r <= BARE_RATIO_LIMIT),
        (f"grep / korvalt on {small} >= {GREP_RATIO_SMALL}",
         medians[(small, "grep")][0] / medians[(small, "korvalt")][0], lambda r: r >= GREP_RATIO_SMALL),
        (f"grep / korvalt on {large} >= {GREP_RATIO_LARGE}",
         medians[(large, "grep")][0] / medians[(large, "korvalt")][0], lambda r: r >= GREP_RATIO_LARGE),
    ]
    for text, ratio, ok in checks:
        print(f"{'met   ' if ok(ratio) else 'MISSED'} {text}: {ratio:.3f}")
    rss_small = medians[(small, "korvalt")][1]
    rss_large = medians[(large, "korvalt")][1]
    if rss_small is None or rss_large is None:
        print(f"korvalt peak memory: not measured ({GNU_TIME} missing: install the time package)")
    else:
        print(f"korvalt peak memory: {rss_small} KiB on {small}, {rss_large} KiB on {large} "
              f"(difference {rss_large - rss_small:+d} KiB)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
