#!/usr/bin/env bash
# A folder R holding a/b/c/x.wav (440 Hz) three levels down, c's sub-folder d with y.wav (660 Hz),
# and a link R/L to a/b/c: d lies one level below the link, so the walk reaches it there although
# the real path stops at c. Opened as a folder, the player walks five folders, finds both tracks
# (DEBUG "folder walked ... tracks=2", x.wav once) and plays them in path order: R/L/d/y.wav, then
# R/a/b/c/x.wav, heard on the null sink's monitor. The walk once listed c only under its real
# path and left y.wav out.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"
pactl info >/dev/null 2>&1 || fail "no sound server"

root="$tmp/R"
mkdir -p "$root/a/b/c/d"
sox -n -r 48000 -b 16 -c 2 "$root/a/b/c/x.wav" synth 1 sine 440 vol 0.5
sox -n -r 48000 -b 16 -c 2 "$root/a/b/c/d/y.wav" synth 1 sine 660 vol 0.5
ln -s a/b/c "$root/L"

start_recording "$tmp/rec.raw" || fail "no recording"
SPDLOG_LEVEL="info,orrisong_skiffdeck::library=debug" "$player" "$root" >"$tmp/out.log" 2>&1 &
pid=$!
wait_for 60 grep -qs "folder walked" "$tmp/out.log" || fail "nothing was scanned"
grep -q "folder walked path=$root folders=5 tracks=2" "$tmp/out.log" ||
  fail "the walk: $(grep "folder walked" "$tmp/out.log")"

heard() {
  local f
  f=$(tones | awk '$1 != 0 && $2 >= 200 { if ($1 != last) printf "%s ", $1; last = $1 }')
  [ "$f" = "$1" ]
}
wait_for 60 heard "660 440 " || fail "not both tracks in path order: $(tones | tr '\n' ';')"
stop_recording
echo "folder_link_levels: ok"
