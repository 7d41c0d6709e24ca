#!/usr/bin/env bash
# The launcher program under Wine on an X server of its own: its window ("Vorn") is mapped, which
# the kit does only after a first complete frame, and what is on the screen there is drawn, not
# blank. Run inside tests/support/with-display.
#   program_first_frame.sh WINE PROGRAM SHOT.png
set -uo pipefail
wine=$1 program=$2 shot=$3
"$wine" "$program" </dev/null >/dev/null 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null' EXIT
window=
for _ in $(seq 240); do
  window=$(xdotool search --onlyvisible --name '^Vorn$' 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  kill -0 $pid 2>/dev/null || { echo "the program ended before its window showed" >&2; exit 1; }
  sleep 0.25
done
[ -n "$window" ] || { echo "no window titled Vorn within 60 s" >&2; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "window $WIDTH x $HEIGHT at $X,$Y"
[ "$WIDTH" -eq 960 ] && [ "$HEIGHT" -eq 600 ] || { echo "window is not 960 x 600" >&2; exit 1; }
sleep 1
import -window root "$shot"
# Distinct colours in the window's area: a blank or single-colour window has one or two.
colours=$(convert "$shot" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" -format '%k' info:)
echo "$colours colours in the window"
[ "$colours" -gt 100 ] || { echo "the window looks blank" >&2; exit 1; }
