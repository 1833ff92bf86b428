#!/usr/bin/env bash
# The open playlist follows the player as it is widened and narrowed, under a real X server and window
# manager on a 1280 x 1024 screen: the player at (40, 60) is widened to 1100 points (no room beside it
# on either side, so the playlist goes under it), to 860 points (room on its left only) and narrowed
# back to 420 (the playlist returns to its right, 8 points away). Then the player at (200, 100),
# 800 points wide, changes only its height: with the playlist under it, A turns on the expanded mode
# at the saved 800 x 300, and the playlist moves down out of its way (it had stayed there, over the
# player's controls), then back up when A turns it off. After each step xwininfo must show the
# playlist wholly on the screen and clear of the player. Both windows' WM_NAME is a Latin-1 STRING,
# "Playlist · Orrisong Skiffdeck" with the middle dot as one byte.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"
settings="${XDG_CONFIG_HOME:?}/orrisong-skiffdeck/settings.json"
mkdir -p "$(dirname "$settings")"
printf '{"check_updates": false, "show_playlist": false, "expanded_size": [800, 300]}\n' >"$settings"

sox -n -r 48000 -b 16 -c 2 "$tmp/quiet.wav" trim 0 1
show_player "$tmp/quiet.wav"
screen_w=$(xwininfo -root | awk '/Width:/ { print $2 }')
screen_h=$(xwininfo -root | awk '/Height:/ { print $2 }')

xdotool windowmove --sync "$window" 40 60
key l
wait_for 10 find_playlist || fail "no playlist window after L"

# "x y w h" of a window's outer rectangle.
geometry() {
  echo "$(value "$1" "Absolute upper-left X") $(value "$1" "Absolute upper-left Y") $(value "$1" Width) $(value "$1" Height)"
}
# The playlist lies on the screen, clear of the player, at ($1, $2) when given.
placed() {
  local px py pw ph lx ly lw lh
  read -r px py pw ph < <(geometry "$window")
  read -r lx ly lw lh < <(geometry "$playlist")
  [ "$pw" -eq "$1" ] || return 1
  [ "$lx" -ge 0 ] && [ "$ly" -ge 0 ] && [ $((lx + lw)) -le "$screen_w" ] && [ $((ly + lh)) -le "$screen_h" ] || return 1
  [ "$lx" -ge $((px + pw)) ] || [ $((lx + lw)) -le "$px" ] || [ "$ly" -ge $((py + ph)) ] || [ $((ly + lh)) -le "$py" ] ||
    return 1
  [ -z "${2:-}" ] || { [ "$lx" -eq "$2" ] && [ "$ly" -eq "$3" ]; }
}
where() { echo "player $(geometry "$window"), playlist $(geometry "$playlist")"; }
height=$(value "$window" Height)

wait_for 10 placed 420 468 60 || fail "the playlist did not open beside the player: $(where)"
widen() {
  xdotool windowsize "$window" "$1" "$height"
  wait_for 10 placed "$@" || fail "widened to $1: $(where)"
}
widen 1100
read -r _ ly _ _ < <(geometry "$playlist")
[ "$ly" -ge $((60 + height)) ] || fail "with no room beside the player the playlist is not under it: $(where)"
xdotool windowmove --sync "$window" 400 60
widen 860
read -r lx _ lw _ < <(geometry "$playlist")
[ $((lx + lw)) -le 400 ] || fail "with room on the left only the playlist is not there: $(where)"
xdotool windowmove --sync "$window" 40 60
widen 420 468 60

# The top-right corner stays where it was while the height changes.
xdotool windowmove --sync "$window" 200 100
widen 800 940 262
key a
tall() { [ "$(value "$window" Height)" -eq 300 ] && placed 800 940 408; }
wait_for 10 tall || fail "expanded to 800 x 300 with the playlist under it: $(where)"
key a
short() { [ "$(value "$window" Height)" -eq "$height" ] && placed 800 940 262; }
wait_for 10 short || fail "compact again with the playlist under it: $(where)"

# WM_NAME as ICCCM's STRING, in Latin-1.
for id in "$window" "$playlist"; do
  xprop -id "$id" WM_NAME | grep -q '^WM_NAME(STRING) = ' || fail "WM_NAME: $(xprop -id "$id" WM_NAME)"
done
title=$(LC_ALL=C xprop -id "$playlist" -notype WM_NAME)
[ "$title" = 'WM_NAME = "Playlist \267 Orrisong Skiffdeck"' ] || fail "the playlist's WM_NAME: $title"
echo "playlist_follow: ok"
