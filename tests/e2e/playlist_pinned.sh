#!/usr/bin/env bash
# The playlist window keeps the player's pin, under a real X server and window manager: a player
# started pinned with its playlist shown opens both windows above the others (_NET_WM_STATE_ABOVE);
# the playlist had been left at the normal level there, below the pinned player it belongs to. T
# unpins both and pins both again.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"
settings="${XDG_CONFIG_HOME:?}/orrisong-skiffdeck/settings.json"
mkdir -p "$(dirname "$settings")"
printf '{"check_updates": false, "show_playlist": true, "always_on_top": true}\n' >"$settings"

sox -n -r 48000 -b 16 -c 2 "$tmp/quiet.wav" trim 0 1
show_player "$tmp/quiet.wav"
wait_for 10 find_playlist || fail "no playlist window at start"

above() { xprop -id "$1" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE; }
states() { echo "player: $(xprop -id "$window" _NET_WM_STATE); playlist: $(xprop -id "$playlist" _NET_WM_STATE)"; }
pinned() { above "$window" && above "$playlist"; }
unpinned() { ! above "$window" && ! above "$playlist"; }

wait_for 10 pinned || fail "started pinned, the windows are not both above the others: $(states)"
key t
wait_for 10 unpinned || fail "T did not unpin both windows: $(states)"
key t
wait_for 10 pinned || fail "T did not pin both windows again: $(states)"
echo "playlist_pinned: ok"
