#!/usr/bin/env bash
# The screen shrinks under the player and its playlist (RandR, as when a monitor is turned off or
# unplugged), on a 1280 x 1024 screen whose window manager leaves its windows where they were:
#   - the player at (360, 100) stays, and its playlist, in the strip that went away on its right, is
#     placed again on the 800 x 600 screen, on the player's left;
#   - the player at (840, 820), wholly in the strip that goes away, comes back into the usable area
#     (_NET_WORKAREA), moved no further than it must, and its playlist with it, clear of it.
# Both windows keep answering: L hides the playlist and shows it again, on the screen.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"
command -v xrandr >/dev/null || fail "xrandr is not installed (scripts/install-deps.sh installs it)"
settings="${XDG_CONFIG_HOME:?}/orrisong-skiffdeck/settings.json"
mkdir -p "$(dirname "$settings")"
printf '{"check_updates": false, "show_playlist": true, "language": "en"}\n' >"$settings"

sox -n -r 48000 -b 16 -c 2 "$tmp/quiet.wav" trim 0 1
show_player "$tmp/quiet.wav"
wait_for 10 find_playlist || fail "no playlist window"

geometry() {
  echo "$(value "$1" "Absolute upper-left X") $(value "$1" "Absolute upper-left Y") $(value "$1" Width) $(value "$1" Height)"
}
where() { echo "player $(geometry "$window"), playlist $(geometry "$playlist"), work area $(xprop -root _NET_WORKAREA)"; }
# at ID X Y: window ID's top-left is at (X, Y).
at() {
  local x y _
  read -r x y _ _ < <(geometry "$1")
  [ "$x" -eq "$2" ] && [ "$y" -eq "$3" ]
}
# shown: both windows lie inside the work area, the playlist clear of the player.
shown() {
  local ax ay aw ah px py pw ph lx ly lw lh
  read -r ax ay aw ah < <(xprop -root _NET_WORKAREA | awk -F'[=,]' '{ print $2, $3, $4, $5 }')
  read -r px py pw ph < <(geometry "$window")
  read -r lx ly lw lh < <(geometry "$playlist")
  for r in "$px $py $pw $ph" "$lx $ly $lw $lh"; do
    set -- $r
    [ "$1" -ge "$ax" ] && [ "$2" -ge "$ay" ] && [ $(($1 + $3)) -le $((ax + aw)) ] && [ $(($2 + $4)) -le $((ay + ah)) ] ||
      return 1
  done
  [ "$lx" -ge $((px + pw)) ] || [ $((lx + lw)) -le "$px" ] || [ "$ly" -ge $((py + ph)) ] || [ $((ly + lh)) -le "$py" ]
}
# screen W H: the screen becomes W x H, and the window manager has laid its work area out on it. Xvfb
# turns its one output off for a screen smaller than the output's mode, which xrandr reports as an
# error after it has made the screen that size.
screen() {
  xrandr --fb "$1x$2" >/dev/null 2>&1 || true
  resized() { xprop -root _NET_WORKAREA | grep -q "= 0, 0, $1, "; }
  wait_for 10 resized "$1" || fail "the screen did not become $1 x $2: $(xwininfo -root | grep -E 'Width|Height' | tr -s ' \n' ' ')"
}

# The playlist in the strip that goes away, the player not.
xdotool windowmove --sync "$window" 360 100
wait_for 10 at "$playlist" 788 100 || fail "the playlist is not beside the player: $(where)"
screen 800 600
wait_for 10 at "$playlist" 12 100 || fail "the playlist was not placed again on the player's left: $(where)"
at "$window" 360 100 || fail "the player, on the smaller screen, moved: $(where)"
shown || fail "the windows are not on the smaller screen: $(where)"

# Both windows in the strip that goes away.
screen 1280 1024
xdotool windowmove --sync "$window" 840 820
moved_away() { at "$window" 840 820 && shown; }
wait_for 10 moved_away || fail "the player and its playlist are not at the bottom right: $(where)"
screen 800 600
wait_for 10 at "$window" 380 421 || fail "the player did not come back onto the smaller screen: $(where)"
wait_for 10 shown || fail "the playlist did not come back with the player: $(where)"

# Both still take keys.
key l
hidden() { ! find_playlist; }
wait_for 10 hidden || fail "L did not hide the playlist: $(where)"
key l
wait_for 10 find_playlist || fail "L did not show the playlist again"
wait_for 10 shown || fail "the playlist shown again is not on the screen: $(where)"
echo "windows_screen_shrinks: ok"
