#!/usr/bin/env bash
# A folder whose links lead back up the tree (to itself, to its parents, twenty of them) gives each
# of its fifty tracks once: the player lists every folder once, plays the first track, and its
# peak memory stays within a few megabytes of the same player given the same folder without the
# links (measured in the same run). Such a folder once gave 376,832 rows, 228 MB and 11.5 s of
# processor time.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"

sox -n -r 48000 -b 16 -c 2 "$tmp/tone.wav" synth 0.2 sine 440 vol 0.5
for root in "$tmp/plain" "$tmp/loops"; do
  mkdir -p "$root/a/b/c"
  levels=("$root" "$root/a" "$root/a/b" "$root/a/b/c")
  for i in $(seq 0 49); do ln "$tmp/tone.wav" "${levels[$((i % 4))]}/t$i.wav"; done
done
root="$tmp/loops"
levels=("$root" "$root/a" "$root/a/b" "$root/a/b/c")
for i in $(seq 0 19); do
  if [ $((i % 2)) = 0 ]; then ln -s . "${levels[$((i % 4))]}/loop$i"; else ln -s "$root" "${levels[$((i % 4))]}/loop$i"; fi
done
ln -s .. "$root/a/up"

# measure NAME ARG: starts the player on ARG and sets peak to its peak resident memory (kB) once
# the scan of ARG has been applied; the player is left running.
measure() {
  SPDLOG_LEVEL="info,orrisong_skiffdeck::library=debug" "$player" "$2" >"$tmp/$1.log" 2>&1 &
  pid=$!
  wait_for 60 grep -qs "window ready" "$tmp/$1.log" || fail "$1: no \"window ready\""
  wait_for 60 grep -qs "folder walked\|audio engine started" "$tmp/$1.log" || fail "$1: nothing was scanned"
  sleep 2  # the scan's rows reach the queue over a few frames
  peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
}
measure plain "$tmp/plain"
plain=$peak
stop_player
measure loops "$root"
loops=$peak
stop_player
echo "folder_loops: peak memory with the plain folder ${plain} kB, with the looping one ${loops} kB"
[ "$loops" -le $((plain + 16384)) ] || fail "the looping folder took $((loops - plain)) kB more"
grep -q "folder walked path=$root folders=4 tracks=50" "$tmp/loops.log" ||
  fail "the walk: $(grep "folder walked" "$tmp/loops.log" || echo none)"
echo "folder_loops: ok"
