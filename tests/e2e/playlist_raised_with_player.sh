#!/usr/bin/env bash
# The playlist belongs to the player and stays above it: a hand-off that brings the player forward
# over a window that covers both brings the playlist along, and the player has the focus. Under a
# window manager that does not raise a window's transients with it (openbox, which replaces jwm
# here before the player starts), the playlist used to stay behind the covering window.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"
command -v openbox >/dev/null || fail "openbox is not installed (scripts/install-deps.sh installs it)"
command -v xmessage >/dev/null || fail "xmessage is not installed (x11-utils)"

openbox --replace >"$tmp/openbox.log" 2>&1 &
pids+=($!)
wm_name() {
  local check
  check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*# //p')
  [ -n "$check" ] && xprop -id "$check" _NET_WM_NAME 2>/dev/null | grep -q '"Openbox"'
}
wait_for 20 wm_name || fail "openbox did not take over"

# The playlist shown from the start, as the settings of a user who keeps it open have it.
mkdir -p "$XDG_CONFIG_HOME/orrisong-skiffdeck"
echo '{"show_playlist": true}' >"$XDG_CONFIG_HOME/orrisong-skiffdeck/settings.json"
sox -n -r 48000 -b 16 -c 2 "$tmp/quiet.wav" trim 0 30
show_player "$tmp/quiet.wav"
wait_for 10 find_playlist || fail "no playlist window"
# The player's window by its exact title: xdotool's name search also matches the playlist (its icon
# name is the player's title), and which of the two comes first varies.
player_window() {
  local w
  for w in $(xdotool search --pid "$pid" --name 'Orrisong Skiffdeck' 2>/dev/null); do
    xprop -id "$w" WM_NAME 2>/dev/null | grep -qx 'WM_NAME(STRING) = "Orrisong Skiffdeck"' && window=$w && return 0
  done
  return 1
}
wait_for 10 player_window || fail "no player window titled \"Orrisong Skiffdeck\""
[ "$window" != "$playlist" ] || fail "the player and its playlist are one window"

# The windows from bottom to top, as the window manager stacks them.
stacking() { xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,/ /g'; }
# Whether window $1 is stacked above window $2.
above() {
  local order w
  order=$(for w in $(stacking); do printf ' %d ' "$w"; done)
  local a=$(($1)) b=$(($2))
  [[ "$order" == *" $b "*" $a "* ]]
}

xmessage -geometry 3000x3000+0+0 "covers the player and its playlist" 2>"$tmp/xmessage.log" &
pids+=($!)
cover_window() {
  local w
  cover=
  for w in $(stacking); do xprop -id "$w" WM_CLASS 2>/dev/null | grep -q '"Xmessage"' && cover=$w; done
  [ -n "$cover" ]
}
wait_for 10 cover_window || fail "no covering window"
covers() { above "$cover" "$window" && above "$cover" "$playlist"; }
wait_for 10 covers || fail "the covering window is not above both (player $window, playlist $playlist, cover $cover): $(stacking)"

hands_over handoff "$tmp/quiet.wav"
both_above() { above "$window" "$cover" && above "$playlist" "$cover"; }
wait_for 10 both_above ||
  fail "after the hand-off (player $window, playlist $playlist, cover $cover, bottom to top): $(stacking)"
active() {
  local id
  id=$(xprop -root _NET_ACTIVE_WINDOW | sed -n 's/.*# \(0x[0-9a-f]*\).*/\1/p')
  [ -n "$id" ] && [ "$((id))" -eq "$((window))" ]
}
wait_for 10 active || fail "the player ($window) does not have the focus: $(xprop -root _NET_ACTIVE_WINDOW)"
echo "playlist_raised_with_player: both windows above the cover, the player focused"
