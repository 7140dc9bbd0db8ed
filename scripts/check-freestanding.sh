#!/usr/bin/env bash
# Compiles every source file of the counting and run-time core as a
# freestanding 16-bit build: no host library, no exceptions, no run-time type
# information. The host platform layer (posix_*), main and the tests are not
# part of the core and are left out.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
shopt -s nullglob
for src in count/*.cpp runtime/*.cpp; do
  case "$(basename "$src")" in posix_*) continue ;; esac
  if g++ -std=c++20 -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -nostdlib \
      -Wall -Wextra -Werror -I . -c "$src" -o "$out/$(basename "$src").o"; then
    echo "freestanding ok: $src"
  else
    echo "freestanding FAILED: $src"
    status=1
  fi
done
exit $status
