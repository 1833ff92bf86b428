#!/usr/bin/env bash
# The sound server dies 4.5 s into a track whose tone changes every second (330, 440, 550, 660, 770,
# 880, 990, 1100 Hz) and comes back: the player keeps running with the track loaded, shows what
# happened, and once the server is back goes on by itself from where it was: the first tone recorded
# after the restart is the one that sounded when the server died, with what was left of it.
#
# Where the server died is read from the recording made until then (a loaded machine kills it later
# than 4.5 s). The restarted server answers at first only on a socket of the test's own, so that the
# recording of what follows runs before the player can find the server again.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh); it
# kills that PulseAudio and starts one like it, which it ends at exit.
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"
pactl info >/dev/null 2>&1 || fail "no sound server"
server=$(cat "$PULSE_RUNTIME_PATH/pid" 2>/dev/null) || fail "no pid file of the private sound server"
kill -0 "$server" || fail "the private sound server is not running"

tone_steps "$tmp/steps.flac"

start_recording "$tmp/before.raw" || fail "no recording"
# The capture comes while the server is away (it is started again only after it).
SKIFFDECK_CAPTURE_DIR="$tmp/capture" SKIFFDECK_CAPTURE_AFTER_MS=7000 SPDLOG_LEVEL="info,orrisong_skiffdeck::app=debug" \
  "$player" "$tmp/steps.flac" >"$tmp/out.log" 2>&1 &
pid=$!

# Whether recording $1 runs $2 tenths of a second past its first sound (a frame above 1 % of full
# scale).
past_first_sound() {
  local first
  first=$(od -An -v -f -w8 "$1" 2>/dev/null |
    awk '{ v = $1 < 0 ? -$1 : $1; if (v > 0.01) { print (NR - 1) * 8; exit } }')
  [ -n "$first" ] && [ "$(size "$1")" -ge $((first + 48000 * 8 * $2 / 10)) ]
}
# 4.5 s after the first sound in the recording, the server dies.
wait_for 60 past_first_sound "$tmp/before.raw" 45 || fail "no sound, or the recording stopped growing"
kill -KILL "$server"
wait "$recorder" 2>/dev/null || true
recorder=

wait_for 30 grep -q 'output stream lost' "$tmp/out.log" || fail "the lost server was not noticed"
kill -0 "$pid" || fail "the player ended with the server"
wait_for 60 grep -q 'capture written' "$tmp/out.log" || fail "no capture while the server was away"

# The server comes back, as the test services started it, but answering on $tmp/rec.sock alone: the
# recording starts there, and only then does the server take the usual socket, where the player looks.
pulseaudio --daemonize=no --exit-idle-time=-1 -n --disable-shm=yes \
  --load="module-null-sink sink_name=$SKIFFDECK_TEST_SINK rate=48000 format=float32le channels=2 norewinds=1" \
  --load="module-native-protocol-unix socket=$tmp/rec.sock" >"$tmp/pulseaudio.log" 2>&1 &
pids+=($!)
wait_for 30 env PULSE_SERVER="unix:$tmp/rec.sock" pactl info >/dev/null 2>&1 ||
  fail "the sound server did not come back"
PULSE_SERVER="unix:$tmp/rec.sock" start_recording "$tmp/rec.raw" || fail "no recording after the restart"
PULSE_SERVER="unix:$tmp/rec.sock" pactl load-module module-native-protocol-unix >/dev/null ||
  fail "the sound server did not take its usual socket"

# The player goes on by itself: 2 s of sound after the first.
wait_for 60 past_first_sound "$tmp/rec.raw" 20 || fail "the player did not go on after the server came back"
stop_recording

# Positions in the track in ms, from a run of tone F (Hz) of length L (ms): the tone of second
# F / 110 - 3 sounded L ms when the server died; after the restart, L ms of it were left.
before=$(tones "$tmp/before.raw")
heard=$(tones)
died_at=$(awk '$1 != 0 && $2 >= 50 { at = ($1 / 110 - 3) * 1000 + $2 } END { print at + 0 }' <<<"$before")
went_on_at=$(awk '$1 != 0 && $2 >= 50 { print ($1 / 110 - 3) * 1000 + 1000 - $2; exit }' <<<"$heard")
[ -n "$went_on_at" ] && [ "$died_at" -gt 0 ] &&
  [ "$went_on_at" -ge $((died_at - 400)) ] && [ "$went_on_at" -le $((died_at + 400)) ] ||
  fail "the server died ${died_at} ms into the track, the player went on at ${went_on_at:-?} ms (tones before: $(tr '\n' ';' <<<"$before") after: $(tr '\n' ';' <<<"$heard"))"
echo "player_server_lost: died at $died_at ms, went on at $went_on_at ms; tones after the restart (frequency, ms): $(tr '\n' ';' <<<"$heard")"
cp "$tmp/capture/player.png" "${KEEP_CAPTURE:-/dev/null}" 2>/dev/null || true
stop_player
echo "player_server_lost: ok"
