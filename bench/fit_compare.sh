#!/bin/bash
# pictyr-fit against the terminal picture viewers that are installed (jp2a, chafa, timg,
# img2txt of caca-utils), each printing a picture for an 80x24 terminal: time and peak
# resident size side by side, from one run of pictyr-timeit (a warm-up, then RUNS rounds in
# which the commands run in turn; medians). pictyr-fit's figure includes the pictyr it runs.
# A peer that cannot read a picture's format (it fails, or prints nothing) is left out of
# that picture's rows.
# Usage: bench/fit_compare.sh BUILD [PICTURE...]      (a Release build: see README.md)
# Needs python3-pil for the pictures; RUNS (default 11) sets the rounds.
set -euo pipefail
build=$(cd "${1:?usage: bench/fit_compare.sh BUILD [PICTURE...]}" && pwd)
shift
here=$(cd "$(dirname "$0")" && pwd)
runs=${RUNS:-11}
timeit=$build/bench/pictyr-timeit
[ -x "$timeit" ] || { echo "fit_compare: build $timeit first"; exit 1; }
files=$build/bench/fit-files
python=
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c 'import PIL' 2> /dev/null; then
    python=$candidate
    break
  fi
done
[ -n "$python" ] || { echo "fit_compare: no python3 with Pillow (Debian package python3-pil)"; exit 1; }
"$python" "$here/fit_pictures.py" "$files"
# The phone's and the web's formats, made from the 4000x3000 photo by Debian's encoders
# (libheif-examples, libavif-bin) at their default qualities, where they are installed.
photo=$files/photo-4000x3000.jpg
if command -v heif-enc > /dev/null && [ ! -e "$files/photo-4000x3000.heic" ]; then
  heif-enc "$photo" -o "$files/photo-4000x3000.heic" > /dev/null
fi
if command -v avifenc > /dev/null && [ ! -e "$files/photo-4000x3000.avif" ]; then
  avifenc "$photo" "$files/photo-4000x3000.avif" > /dev/null
fi
prefix=$(mktemp -d "${TMPDIR:-/tmp}/fit-compare.XXXXXX")
trap 'rm -rf -- "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > /dev/null
fit=$prefix/bin/pictyr-fit

pictures=("$@")
if [ ${#pictures[@]} -eq 0 ]; then
  pictures=(photo-4000x3000.jpg photo-1000x1000.png photo-4000x3000.tif photo-1000x750.gif
    photo-4000x3000.webp photo-12000x9000.jpg huge-50000x50000.png)
  for made in photo-4000x3000.heic photo-4000x3000.avif; do
    [ -e "$files/$made" ] && pictures+=("$made")
  done
fi
# True when the command, run once, succeeds and prints something.
reads() {
  "$@" > "$prefix/peer-output" 2> /dev/null && [ -s "$prefix/peer-output" ]
}
printf '%-22s %-28s %10s %10s %10s\n' picture command median_ms min_ms peak_MiB
for picture in "${pictures[@]}"; do
  file=$files/$picture
  names=("pictyr-fit -p" "pictyr-fit (pipe mode)")
  commands=("$fit" -p -s 80x24 "$file" -- "$fit" -s 80x24 "$file")
  # Each peer as a user would ask it for 80x24 characters; not on the huge picture, which
  # pictyr-fit refuses and which they would decode to gigabytes. jp2a reads neither HEIC
  # nor AVIF; chafa, timg and img2txt read both.
  case $picture in
    huge-*) peers=0 ;;
    *) peers=1 ;;
  esac
  if [ $peers = 1 ] && command -v jp2a > /dev/null && reads jp2a --width=79 --height=23 "$file"; then
    names+=(jp2a); commands+=(-- jp2a --width=79 --height=23 "$file")
  fi
  if [ $peers = 1 ] && command -v chafa > /dev/null && reads chafa -s 80x24 "$file"; then
    names+=(chafa); commands+=(-- chafa -s 80x24 "$file")
  fi
  if [ $peers = 1 ] && command -v timg > /dev/null && reads timg -g80x24 "$file"; then
    names+=(timg); commands+=(-- timg -g80x24 "$file")
  fi
  if [ $peers = 1 ] && command -v img2txt > /dev/null && reads img2txt -W 79 -H 23 "$file"; then
    names+=(img2txt); commands+=(-- img2txt -W 79 -H 23 "$file")
  fi
  i=0
  while read -r median min peak _; do
    printf '%-22s %-28s %10s %10s %10.1f\n' "$picture" "${names[$i]}" "$median" "$min" \
      "$(awk -v kib="$peak" 'BEGIN { print kib / 1024 }')"
    i=$((i + 1))
  done < <("$timeit" "$runs" "${commands[@]}" 2> >(grep -v '^pictyr-fit: ' >&2))
done
