#!/usr/bin/env bash
# The committed art is what tools/art makes: remake it into a temporary folder and compare.
set -euo pipefail
root=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
/usr/bin/python3 "$root/tools/art/make_art.py" "$out"
count=0
while IFS= read -r -d '' f; do
  cmp -- "$out/$f" "$root/assets/$f"
  count=$((count + 1))
done < <(cd "$out" && find . -type f -print0)
# 13 glyphs, the logo row, 4 images, 7 icons.
[ "$count" -eq 25 ] || { echo "made $count files, expected 25" >&2; exit 1; }
