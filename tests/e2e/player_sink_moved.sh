#!/usr/bin/env bash
# The sound server moves the player's stream to another sink while it plays (a user picking another
# output, or a device that comes and goes): the sound goes on there whole and at its pitch, and the
# player's clock follows the sink it plays on now.
#   1. 2.5 s into a track whose tone changes every second (330, 440, ... 1100 Hz) the stream moves to
#      a sink running at 44.1 kHz (the test sink runs at 48 kHz). The two sinks' recordings, one
#      after the other, hold each tone of the track once, for its second, at its frequency: the move
#      costs at most one short gap, and the stream keeps the rate it was opened with.
#   2. 1.5 s in, the stream moves to a sink that is suspended; a second later Right seeks 5 s on from
#      the position the player holds, and a second after that the sink resumes. The sound goes on 5 s
#      after where it stopped. A clock that ran on over all the server held when the stream moved
#      would land up to half a second further.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh), to
# which it adds the second sink.
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"
pactl info >/dev/null 2>&1 || fail "no sound server"
trap 'pactl suspend-sink other_sink 0 2>/dev/null; end_processes "$other_recorder"; player_cleanup' EXIT
other_recorder=
pactl load-module module-null-sink sink_name=other_sink rate=44100 channels=2 format=float32le norewinds=1 >/dev/null ||
  fail "cannot load a second sink"

tone_steps "$tmp/steps.flac"

# The player's stream on the server.
player_input() {
  pactl list sink-inputs | awk '/^Sink Input #/ { id = substr($3, 2) } /application.name = "Skiffdeck"/ { print id; exit }'
}
move_to_other() {
  local id
  id=$(player_input)
  [ -n "$id" ] || fail "the player has no stream on the server"
  pactl move-sink-input "$id" other_sink || fail "the server did not move the stream"
}
# Records the second sink's monitor into $1 as stereo float at $2 Hz. At 44.1 kHz, its own rate: a
# recording at another rate would have the server switch the idle sink to that rate. A suspended sink
# that a stream moves onto is switched to the stream's rate (48 kHz) by the server, which then hands
# a recording made before at 44.1 kHz the new rate's samples as they come: that one is made at 48 kHz.
record_other() {
  rm -f "$1"
  parecord --device=other_sink.monitor --raw --format=float32le --rate="$2" --channels=2 --latency-msec=20 "$1" &
  other_recorder=$!
  other_recording() { [ "$(pactl list short source-outputs | wc -l)" -ge 2 ]; }
  wait_for 30 other_recording || fail "no recording of the second sink"
}
# The second sink's recording $1 as the test sink's (48 kHz), for tones.
as_test_rate() {
  sox -t raw -r 44100 -e floating-point -b 32 -c 2 "$1" -t raw -r 48000 -e floating-point -b 32 -c 2 "$2"
}
# The byte offset of the first frame above 1 % of full scale in the test sink's recording, if any.
first_sound_byte() {
  od -An -v -f -w8 "$tmp/rec.raw" 2>/dev/null |
    awk '{ v = $1 < 0 ? -$1 : $1; if (v > 0.01) { print (NR - 1) * 8; exit } }'
}
heard_ms() { echo $((($(size "$tmp/rec.raw") - $1) / 384)); }
# Waits until the test sink's recording holds $1 ms past its first sound; sets heard_at to that.
wait_heard() {
  local first=
  sounded() { first=$(first_sound_byte); [ -n "$first" ]; }
  wait_for 60 sounded || fail "no sound"
  past() { [ "$(heard_ms "$first")" -ge "$1" ]; }
  wait_for 30 past "$1" || fail "the recording stopped growing"
}

# 1. Moved while playing.
start_recording "$tmp/rec.raw" || fail "no recording"
record_other "$tmp/other44.raw" 44100
show_player "$tmp/steps.flac"
wait_heard 2500
move_to_other
sleep 7
stop_player
stop_recording
end_processes "$other_recorder"
other_recorder=
as_test_rate "$tmp/other44.raw" "$tmp/other.raw"
found="$(tones "$tmp/rec.raw")"$'\n'"$(tones "$tmp/other.raw")"
# Each step's tone in order, its windows on both sinks adding up to its second: the edges of the
# move and of the sound are a window or two of another reading, and the move one short gap.
awk '$1 != 0 && $2 >= 50 { if ($1 != last) order = order $1 " "; last = $1; heard[$1] += $2 }
     END {
       if (order != "330 440 550 660 770 880 990 1100 ") exit 1
       for (f = 330; f <= 1100; f += 110) if (heard[f] < 940 || heard[f] > 1060) exit 1
     }' <<<"$found" ||
  fail "moved to a 44.1 kHz sink while playing; heard (frequency, ms): $(tr '\n' ';' <<<"$found")"
echo "player_sink_moved: moved while playing; heard (frequency, ms): $(tr '\n' ';' <<<"$found")"

# 2. Moved onto a suspended sink. Only that sink is recorded: its monitor records nothing while it
# is suspended, so what the recording holds is what was heard there, in order.
pactl suspend-sink other_sink 1
start_recording "$tmp/rec.raw" || fail "no recording"
record_other "$tmp/other.raw" 48000
show_player "$tmp/steps.flac"
wait_heard 1500
move_to_other
moved_at=$(heard_ms "$(first_sound_byte)")
sleep 1
key Right
sleep 1
pactl suspend-sink other_sink 0
sleep 2
stop_player
stop_recording
end_processes "$other_recorder"
other_recorder=
# Where the test sink's recording stopped (the move), and where the second sink's sound went on, in
# ms of the track: its first tone's step, less what was left of that step.
stopped_at=$(tones "$tmp/rec.raw" | awk '$1 != 0 { heard += $2 } END { print heard + 0 }')
found=$(tones "$tmp/other.raw")
went_on_at=$(awk '$1 != 0 && $2 >= 50 { print ($1 / 110 - 2) * 1000 - $2; exit }' <<<"$found")
[ -n "$went_on_at" ] || fail "nothing heard after the move (tones: $(tr '\n' ';' <<<"$found"))"
[ "$went_on_at" -ge $((stopped_at + 5000 - 200)) ] && [ "$went_on_at" -le $((stopped_at + 5000 + 200)) ] ||
  fail "moved ${stopped_at} ms in (asked at ${moved_at}), Right went on at ${went_on_at} ms (tones: $(tr '\n' ';' <<<"$found"))"
echo "player_sink_moved: moved onto a suspended sink ${stopped_at} ms in, Right went on at ${went_on_at} ms"
echo "player_sink_moved: ok"
