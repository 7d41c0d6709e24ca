#!/usr/bin/env bash
# The launcher program under Wine, driven as a user would from the X side (xdotool) on an X server
# of its own with a window manager (openbox). Run inside tests/support/with-display.
#   launcher_window.sh CASE WINE PROGRAM [DPI [ARGUMENTS...]]
# CASE: title-strip  the strip moves the window by the pointer's travel, a control does not, the
#                    minimise control minimises and the close control ends the program; the
#                    window's icons are the program's icon resource;
#       (with DPI, in a Wine prefix of its own whose screen is set to that DPI: the window is as
#       many pixels larger and the pointer's positions are scaled alike)
#       typing       typed text (non-ASCII too) reaches the focused field, and Control is the
#                    shortcut modifier: Ctrl+A, Ctrl+C, Ctrl+X, Ctrl+V, then Ctrl+Q quits;
#       run          runs PROGRAM with the ARGUMENTS in the prefix, with its exit status.
set -uo pipefail
case=$1 wine=$2 program=$3 dpi=${4:-96}
shift $(($# < 4 ? $# : 4))
fail() { echo "FAIL: $*" >&2; exit 1; }
# Polls a command for up to $1 seconds.
wait_for() {
  local limit=$1; shift
  for _ in $(seq $((limit * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}

# A logical position in the window's pixels.
px() { echo $(($1 * dpi / 96)); }
# A Wine prefix of the tests' own, not the shared one: Wine's services (its desktop, the bridge of
# the Windows clipboard to the X selections) run on the display they first started on, and other
# tests use the Windows clipboard; another DPI is a prefix's setting as well. Made once, beside
# the shared one; one test at a time.
own_prefix=$WINEPREFIX-window
[ "$dpi" -eq 96 ] || own_prefix=$WINEPREFIX-dpi$dpi
export WINEPREFIX=$own_prefix
exec 9>"$WINEPREFIX.lock"
flock 9
if [ ! -f "$WINEPREFIX/.made" ]; then
  "$wine" wineboot -i </dev/null >/dev/null 2>&1
  if [ "$dpi" -ne 96 ]; then
    "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f </dev/null >/dev/null 2>&1
  fi
  wineserver -w
  if [ "$dpi" -ne 96 ]; then
    grep -q "\"LogPixels\"=dword:$(printf '%08x' "$dpi")" "$WINEPREFIX/user.reg" || fail "the prefix's DPI was not set"
  fi
  touch "$WINEPREFIX/.made"
fi
# Its services start here, on this display, with their output going nowhere; they end with the
# test (and any a killed run left go first).
wineserver -k 2>/dev/null; wineserver -w
"$wine" cmd /c exit </dev/null >/dev/null 2>&1

if [ "$case" = run ]; then
  "$wine" "$program" "$@"
  status=$?
  wineserver -k; wineserver -w
  exit $status
fi

openbox --sm-disable >/dev/null 2>&1 &
wm=$!
pid=
trap 'kill $pid $wm 2>/dev/null; wait $pid $wm 2>/dev/null; wineserver -k; wineserver -w' EXIT
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_for 30 wm_ready || fail "openbox did not take the display"

# Characters that are on no key of the server's map get keys of their own before Wine reads the
# map: xdotool's own remapping while typing races with Wine's reading of the new map and loses
# characters at a typing speed that is no problem on Linux.
typed='Ada Später 漢字€'
[ "$case" = typing ] && { /usr/bin/python3 "$(dirname "$0")/map_keys.py" "$typed" || fail "no keys for [$typed]"; }

"$wine" "$program" </dev/null >/dev/null 2>&1 &
pid=$!
window=
find_window() { window=$(xdotool search --onlyvisible --name '^Vorn$' 2>/dev/null | head -n 1); [ -n "$window" ]; }
wait_for 60 find_window || fail "no window titled Vorn"
position() { xwininfo -id "$window" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 } END { print x, y }'; }
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$window" ]; }
wait_for 20 active || fail "the window did not get the focus"
sleep 0.5  # the first frames after the focus

case $case in
title-strip)
  read -r width height < <(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
  echo "window $width x $height at $dpi DPI"
  [ "$width" -eq "$(px 960)" ] && [ "$height" -eq "$(px 600)" ] || fail "the window is not $(px 960) x $(px 600)"
  import -window "$window" "launcher-window-${dpi}dpi.png"  # kept to look at
  read -r x0 y0 < <(position)
  # Over the card's wordmark: the strip is the top 36 pixels whatever the screen shows.
  xdotool mousemove --window "$window" --sync "$(px 300)" "$(px 18)" mousedown 1
  sleep 0.2
  xdotool mousemove_relative --sync 100 50
  sleep 0.2
  xdotool mousemove_relative --sync 10 5
  sleep 0.2
  xdotool mouseup 1
  moved() { read -r x y < <(position); [ "$x" != "$x0" ] || [ "$y" != "$y0" ]; }
  wait_for 10 moved || fail "the strip did not move the window"
  sleep 0.3
  read -r x1 y1 < <(position)
  echo "moved from $x0,$y0 to $x1,$y1"
  [ $((x1 - x0)) -eq 110 ] && [ $((y1 - y0)) -eq 55 ] || fail "moved by $((x1 - x0)),$((y1 - y0)), not 110,55"

  # A press on the minimise control dragged off and released elsewhere: no move, no action.
  xdotool mousemove --window "$window" --sync "$(px 891)" "$(px 18)" mousedown 1
  sleep 0.2
  xdotool mousemove_relative --sync -- -200 60
  sleep 0.2
  xdotool mouseup 1
  sleep 1
  [ "$(position)" = "$x1 $y1" ] || fail "a press on a control moved the window to $(position)"
  xwininfo -id "$window" | grep -q 'IsViewable' || fail "a press dragged off the control minimised"

  # A right-button press on the strip does nothing.
  xdotool mousemove --window "$window" --sync "$(px 300)" "$(px 18)" mousedown 3
  xdotool mousemove_relative --sync 50 50 mouseup 3
  sleep 1
  [ "$(position)" = "$x1 $y1" ] || fail "a right-button drag moved the window"

  # The minimise control (its centre at 891,18), after the move: no release was left pending.
  xdotool mousemove --window "$window" --sync "$(px 891)" "$(px 18)" click 1
  iconic() { xprop -id "$window" WM_STATE | grep -q 'Iconic'; }
  wait_for 10 iconic || fail "the minimise control did not minimise"
  kill -0 $pid 2>/dev/null || fail "minimising ended the program"
  echo "minimised"
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  normal() { xprop -id "$window" WM_STATE | grep -q 'Normal'; }
  wait_for 10 normal || fail "the window did not come back"
  wait_for 10 active || fail "the window did not get the focus back"
  sleep 0.5
  # Its icons as the X side shows them: the program's icon resource at the sizes the system asks
  # for at this DPI, each exactly the image of that size (not the emblem the launcher hands the
  # kit as pixels, nor one image scaled).
  icons=$(/usr/bin/python3 "$(dirname "$0")/x_icons.py" "$window" "$(dirname "$0")/../../../assets/linux/icons")
  echo "icons:" $icons
  [ "$(echo $icons)" = "$(px 32)x$(px 32) 0 $(px 16)x$(px 16) 0" ] || fail "the window's icons are not the program's"
  # The close control (937,18) ends the program, with status 0.
  xdotool mousemove --window "$window" --sync "$(px 937)" "$(px 18)" click 1
  ended() { ! kill -0 $pid 2>/dev/null; }
  wait_for 20 ended || fail "the close control did not end the program"
  wait $pid; status=$?
  pid=
  [ $status -eq 0 ] || fail "the program ended with status $status"
  echo "closed"
  ;;
typing)
  # The user name field has the focus on the sign-in card.
  clipboard() { xclip -o -selection clipboard 2>/dev/null; }
  copied() { [ "$(clipboard)" = "$1" ]; }
  xdotool type --delay 60 "$typed"
  sleep 0.5
  xdotool key ctrl+a ctrl+c
  wait_for 10 copied "$typed" || fail "copied [$(clipboard)], typed [$typed]"
  echo "typed and copied: $(clipboard)"
  # Ctrl+X empties the field (a second copy then has nothing to copy); Ctrl+V twice doubles it.
  xdotool key ctrl+x
  sleep 0.3
  echo -n "other" | xclip -i -selection clipboard
  wait_for 10 copied other || fail "the clipboard was not set"
  xdotool key ctrl+a ctrl+c
  sleep 1
  copied other || fail "Ctrl+X left [$(clipboard)] in the field"
  printf '%s' "$typed" | xclip -i -selection clipboard
  wait_for 10 copied "$typed" || fail "the clipboard was not set"
  xdotool key ctrl+v ctrl+v
  sleep 0.3
  xdotool key ctrl+a ctrl+c
  wait_for 10 copied "$typed$typed" || fail "after two pastes the field holds [$(clipboard)]"
  echo "cut and pasted twice: $(clipboard)"
  # Without Control the same keys are text; alt+q and a plain q do not quit.
  xdotool key ctrl+a BackSpace
  xdotool type --delay 60 'aq'
  xdotool key alt+q
  xdotool key ctrl+a ctrl+c
  wait_for 10 copied aq || fail "plain a and q typed [$(clipboard)]"
  kill -0 $pid 2>/dev/null || fail "the program ended without Ctrl+Q"
  xdotool key ctrl+q
  ended() { ! kill -0 $pid 2>/dev/null; }
  wait_for 20 ended || fail "Ctrl+Q did not end the program"
  wait $pid; status=$?
  pid=
  [ $status -eq 0 ] || fail "the program ended with status $status"
  echo "Ctrl+Q quit"
  ;;
*) fail "unknown case $case" ;;
esac
