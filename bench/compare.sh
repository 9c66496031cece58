#!/bin/bash
# Whole-process comparison of pictyr with giflib on the benchmark pictures: median
# wall-clock times of RUNS runs (default 7) and peak resident sizes.
#   bench/compare.sh [BUILD_DIR] [NAME...]     (BUILD_DIR defaults to build-bench)
# Columns: giflib's DGifSlurp; pictyr decoding alone (a copy of the file without its
# final ";" trailer is decoded and never shown); pictyr in max mode, whole process,
# output to /dev/null; the ratios of both to giflib; peak RSS and the picture store.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
shift || true
runs="${RUNS:-7}"
bin="$build/pictyr"
timeit="$build/bench/pictyr-timeit"
makegifs="$build/bench/pictyr-makegifs"
giflib="$build/bench/pictyr-giflib"
for tool in "$bin" "$timeit" "$makegifs"; do
  [ -x "$tool" ] || { echo "missing $tool: build $build first (Release)" >&2; exit 1; }
done
[ -x "$giflib" ] || { echo "note: $giflib missing (no giflib): its columns are empty" >&2; giflib=""; }

files="$build/bench/files"
mkdir -p "$files"
if [ $# -gt 0 ]; then names=("$@"); else mapfile -t names < <("$makegifs" --list | cut -f1); fi
for name in "${names[@]}"; do
  [ -s "$files/$name.gif" ] || "$makegifs" "$files" "$name" > /dev/null
  # The copy without the trailer byte (the file must end in ";").
  if [ ! -s "$files/$name.decode.gif" ]; then
    [ "$(tail -c 1 "$files/$name.gif" | od -An -tx1 | tr -d ' ')" = 3b ] ||
      { echo "$name.gif does not end with a trailer" >&2; exit 1; }
    head -c -1 "$files/$name.gif" > "$files/$name.decode.gif"
  fi
done

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

echo "median of $runs runs (after one warm-up; the three commands in turn), times in ms, sizes in MiB; $(nproc) cores"
printf '%-24s %6s %8s %8s %6s %8s %6s | %7s %7s %7s %7s\n' file size giflib decode ratio max ratio \
  rss-gif rss-dec rss-max store
for name in "${names[@]}"; do
  f="$files/$name.gif"
  size=$(stat -c %s "$f")
  # Store: gd_Height rows of gd_Width + 1 bytes, from the screen descriptor.
  read -r w h < <(od -An -j6 -N4 -tu2 --endian=little "$f")
  store=$(( h * (w + 1) ))
  # The three commands take turns, so that a change in the machine's load falls on
  # all of them alike.
  g_ms="-"; g_rss=0
  if [ -n "$giflib" ]; then
    { read -r g_ms _ g_rss; read -r d_ms _ d_rss; read -r m_ms _ m_rss; } < <(
      "$timeit" "$runs" "$giflib" "$f" -- "$bin" "$files/$name.decode.gif" -- "$bin" "$f" M)
  else
    { read -r d_ms _ d_rss; read -r m_ms _ m_rss; } < <(
      "$timeit" "$runs" "$bin" "$files/$name.decode.gif" -- "$bin" "$f" M)
  fi
  printf '%-24s %6s %8s %8s %6s %8s %6s | %7s %7s %7s %7s\n' "$name" \
    "$(mib $((size / 1024)))" "$g_ms" "$d_ms" "$(ratio "$d_ms" "$g_ms")" "$m_ms" "$(ratio "$m_ms" "$g_ms")" \
    "$(mib "$g_rss")" "$(mib "$d_rss")" "$(mib "$m_rss")" "$(mib $((store / 1024)))"
done
