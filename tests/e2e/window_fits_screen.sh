#!/usr/bin/env bash
# Saved window sizes larger than the screen (the settings allow 8192 × 8192 for the player and
# 4096 × 4096 for the playlist): the player and its playlist are drawn and shown no larger than the
# screen's usable area (_NET_WORKAREA, the screen less the window manager's tray), each inside it,
# and the sizes saved stay as they were, for a larger screen to show again. A size the user gives the
# window is saved as ever.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"

folder="$XDG_CONFIG_HOME/orrisong-skiffdeck"
settings="$folder/settings.json"
mkdir -p "$folder"
read -r area_x area_y area_w area_h < <(xprop -root _NET_WORKAREA | awk -F'[=,]' '{ print $2, $3, $4, $5 }')
[ "${area_h:-0}" -gt 0 ] || fail "no work area on the root window"

# inside ID: window ID lies within the work area.
inside() {
  local x y w h
  x=$(value "$1" "Absolute upper-left X"); y=$(value "$1" "Absolute upper-left Y")
  w=$(value "$1" Width); h=$(value "$1" Height)
  [ "$x" -ge "$area_x" ] && [ "$y" -ge "$area_y" ] &&
    [ $((x + w)) -le $((area_x + area_w)) ] && [ $((y + h)) -le $((area_y + area_h)) ]
}
geometry() { echo "$(value "$1" Width)x$(value "$1" Height)+$(value "$1" "Absolute upper-left X")+$(value "$1" "Absolute upper-left Y")"; }
saved() { /usr/bin/python3 -c 'import json, sys; s = json.load(open(sys.argv[1])); print(*s[sys.argv[2]])' "$settings" "$1"; }
# close: ends the player as a termination signal does, with its exit save.
close() {
  kill "$pid"
  local status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq 0 ] || fail "the player ended with status $status"
}

printf '{"expanded": true, "expanded_size": [8192, 8192], "show_playlist": true, "playlist_size": [4096, 4096],
  "check_updates": false, "language": "en"}\n' >"$settings"
SPDLOG_LEVEL="info,skiffdeck_shell=debug" show_player
wait_for 60 find_playlist || fail "no playlist window"
wait_for 10 grep -q "second window shown" "$tmp/out.log" || fail "the playlist's first frame was not logged"

# The first frames were drawn at a size that fits, not cut by the window manager afterwards.
for line in "first frame shown" "second window shown"; do
  read -r w h < <(grep "$line" "$tmp/out.log" | sed -E 's/.*width=([0-9]+).*height=([0-9]+).*/\1 \2/')
  [ "${w:-0}" -gt 0 ] && [ "$w" -le "$area_w" ] && [ "$h" -le "$area_h" ] ||
    fail "$line at ${w:-?} x ${h:-?} on a work area of $area_w x $area_h"
done
wait_for 10 inside "$window" || fail "the player at $(geometry "$window") is not inside the work area"
wait_for 10 inside "$playlist" || fail "the playlist at $(geometry "$playlist") is not inside the work area"

close
[ "$(saved expanded_size)" = "8192.0 8192.0" ] || fail "expanded_size saved as $(saved expanded_size)"
[ "$(saved playlist_size)" = "4096.0 4096.0" ] || fail "playlist_size saved as $(saved playlist_size)"

# A size the user gives the cut window is the one saved (the playlist, which would lie over it, is
# not shown).
printf '{"expanded": true, "expanded_size": [8192, 8192], "check_updates": false, "language": "en"}\n' >"$settings"
show_player
width=$(value "$window" Width)
drag_corner "$window" -200 -200 || fail "a drag from the corner did not resize the player: $(geometry "$window")"
shrunk() { [ "$(value "$window" Width)" -lt "$width" ]; }
wait_for 10 shrunk || fail "the player did not shrink: $(geometry "$window")"
read -r w h < <(echo "$(value "$window" Width) $(value "$window" Height)")
close
[ "$(saved expanded_size)" = "$w.0 $h.0" ] || fail "expanded_size saved as $(saved expanded_size), not $w x $h"
echo "window_fits_screen: ok"
