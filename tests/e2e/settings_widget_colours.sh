#!/usr/bin/env bash
# The settings view's built-in widgets show the theme's colours for each state, read from the screen
# under the pointer that xdotool moves and presses: the language box idle (#262626 with a #3A3A3A
# border), hovered (#333333, #4A4A4A), pressed (#059669, #10B981) and open (#262626, #3A3A3A, its
# arrow's square included); an entry of the open list hovered (#333333, #4A4A4A) and pressed
# (#059669, #10B981).
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"

folder="$XDG_CONFIG_HOME/orrisong-skiffdeck"
mkdir -p "$folder"
printf '{"language": "en", "check_updates": false}' >"$folder/settings.json"

# The shell logs each wait for input (settle_after): a pointer event has been dealt with, and the
# frame after it drawn, once the loop waits again.
export SPDLOG_LEVEL="info,skiffdeck_shell=trace"
pointer() {
  settle_after xdotool "$@"
  sleep 0.2
}

show_player
wait_for 10 grep -q "waiting for input" "$tmp/out.log" || fail "the player never waits for input"
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" = 420 ] || fail "the window is $WIDTH points wide, not 420"

# pixels X,Y...: the colours of those points of the window, as RRGGBB, one a line.
pixels() {
  ffmpeg -loglevel error -nostdin -y -f x11grab -draw_mouse 0 -video_size "${WIDTH}x${HEIGHT}" -i "$DISPLAY+$X,$Y" -frames:v 1 \
    -f rawvideo -pix_fmt rgb24 "$tmp/shot.rgb" || fail "no screen grab"
  /usr/bin/python3 - "$tmp/shot.rgb" "$WIDTH" "$@" <<'PY'
import sys
data, width = open(sys.argv[1], 'rb').read(), int(sys.argv[2])
for point in sys.argv[3:]:
    x, y = map(int, point.split(','))
    i = (y * width + x) * 3
    print('%02X%02X%02X' % tuple(data[i:i + 3]))
PY
}
# expect WHAT FILL BORDER [SQUARE]: the box's fill right of its text, its top border and, when
# given, its arrow's square below the arrow; or an entry's.
expect() {
  local what=$1 found
  shift
  found=$(pixels "${points[@]}" | tr '\n' ' ')
  [ "$found" = "$* " ] || fail "$what: expected $*, found $found"
}

# The gear opens the view; its language box lies at 186..376 by 32..53, 4 + 22 + 8 points left of
# the right edge of the header, under the 26-point title bar.
pointer mousemove $((X + 329)) $((Y + 13)) click 1
points=(300,42 300,32 358,49)
pointer mousemove $((X + 120)) $((Y + 120))
expect "idle box" 262626 3A3A3A 262626
pointer mousemove $((X + 300)) $((Y + 42))
expect "hovered box" 333333 4A4A4A 333333
pointer mousedown 1
expect "pressed box" 059669 10B981 059669
pointer mouseup 1
expect "open box" 262626 3A3A3A 262626
# English, the list's second entry, lit over 75..92.
points=(300,83 300,75)
pointer mousemove $((X + 300)) $((Y + 83))
expect "hovered entry" 333333 4A4A4A
pointer mousedown 1
expect "pressed entry" 059669 10B981
pointer mouseup 1
echo "settings_widget_colours: ok"
