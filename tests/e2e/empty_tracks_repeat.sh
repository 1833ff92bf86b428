#!/usr/bin/env bash
# Tracks without a sound (WAV files of their 44-byte header alone) on repeat do not spin: with
# repeat "all" over three of them, and with repeat "one" over one, the player goes round once,
# stops, says why, and then uses next to no processor time.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"

folder="$XDG_CONFIG_HOME/orrisong-skiffdeck"
mkdir -p "$folder"
for n in 1 2 3; do
  sox -n -r 48000 -c 2 -b 16 "$tmp/empty$n.wav" trim 0 0
  [ "$(size "$tmp/empty$n.wav")" = 44 ] || fail "the fixture is not a bare header"
done

# Processor time of the player (user and system, in clock ticks) so far.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }

# check REPEAT WHY FILES...: the player on FILES with that repeat mode stops after one round with
# WHY in its status, then stays idle.
check() {
  local repeat=$1 why=$2; shift 2
  printf '{"check_updates": false, "repeat": "%s"}' "$repeat" >"$folder/settings.json"
  "$player" "$@" >"$tmp/$repeat.log" 2>&1 &
  pid=$!
  wait_for 60 grep -qs "nothing to play: a whole cycle of the queue failed or had no sound" "$tmp/$repeat.log" ||
    fail "repeat $repeat: the player did not stop going round"
  wait_for 30 grep -qs "window ready" "$tmp/$repeat.log" || fail "repeat $repeat: no window"
  grep -q "tracks=$#" "$tmp/$repeat.log" || fail "repeat $repeat: not stopped after one round"
  # Idle from then on: at most a quarter of a core over two seconds (a spinning player took 88 %).
  sleep 1
  local before after
  before=$(cpu_ticks)
  sleep 2
  after=$(cpu_ticks)
  [ $((after - before)) -le 50 ] || fail "repeat $repeat: $((after - before)) ticks of processor time in 2 s"
  [ "$(grep -c "nothing to play" "$tmp/$repeat.log")" = 1 ] || fail "repeat $repeat: went round again"
  find_window || fail "repeat $repeat: no player window"
  echo "empty_tracks_repeat: repeat $repeat stopped ($why), $((after - before)) ticks in 2 s"
  stop_player
}
check all "no track has any sound" "$tmp/empty1.wav" "$tmp/empty2.wav" "$tmp/empty3.wav"
check one "the track has no sound" "$tmp/empty1.wav"
echo "empty_tracks_repeat: ok"
