#!/usr/bin/env bash
# Dragging the player window by its title bar under a real window manager: the point of the bar that
# the pointer took stays under the pointer all the way, as in a window with a native frame. The window
# manager moves the window from the point it is handed, so that point must be where the button went
# down, not where the pointer had got to once the drag was told apart from a click (several points
# on, more on a slow machine).
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"

settings_dir="$XDG_CONFIG_HOME/orrisong-skiffdeck"
mkdir -p "$settings_dir"
printf '{"check_updates": false, "language": "en"}\n' >"$settings_dir/settings.json"
show_player

xdotool windowmove --sync "$window" 100 100
at() { [ "$(value "$window" "Absolute upper-left X")" = "$1" ] && [ "$(value "$window" "Absolute upper-left Y")" = "$2" ]; }
wait_for 5 at 100 100 || fail "the window is not at 100,100"

# Pressed on the bar's empty middle (nothing loaded: no subtitle there), then moved 200, 150 points
# in steps of 10, 7.5: the window ends 200, 150 further on.
xdotool mousemove 300 113 mousedown 1
for step in $(seq 1 20); do
  xdotool mousemove $((300 + step * 10)) $((113 + step * 15 / 2))
  sleep 0.05
done
moved() { [ "$(value "$window" "Absolute upper-left X")" != 100 ]; }
wait_for 5 moved || { xdotool mouseup 1; fail "the drag did not move the window"; }
# The window manager follows the pointer's motion: a last nudge to and fro once it has taken over,
# and the button is let go once the window has caught up with the pointer.
xdotool mousemove 501 263; sleep 0.1; xdotool mousemove 500 263
caught_up=yes
wait_for 5 at 300 250 || caught_up=no
xdotool mouseup 1
[ "$caught_up" = yes ] ||
  fail "the window stands at $(value "$window" "Absolute upper-left X"),$(value "$window" "Absolute upper-left Y"), not 300,250"
sleep 0.3
at 300 250 || fail "the window moved on after the release"
echo "player_title_drag: ok"
