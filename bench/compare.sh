#!/bin/bash
# Whole-process comparison of pictyr with giflib on the benchmark pictures: median
# wall-clock times of RUNS runs (default 7) and peak resident sizes.
#   bench/compare.sh [BUILD_DIR] [NAME...]     (BUILD_DIR defaults to build-bench)
# Columns: giflib's DGifSlurp; stb_image from memory (when built); pictyr decoding alone
# (a copy of the file without its final ";" trailer is decoded and never shown); pictyr
# in max mode, whole process, output to /dev/null; the ratios of both to giflib;
# pictyr's decoding over the fastest peer (d/best); the instructions of the decode-only
# process per LZW code under callgrind (when valgrind is installed and INSTR is not 0),
# which do not depend on the machine's load; peak RSS and the store.
# Besides the generated pictures: NAME-giflib and NAME-magick, the photo-2048 picture
# packed again by giflib's encoder and by ImageMagick (when installed).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
shift || true
runs="${RUNS:-7}"
bin="${PICTYR:-$build/pictyr}"  # PICTYR=path compares another binary
timeit="$build/bench/pictyr-timeit"
makegifs="$build/bench/pictyr-makegifs"
giflib="$build/bench/pictyr-giflib"
count="$build/bench/pictyr-countcodes"
for tool in "$bin" "$timeit" "$makegifs" "$count"; do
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
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
# Instructions of the decode-only process per LZW code, from callgrind's summary.
ircode() {
  [ "$instr" = 1 ] || { printf -- "-"; return; }
  local out codes
  out="$(mktemp)"
  valgrind --tool=callgrind --callgrind-out-file="$out" "$bin" "$1" > /dev/null 2>&1
  read -r codes _ < <("$count" "$2")
  awk -v c="$codes" '/^summary:/ { printf "%.1f", $2 / c }' "$out"
  rm -f "$out"
}

echo "median of $runs runs (after one warm-up; the commands in turn), times in ms, sizes in MiB; $(nproc) cores"
printf '%-24s %6s %8s %8s %8s %6s %8s %6s %6s %8s | %7s %7s %7s %7s\n' file size giflib stb decode \
  ratio max ratio d/best Ir/code rss-gif rss-dec rss-max store
for name in "${names[@]}"; do
  f="$files/$name.gif"
  size=$(stat -c %s "$f")
  # Store: gd_Height rows of gd_Width + 1 bytes, from the screen descriptor.
  read -r w h < <(od -An -j6 -N4 -tu2 --endian=little "$f")
  store=$(( h * (w + 1) ))
  # The three commands take turns, so that a change in the machine's load falls on
  # all of them alike.
  # The peers present, then pictyr decoding and in max mode; stb_image refuses some
  # files (a table that stays full), and then has no time.
  g_ms="-"; g_rss=0; s_ms="-"
  cmds=()
  [ -n "$giflib" ] && cmds+=("$giflib" "$f" --)
  if [ -n "$stb" ] && "$stb" "$f" > /dev/null 2>&1; then cmds+=("$stb" "$f" --); else s_ms=""; fi
  cmds+=("$bin" "$files/$name.decode.gif" -- "$bin" "$f" M)
  {
    [ -z "$giflib" ] || read -r g_ms _ g_rss
    [ -z "$stb" ] || [ -z "$s_ms" ] || read -r s_ms _ _
    read -r d_ms _ d_rss
    read -r m_ms _ m_rss
  } < <("$timeit" "$runs" "${cmds[@]}")
  [ -n "$s_ms" ] || s_ms="-"
  best=$(awk -v a="$g_ms" -v b="$s_ms" 'BEGIN { if (a == "-") a = b; if (b != "-" && b < a) a = b; print a }')
  printf '%-24s %6s %8s %8s %8s %6s %8s %6s %6s %8s | %7s %7s %7s %7s\n' "$name" \
    "$(mib $((size / 1024)))" "$g_ms" "$s_ms" "$d_ms" "$(ratio "$d_ms" "$g_ms")" "$m_ms" \
    "$(ratio "$m_ms" "$g_ms")" "$(ratio "$d_ms" "$best")" \
    "$(ircode "$files/$name.decode.gif" "$f")" \
    "$(mib "$g_rss")" "$(mib "$d_rss")" "$(mib "$m_rss")" "$(mib $((store / 1024)))"
done
