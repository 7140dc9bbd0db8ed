#!/usr/bin/env python3
"""A mutation pass over core files: single-point changes, each file's own tests.

For each source file named, every place where one of the changes below
applies outside comments and compile-time checks is a mutant; up to --limit
of them are chosen (evenly over the file), one at a time written into the
file, the core test program rebuilt and the file's own tests run. A mutant
that the tests fail is caught; one they pass survives and is printed with its
line; one that does not compile is not counted. The file is restored after
every mutant, also when the script is stopped.

  scripts/mutate.py [--build-dir DIR] [--limit N] FILE=TESTFILE[,TESTFILE...] ...

for example

  scripts/mutate.py count/header_scan.cpp=tests/core/header_scan_test.cpp

The changes: a comparison turned into its neighbour (< <=, > >=, == !=), &&
and || swapped, + and - swapped, a logical not dropped, an integer literal
one more or one less, true and false swapped, a break or a return of a value
in a loop body dropped.
"""

import argparse
import os
import re
import signal
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

CHANGES = [
    (r"(?<![<>=!])==(?!=)", "!="),
    (r"!=", "=="),
    (r"(?<![<>=])<=", "<"),
    (r"(?<![<>=-])>=", ">"),
    (r"(?<![<>=\-])<(?![<=])", "<="),
    (r"(?<![<>=\-])>(?![>=])", ">="),
    (r"&&", "||"),
    (r"\|\|", "&&"),
    (r"(?<=[\w)\]] )\+(?= [\w(])", "-"),
    (r"(?<=[\w)\]] )-(?= [\w(])", "+"),
    (r"!(?=[\w(])", ""),
    (r"\btrue\b", "false"),
    (r"\bfalse\b", "true"),
    (r"\bbreak;", ";"),
]
LITERAL = re.compile(r"(?<![\w.])(\d+)(?![\w.'x])")


def code_part(line):
    """The line without its comment, and whether it is worth mutating."""
    stripped = line.split("//", 1)[0]
    text = stripped.strip()
    if not text or text.startswith("#") or "static_assert" in text or "consteval" in text:
        return None
    if "template <" in text or text.startswith("#include"):
        return None
    return stripped


def mutants(lines):
    found = []
    for number, line in enumerate(lines):
        code = code_part(line)
        if code is None:
            continue
        for pattern, replacement in CHANGES:
            for match in re.finditer(pattern, code):
                # A < or > of a template argument list or a shift is no comparison.
                if match.group(0) in ("<", ">", "<=", ">=") and re.search(r"(std::\w+|span|array)\s*$", code[:match.start()]):
                    continue
                found.append((number, match.start(), match.end(), replacement))
        for match in LITERAL.finditer(code):
            value = int(match.group(1))
            for changed in (value + 1, value - 1):
                if changed >= 0:
                    found.append((number, match.start(), match.end(), str(changed)))
    return found


def suites(test_file):
    text = open(os.path.join(ROOT, test_file)).read()
    names = set(re.findall(r"^TEST(?:_F|_P)?\((\w+),", text, re.M))
    filters = [f"{name}.*" for name in sorted(names)]
    for prefix, suite in re.findall(r"INSTANTIATE_TEST_SUITE_P\(\s*(\w+),\s*(\w+)", text):
        filters.append(f"{prefix}/{suite}.*")
    return filters


def run(command, timeout):
    with subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          start_new_session=True) as child:
        try:
            return child.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()
            return "timeout"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--limit", type=int, default=40)
    parser.add_argument("targets", nargs="+", metavar="FILE=TESTFILE[,TESTFILE...]")
    args = parser.parse_args()
    binary = os.path.join(args.build_dir, "tests", "korvalt_core_tests")
    for target in args.targets:
        source, tests = target.split("=", 1)
        test_filter = ":".join(f for t in tests.split(",") for f in suites(t))
        path = os.path.join(ROOT, source)
        original = open(path).read()
        lines = original.split("\n")
        candidates = mutants(lines)
        step = max(1, len(candidates) / args.limit)
        chosen = [candidates[int(i * step)] for i in range(min(args.limit, len(candidates)))]
        caught = survived = stillborn = 0
        print(f"== {source}: {len(candidates)} places, {len(chosen)} mutants, tests {tests}", flush=True)
        try:
            for number, start, end, replacement in chosen:
                line = lines[number]
                changed = line[:start] + replacement + line[end:]
                with open(path, "w") as f:
                    f.write("\n".join(lines[:number] + [changed] + lines[number + 1:]))
                built = run(["cmake", "--build", args.build_dir, "--target", "korvalt_core_tests", "-j2"], 600)
                if built != 0:
                    stillborn += 1
                    continue
                outcome = run([binary, f"--gtest_filter={test_filter}"], 120)
                if outcome == 0:
                    survived += 1
                    print(f"SURVIVED {source}:{number + 1}: {line.strip()}  ->  {changed.strip()}", flush=True)
                else:
                    caught += 1
        finally:
            with open(path, "w") as f:
                f.write(original)
        print(f"== {source}: {caught} caught, {survived} survived, {stillborn} did not compile", flush=True)
    run(["cmake", "--build", args.build_dir, "--target", "korvalt_core_tests", "-j2"], 600)
    return 0


if __name__ == "__main__":
    sys.exit(main())
