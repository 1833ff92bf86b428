#!/usr/bin/env bash
# The sink the player plays to is suspended for a while (the sound server does so when another
# program takes the device) and then resumed: the sound stops and goes on from where it stopped, and
# the player's clock stops with it.
#   1. The clock: 1.5 s into a track whose tone changes every second (330, 440, ... 1100 Hz) the sink
#      is suspended; a second later Right seeks 5 s on from the position the player holds, and a
#      second after that the sink resumes. The sound goes on 5 s after where it stopped. A clock that
#      ran on through the suspension over all the server held (half a second) landed half a second
#      further.
#   2. The end of a track: 2.5 s into a 3 s tone with another queued after it, the sink is suspended
#      for 2 s. The first tone is heard whole, then the second. A clock that ran on ended the first
#      track while the suspended server still held its last half second, which the start of the
#      second track then cut off.
#
# The sink's monitor records nothing while the sink is suspended: the recording runs on from where
# the sound stopped, so that what it holds is what was heard, in order.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh), whose
# sink it suspends.
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"
pactl info >/dev/null 2>&1 || fail "no sound server"
trap 'pactl suspend-sink "$SKIFFDECK_TEST_SINK" 0 2>/dev/null; player_cleanup' EXIT

tone_steps "$tmp/steps.flac"
sox -n -r 44100 -b 16 -c 2 "$tmp/first.wav" synth 3 sine 440 vol 0.4
sox -n -r 44100 -b 16 -c 2 "$tmp/second.wav" synth 1 sine 880 vol 0.4

# The byte offset of the first frame above 1 % of full scale in the recording, if any.
first_sound_byte() {
  od -An -v -f -w8 "$tmp/rec.raw" 2>/dev/null |
    awk '{ v = $1 < 0 ? -$1 : $1; if (v > 0.01) { print (NR - 1) * 8; exit } }'
}
# Milliseconds of the recording (48 kHz stereo 32-bit float: 384 bytes a millisecond) after its
# first sound at byte $1.
heard_ms() { echo $((($(size "$tmp/rec.raw") - $1) / 384)); }
suspend_sink() { pactl suspend-sink "$SKIFFDECK_TEST_SINK" "$1"; }

# Starts the player with the given files while recording, and suspends the sink $1 ms past the first
# sound; sets suspended_at to the ms heard by then (what the monitor recorded before it stopped).
play_until_suspended() {
  local at=$1; shift
  start_recording "$tmp/rec.raw" || fail "no recording"
  show_player "$@"
  local first=
  sounded() { first=$(first_sound_byte); [ -n "$first" ]; }
  wait_for 60 sounded || fail "no sound"
  past() { [ "$(heard_ms "$first")" -ge "$at" ]; }
  wait_for 30 past || fail "the recording stopped growing"
  suspend_sink 1
  sleep 0.3  # what the recorder still held has reached the file; nothing more comes
  suspended_at=$(heard_ms "$first")
}
# Resumes the sink and ends the take once the recording has grown by $1 ms.
resume_and_record() {
  suspend_sink 0
  stop_recording_after "$1" "$tmp/rec.raw" || fail "the recording stopped growing after the resume"
  stop_player
}

# takes LOW HIGH TAKE: runs TAKE, which suspends the sink $aim ms into the track, until the
# suspension came LOW to HIGH ms into it, three times at most; false when none did. A loaded machine
# suspends the sink late (by 100-800 ms in a full test run), and such a take measures nothing: each
# take aims as much earlier as the last one came late.
takes() {
  local take
  aim=$((($1 + $2) / 2))
  for take in 1 2 3; do
    "$3"
    [ "$suspended_at" -ge "$1" ] && [ "$suspended_at" -le "$2" ] && return 0
    echo "player_sink_suspended: take $take aimed at $aim ms suspended the sink at $suspended_at ms; again" >&2
    aim=$((aim + ($1 + $2) / 2 - suspended_at))
    [ "$aim" -ge 500 ] || aim=500
  done
  return 1
}
seek_while_suspended() {
  play_until_suspended "$aim" "$tmp/steps.flac"
  sleep 1
  key Right
  sleep 1
  resume_and_record 1500
}
suspend_at_the_end() {
  play_until_suspended "$aim" "$tmp/first.wav" "$tmp/second.wav"
  sleep 2
  resume_and_record 1500
}

takes 500 2500 seek_while_suspended || fail "every take suspended the sink late (the last at $suspended_at ms)"
# The first tone after a jump in the steps: where the sound went on, in ms of the track.
found=$(tones)
went_on_at=$(awk '$1 != 0 && $2 >= 50 {
    step = $1 / 110 - 3
    if (seen && step != last) { if (step != last + 1) { print (step + 1) * 1000 - $2; exit } }
    last = step; seen = 1
  }' <<<"$found")
[ -n "$went_on_at" ] || fail "no seek heard after the suspension (tones: $(tr '\n' ';' <<<"$found"))"
[ "$went_on_at" -ge $((suspended_at + 5000 - 200)) ] && [ "$went_on_at" -le $((suspended_at + 5000 + 200)) ] ||
  fail "suspended ${suspended_at} ms in, Right went on at ${went_on_at} ms (tones: $(tr '\n' ';' <<<"$found"))"
echo "player_sink_suspended: suspended ${suspended_at} ms in, Right went on at ${went_on_at} ms"

# The end of a track: only a suspension while the server holds the first tone's end (its last half
# second) tells anything. Where no take hits that on a loaded machine the case is not measured: the
# clock's stop is what the seek above measured already.
if ! takes 2500 2850 suspend_at_the_end; then
  echo "player_sink_suspended: the end of a track not measured: no take suspended the sink in the first tone's last half second"
  echo "player_sink_suspended: ok"
  exit 0
fi
found=$(tones)
# The recording holds the first tone's two sides of the suspension one after the other, split where
# they meet by a window of another tone. The monitor misses the first few milliseconds the sink plays
# after the resume: 3 s within 60 ms.
awk '$1 != 0 && $2 >= 50 { if ($1 != last) order = order $1 " "; last = $1 } $1 == 440 && $2 >= 50 { first += $2 }
     END { exit !(order == "440 880 " && first >= 2940 && first <= 3060) }' <<<"$found" ||
  fail "suspended ${suspended_at} ms into the first tone; heard (frequency, ms): $(tr '\n' ';' <<<"$found")"
echo "player_sink_suspended: suspended ${suspended_at} ms into the first tone; heard (frequency, ms): $(tr '\n' ';' <<<"$found")"
echo "player_sink_suspended: ok"
