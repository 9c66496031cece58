#!/bin/bash
# Whole-process comparison of pictyr with the tree before a change and with giflib and
# stb_image on the benchmark pictures: median wall-clock times of RUNS rounds (default
# 7) in which all the commands run, in a shuffled order each round, and peak sizes.
#   bench/compare.sh [BUILD_DIR] [NAME...]     (BUILD_DIR defaults to build-bench)
#   BEFORE=old/pictyr bench/compare.sh ...     the same, with another pictyr beside it
# Time ratios come first: with BEFORE, pictyr's over the other binary's, decoding alone
# (a copy of the file without its final ";" trailer is decoded and never shown) and in
# max mode (output to /dev/null); then pictyr's decoding and max mode over giflib's
# DGifSlurp, and decoding over the fastest peer (d/best). Then the median times, the
# instructions of the decode-only process per LZW code under callgrind (when valgrind
# is installed and INSTR is not 0), which do not depend on the machine's load but do
# not predict its time either, the minor page faults of decoding, peak RSS and the
# store. Besides the generated pictures: NAME-giflib and NAME-magick, the photo-2048
# picture packed again by giflib's encoder and by ImageMagick (when installed).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
shift || true
runs="${RUNS:-7}"
bin="${PICTYR:-$build/pictyr}"  # PICTYR=path times another binary as the new one
before="${BEFORE:-}"
timeit="$build/bench/pictyr-timeit"
makegifs="$build/bench/pictyr-makegifs"
giflib="$build/bench/pictyr-giflib"
count="$build/bench/pictyr-countcodes"
for tool in "$bin" "$timeit" "$makegifs" "$count" ${before:+"$before"}; do
  [ -x "$tool" ] || { echo "missing $tool: build $build first (Release)" >&2; exit 1; }
done
[ -x "$giflib" ] || { echo "note: $giflib missing (no giflib): its columns are empty" >&2; giflib=""; }
stb="$build/bench/pictyr-stb"
[ -x "$stb" ] || { echo "note: $stb missing (no stb_image): its column is empty" >&2; stb=""; }

files="$build/bench/files"
mkdir -p "$files"
if [ $# -gt 0 ]; then
  names=("$@")
else
  mapfile -t names < <("$makegifs" --list | cut -f1)
  [ -n "$giflib" ] && names+=(photo-2048-giflib)
  command -v convert > /dev/null && names+=(photo-2048-magick)
fi
instr=0
[ "${INSTR:-1}" != 0 ] && command -v valgrind > /dev/null && instr=1
for name in "${names[@]}"; do
  if [ ! -s "$files/$name.gif" ]; then
    case "$name" in
      *-giflib) base="${name%-giflib}"; make=("$giflib" --encode "$files/$base.gif" "$files/$name.gif") ;;
      *-magick) base="${name%-magick}"; make=(convert "$files/$base.gif" "GIF87:$files/$name.gif") ;;
      *) base=""; make=("$makegifs" "$files" "$name") ;;
    esac
    [ -z "$base" ] || [ -s "$files/$base.gif" ] || "$makegifs" "$files" "$base" > /dev/null
    "${make[@]}" > /dev/null
  fi
  # The copy without the trailer byte (the file must end in ";").
  if [ ! -s "$files/$name.decode.gif" ]; then
    [ "$(tail -c 1 "$files/$name.gif" | od -An -tx1 | tr -d ' ')" = 3b ] ||
      { echo "$name.gif does not end with a trailer" >&2; exit 1; }
    head -c -1 "$files/$name.gif" > "$files/$name.decode.gif"
  fi
done

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else printf "-" }'; }
# Instructions of a binary's decode-only process per LZW code, from callgrind's summary.
ircode() {
  [ "$instr" = 1 ] || { printf -- "-"; return; }
  local out codes
  out="$(mktemp)"
  valgrind --tool=callgrind --callgrind-out-file="$out" "$1" "$2" > /dev/null 2>&1
  read -r codes _ < <("$count" "$3")
  awk -v c="$codes" '/^summary:/ { printf "%.1f", $2 / c }' "$out"
  rm -f "$out"
}

