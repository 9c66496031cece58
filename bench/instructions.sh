#!/bin/bash
# Instruction counts under callgrind, which do not depend on the machine's load:
#   bench/instructions.sh [BUILD_DIR] [NAME...]   (BUILD_DIR defaults to build-bench)
# Per file: the codes and pixels, the instructions of the whole decode-only process
# (pictyr on the copy without its trailer) per code and per pixel, and those that max
# mode adds over decoding per character written. PICTYR=path times another binary.
# Run bench/compare.sh first: it writes the pictures.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
shift || true
bin="${PICTYR:-$build/pictyr}"
count="$build/bench/pictyr-countcodes"
files="$build/bench/files"
command -v valgrind > /dev/null || { echo "valgrind is needed" >&2; exit 1; }
[ -x "$count" ] || { echo "missing $count: build $build first" >&2; exit 1; }
if [ $# -gt 0 ]; then names=("$@"); else names=(photo-2048 photo-4096 flat-4096 photo-2048-deferred photo-2048-subblock1); fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Total instructions of one process, from callgrind's summary line.
ir() {
  valgrind --tool=callgrind --callgrind-out-file="$tmp/out" "$@" > /dev/null 2>&1
  awk '/^summary:/ { print $2 }' "$tmp/out"
}

printf '%-24s %10s %10s %14s %9s %9s %10s\n' file codes pixels decode-Ir Ir/code Ir/pixel max-Ir/char
for name in "${names[@]}"; do
  f="$files/$name.gif"
  [ -s "$f" ] || { echo "missing $f: run bench/compare.sh first" >&2; exit 1; }
  read -r codes pixels < <("$count" "$f")
  read -r w h < <(od -An -j6 -N4 -tu2 --endian=little "$f")
  dec=$(ir "$bin" "$files/$name.decode.gif")
  max=$(ir "$bin" "$f" M)
  # Max mode writes w characters and a line break for each of the h rows.
  awk -v n="$name" -v c="$codes" -v p="$pixels" -v d="$dec" -v m="$max" -v ch=$(( (w + 1) * h )) \
    'BEGIN { printf "%-24s %10d %10d %14d %9.1f %9.2f %10.2f\n", n, c, p, d, d / c, d / p, (m - d) / ch }'
done
