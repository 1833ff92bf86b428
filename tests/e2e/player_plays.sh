#!/usr/bin/env bash
# The player plays what it is started with, in order, through a real sound server: three files of
# three tones (WAV 440 Hz, FLAC 660 Hz, MP3 880 Hz, 1 s each) recorded from the null sink's monitor
# come out in that order, each whole, with nothing between them but what the files hold, and then
# silence. A damaged file in the middle is shown as "Cannot play: …" and the next one plays. With
# no sound server the start fails with the no-device text, shown in the window, and the player
# keeps running.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"
pactl info >/dev/null 2>&1 || fail "no sound server"

sox -n -r 44100 -b 16 -c 2 "$tmp/t1.wav" synth 1 sine 440 vol 0.5
sox -n -r 48000 -b 16 -c 2 "$tmp/t2.wav" synth 1 sine 660 vol 0.5
flac -s -f "$tmp/t2.wav" -o "$tmp/t2.flac"
sox -n -r 44100 -b 16 -c 2 "$tmp/t3.wav" synth 1 sine 880 vol 0.5
lame --quiet -b 192 "$tmp/t3.wav" "$tmp/t3.mp3"
printf 'not audio at all' >"$tmp/broken.mp3"

# Plays the given files with a fresh player while recording the monitor; leaves the recording in
# rec.raw and the log in out.log. The player is closed once the recording runs SECONDS past the
# first sound and past "window ready" (what the files hold, plus a second of silence after them).
play_and_record() {
  start_recording "$tmp/rec.raw" || fail "no recording"
  local seconds=$1; shift
  SPDLOG_LEVEL="info,orrisong_skiffdeck::app=debug" "$player" "$@" >"$tmp/out.log" 2>&1 &
  pid=$!
  # The recording grows in real time from before the player's start.
  long_enough() {
    local first
    first=$(first_sound_byte)
    [ -n "$first" ] && [ "$(size "$tmp/rec.raw")" -ge $((first + 48000 * 8 * seconds)) ]
  }
  wait_for 90 long_enough || fail "no sound, or the recording stopped growing"
  # The first file starts before the window is up; the queue moves on from there once the App runs
  # (on a loaded machine that can be seconds later): the recording also runs SECONDS past that.
  wait_for 90 grep -q 'window ready' "$tmp/out.log" || fail "no \"window ready\""
  local ready_at
  ready_at=$(size "$tmp/rec.raw")
  long_after_ready() { [ "$(size "$tmp/rec.raw")" -ge $((ready_at + 48000 * 8 * seconds)) ]; }
  wait_for 90 long_after_ready || fail "the recording stopped growing"
  stop_player
  stop_recording
}

# The byte offset of the first frame above 1 % of full scale in the recording, if any.
first_sound_byte() {
  od -An -v -f -w8 "$tmp/rec.raw" 2>/dev/null |
    awk '{ v = $1 < 0 ? -$1 : $1; if (v > 0.01) { print (NR - 1) * 8; exit } }'
}

# A take during which the sound server reported an underrun (the player or the server did not get
# the processor in time on a loaded machine) may have a gap, and is taken again; a fault without
# an underrun is the player's own.
had_xrun() { grep -q 'audio xrun, the stream carried on' "$tmp/out.log"; }

# 1. Three files, three tones in order, nothing missing.
check_three() {
  local order
  order=$(awk '$1 != 0 && $2 >= 50 { printf "%s ", $1 }' <<<"$found")
  [ "$order" = "440 660 880 " ] || { echo "tones heard: $(tr '\n' ';' <<<"$found")"; return; }
  # Each tone whole: 1000 ms within a window either side (nothing of a file is lost). Between two
  # tones only silence and the two windows that straddle a change: the next track starts once the
  # previous one has drained, so the gap is the time to open it (shown, not held to a figure here).
  awk '$1 != 0 && $2 >= 50 && ($2 < 980 || $2 > 1020) { bad = 1 } END { exit bad }' <<<"$found" ||
    { echo "a tone is cut or padded: $(tr '\n' ';' <<<"$found")"; return; }
  awk '$2 < 50 && $1 != 0 { odd += $2 } $1 != 0 && $2 >= 50 { if (odd > 20) bad = 1; odd = 0 } END { exit bad }' <<<"$found" ||
    echo "something between the tones: $(tr '\n' ';' <<<"$found")"
}
for attempt in 1 2 3 4 5; do
  play_and_record 4 "$tmp/t1.wav" "$tmp/t2.flac" "$tmp/t3.mp3"
  found=$(tones)
  problem=$(check_three)
  [ -n "$problem" ] || break
  had_xrun || fail "$problem"
  echo "player_plays: take $attempt had an underrun ($problem); again" >&2
done
[ -z "$problem" ] || fail "every take had an underrun; the last: $problem"
echo "player_plays: tones heard (frequency, ms): $(tr '\n' ';' <<<"$found")"
grep -q 'audio engine started' "$tmp/out.log" || fail "no engine start logged"

# 2. A damaged file in the middle: shown, skipped, and the next one plays.
for attempt in 1 2 3 4 5; do
  play_and_record 3 "$tmp/t1.wav" "$tmp/broken.mp3" "$tmp/t3.mp3"
  order=$(tones | awk '$1 != 0 && $2 >= 50 { printf "%s ", $1 }')
  [ "$order" != "440 880 " ] || break
  had_xrun || fail "with a damaged file between: $order"
done
[ "$order" = "440 880 " ] || fail "with a damaged file between, every take had an underrun: $order"
grep -q 'track failed' "$tmp/out.log" || fail "the damaged file's failure is not logged"

# 3. No sound server: the start fails with the no-device text and the player carries on.
PULSE_SERVER="unix:$tmp/no-server" "$player" "$tmp/t1.wav" >"$tmp/out.log" 2>&1 &
pid=$!
wait_for 30 grep -q 'audio engine unavailable' "$tmp/out.log" || fail "no failed start logged"
grep -q 'audio engine unavailable err="no default audio output device"' "$tmp/out.log" ||
  fail "the failure's text: $(grep 'audio engine unavailable' "$tmp/out.log")"
kill -0 "$pid" || fail "the player ended after the failed start"
stop_player
echo "player_plays: ok"
