#!/usr/bin/env bash
# Builds the portable core (the files listed in cmake/core_sources.cmake) as
# the MS-DOS program builds it: freestanding 16-bit code for the i386, no host
# library, no exceptions, no run-time type information, no position-independent
# code. The objects are linked into one relocatable object, which must need
# nothing from outside the project but the few memory helpers that a platform
# provides, and whose disassembly must hold no floating-point instruction
# (x87 or SSE): the core computes every number with integers only.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# What a platform provides to the core; anything else left undefined fails.
allowed_undefined="memcpy memmove memset memcmp"

mapfile -t sources < <(sed -n 's#.*CMAKE_CURRENT_LIST_DIR}/\.\./\([^ )]*\.cpp\).*#\1#p' cmake/core_sources.cmake)
[ "${#sources[@]}" -gt 0 ] || { echo "freestanding FAILED: no core sources found"; exit 1; }

status=0
objects=()
for src in "${sources[@]}"; do
  obj="$out/$(echo "$src" | tr / _).o"
  if g++ -std=c++20 -m16 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti -nostdlib \
      -fno-pie -fno-pic -fno-asynchronous-unwind-tables -fno-threadsafe-statics \
      -Wall -Wextra -Wconversion -Wsign-conversion -Wshadow -Wpedantic -Werror \
      -I . -c "$src" -o "$obj"; then
    echo "freestanding ok: $src"
    objects+=("$obj")
  else
    echo "freestanding FAILED: $src"
    status=1
  fi
done
[ $status -eq 0 ] || exit $status

ld -m elf_i386 -r -o "$out/core.o" "${objects[@]}"

# The sizes count against the MS-DOS program's 64 KiB of code, data and
# stack; text includes the read-only data.
echo "sizes of the 16-bit objects in bytes:"
size "${objects[@]}" "$out/core.o" | sed "s#$out/##"

undefined=$(nm -u "$out/core.o" | awk '{print $2}' | sort -u)
for symbol in $undefined; do
  case " $allowed_undefined " in
    *" $symbol "*) echo "undefined, provided by the platform: $symbol" ;;
    *) echo "freestanding FAILED: the core needs $symbol from outside the project"; status=1 ;;
  esac
done

# x87 instructions all begin with f (fld, fstp, fmul, fnstcw, ...); SSE ones
# use the xmm registers. objdump disassembles the 16-bit code as such.
fp=$(objdump -d -M i8086 "$out/core.o" \
  | awk -F'\t' 'NF >= 3 { split($3, w, " "); if (w[1] ~ /^f/ || $3 ~ /%xmm/) print }')
if [ -n "$fp" ]; then
  echo "freestanding FAILED: floating-point instructions in the core:"
  echo "$fp" | head -20
  status=1
else
  echo "no floating-point instruction in the core"
fi
exit $status
