#!/usr/bin/env bash
# The settings view in the real window (the shell's software renderer): the gear opens it, and the
# divider under its header is one pixel row of #262626 across the panel (points 10 to 409 of row 57
# in the 420-point window), with the panel's fill on the rows above and below it. Opening the view
# and closing it with Escape write nothing: settings.json keeps its bytes and its time.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"

folder="$XDG_CONFIG_HOME/orrisong-skiffdeck"
settings="$folder/settings.json"
mkdir -p "$folder"
printf '{"language": "en", "check_updates": false}' >"$settings"
touch -d '2001-01-01 00:00:00' "$settings"
stamp() { stat -c '%s %Y' "$settings"; }
before=$(stamp)

# row Y: the colours of the window's pixel row Y, points 0 to 419, one "RRGGBB" a line.
row() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
  ffmpeg -loglevel error -nostdin -f x11grab -video_size 420x1 -i "$DISPLAY+$X,$((Y + $1))" \
    -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null | od -An -v -tx1 -w3 | tr -d ' ' | tr a-f A-F
}
# painted Y COLOUR FIRST LAST: row Y shows COLOUR on points FIRST to LAST and nowhere else.
painted() {
  [ "$(row "$1" | awk -v c="$2" '$0 == c { if (!n++) first = NR - 1; last = NR - 1 } END { print first, last, n }')" \
    = "$3 $4 $(($4 - $3 + 1))" ]
}
# plain Y: row Y is the panel's fill from point 10 to 409.
plain() { [ "$(row "$1" | sed -n '11,410p' | sort -u)" = 1A1A1A ]; }

show_player
[ "$(value "$window" Width)" = 420 ] || fail "the window is $(value "$window" Width) wide, not 420"
xdotool mousemove --window "$window" 329 13
sleep 0.2
xdotool click 1
xdotool mousemove --window "$window" 5 150
wait_for 10 painted 57 262626 10 409 || fail "no divider on row 57: $(row 57 | sort | uniq -c | tr '\n' ' ')"
plain 56 || fail "row 56 is not the panel's: $(row 56 | sort | uniq -c | tr '\n' ' ')"
plain 58 || fail "row 58 is not the panel's: $(row 58 | sort | uniq -c | tr '\n' ' ')"

key Escape
closed() { ! painted 57 262626 10 409; }
wait_for 10 closed || fail "Escape did not close the settings view"
[ "$(stamp)" = "$before" ] || fail "opening and closing the view wrote settings.json: $(cat "$settings")"
echo "settings_view_window: ok"
