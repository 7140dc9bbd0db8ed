#!/usr/bin/env bash
# Builds the header scan's fuzz target with clang into build-fuzz (or the
# folder that KORVALT_FUZZ_BUILD names) and runs it for at least SECONDS
# seconds (60 when not given) on a copy of the seed corpus. An input that breaks a property, crashes, hangs or leaks is written
# to fuzz/regressions/, which an ordinary test replays; the script then exits
# non-zero. It removes nothing but the scratch copy of the corpus it made.
set -euo pipefail

seconds=${1:-60}
case "$seconds" in
  '' | *[!0-9]*) echo "usage: fuzz/run.sh SECONDS" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVALT_FUZZ_BUILD:-"$root/build-fuzz"}
regressions="$root/fuzz/regressions"
target="$build/fuzz/next_header_position_fuzz"

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVALT_FUZZ=ON -DKORVALT_TESTS=OFF -DKORVALT_BENCH=OFF >/dev/null
cmake --build "$build" --target next_header_position_fuzz -j "$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root"/fuzz/corpus/* "$work/"
mkdir -p "$regressions"
before=$(find "$regressions" -type f ! -name '.*' | wc -l)

status=0
"$target" "$work" \
  -max_total_time="$seconds" -max_len=84 -timeout=10 -rss_limit_mb=2048 \
  -dict="$root/fuzz/header_scan.dict" \
  -artifact_prefix="$regressions/" -print_final_stats=1 || status=$?

after=$(find "$regressions" -type f ! -name '.*' | wc -l)
if [ "$status" -ne 0 ] || [ "$after" -ne "$before" ]; then
  echo "fuzz: the header scan broke on an input; see fuzz/regressions/ (exit status $status)" >&2
  exit 1
fi
echo "fuzz: no failing input in ${seconds} s"