echo "median of $runs rounds (after one warm-up; the commands in a shuffled order each round), times in ms, sizes in MiB; $(nproc) cores"
[ -z "$before" ] || echo "before: $before"
fmt='%-24s'
cols=(file)
if [ -n "$before" ]; then fmt+=' %7s %7s'; cols+=(dec/bef max/bef); fi
fmt+=' %6s %6s %6s |'
cols+=(dec/gif max/gif d/best)
if [ -n "$before" ]; then fmt+=' %8s %8s'; cols+=(dec-bef max-bef); fi
fmt+=' %8s %8s %8s %8s |'
cols+=(decode max giflib stb)
if [ -n "$before" ]; then fmt+=' %7s'; cols+=(Ir-bef); fi
fmt+=' %7s |'
cols+=(Ir/code)
if [ -n "$before" ]; then fmt+=' %7s'; cols+=(flt-bef); fi
fmt+=' %7s %6s | %7s %7s %7s %7s\n'
cols+=(faults size rss-gif rss-dec rss-max store)
# shellcheck disable=SC2059
printf "$fmt" "${cols[@]}"
for name in "${names[@]}"; do
  f="$files/$name.gif"
  dec="$files/$name.decode.gif"
  size=$(stat -c %s "$f")
  # Store: gd_Height rows of gd_Width + 1 bytes, from the screen descriptor.
  read -r w h < <(od -An -j6 -N4 -tu2 --endian=little "$f")
  store=$(( h * (w + 1) ))
  # The peers present, pictyr decoding and in max mode, and the same for the binary
  # before; stb_image refuses some files (a table that stays full), and then has no time.
  g_ms="-"; g_rss=0; s_ms="-"; b_ms="-"; bm_ms="-"; b_flt="-"
  cmds=()
  [ -n "$giflib" ] && cmds+=("$giflib" "$f" --)
  if [ -n "$stb" ] && "$stb" "$f" > /dev/null 2>&1; then cmds+=("$stb" "$f" --); else s_ms=""; fi
  [ -z "$before" ] || cmds+=("$before" "$dec" -- "$before" "$f" M --)
  cmds+=("$bin" "$dec" -- "$bin" "$f" M)
  {
    [ -z "$giflib" ] || read -r g_ms _ g_rss _
    [ -z "$stb" ] || [ -z "$s_ms" ] || read -r s_ms _ _ _
    [ -z "$before" ] || { read -r b_ms _ _ b_flt; read -r bm_ms _ _ _; }
    read -r d_ms _ d_rss d_flt
    read -r m_ms _ m_rss _
  } < <("$timeit" "$runs" "${cmds[@]}")
  [ -n "$s_ms" ] || s_ms="-"
  best=$(awk -v a="$g_ms" -v b="$s_ms" 'BEGIN { if (a == "-") a = b; if (b != "-" && b < a) a = b; print a }')
  row=("$name")
  [ -z "$before" ] || row+=("$(ratio "$d_ms" "$b_ms")" "$(ratio "$m_ms" "$bm_ms")")
  row+=("$(ratio "$d_ms" "$g_ms")" "$(ratio "$m_ms" "$g_ms")" "$(ratio "$d_ms" "$best")")
  [ -z "$before" ] || row+=("$b_ms" "$bm_ms")
  row+=("$d_ms" "$m_ms" "$g_ms" "$s_ms")
  [ -z "$before" ] || row+=("$(ircode "$before" "$dec" "$f")")
  row+=("$(ircode "$bin" "$dec" "$f")")
  [ -z "$before" ] || row+=("$b_flt")
  row+=("$d_flt" "$(mib $((size / 1024)))" "$(mib "$g_rss")" "$(mib "$d_rss")" "$(mib "$m_rss")"
    "$(mib $((store / 1024)))")
  # shellcheck disable=SC2059
  printf "$fmt" "${row[@]}"
done
