#!/usr/bin/env bash
# A sound server that takes connections but does not answer (stopped with SIGSTOP) never holds the
# player's window: while it is stopped, a track handed over by a second launch, and then a launch's
# own first track, start to play, and the window still answers (T pins it above the others and
# unpins it, which only the player's GUI thread does); once the server goes on (SIGCONT) the track
# is heard. A server stopped past the connection's limit makes the start fail (the log says why),
# and Play then starts the track; quitting while a start waits ends the player at once.
#
# Prints the window's answer times while the server is stopped, beside its answer time with the
# server running.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh); it
# stops and continues that PulseAudio.
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"
use_freezable_sound_server

export SPDLOG_LEVEL="info,orrisong_skiffdeck::app=debug"
sox -n -r 48000 -b 16 -c 2 "$tmp/tone.wav" synth 20 sine 440 vol 0.5

now_ms() { echo $(($(date +%s%N) / 1000000)); }
above() { xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE; }
not_above() { ! above; }
# T pins the window, T again unpins it: each must be seen within 2 s (a window held by the server
# answers only after the connection's 3 s limit). Sets answer_ms to the slower of the two.
answers() {
  local start pinned unpinned
  start=$(now_ms)
  key t
  wait_for 2 above || fail "$1: T was not answered while the server is stopped"
  pinned=$(($(now_ms) - start))
  start=$(now_ms)
  key t
  wait_for 2 not_above || fail "$1: the second T was not answered while the server is stopped"
  unpinned=$(($(now_ms) - start))
  answer_ms=$((pinned > unpinned ? pinned : unpinned))
}
heard_tone() { tones | awk '$1 == 440 && $2 >= 200 { found = 1 } END { exit !found }'; }
# The time of the first line of out.log that holds TEXT, in ms (from its timestamp).
logged_ms() { date -d "$(grep -m1 -F "$1" "$tmp/out.log" | cut -d' ' -f1)" +%s%3N; }

# 1. The running player is handed a track while the server is stopped (before that, the window's
#    answer with the server running: the floor of these figures).
show_player
answers "a running server"
floor_ms=$answer_ms
freeze
hands_over handed "$tmp/tone.wav"
wait_for 10 grep -q 'audio engine starting' "$tmp/out.log" || fail "no engine start for the handed-over track"
answers "a handed-over track"
handed_ms=$answer_ms
# Still waiting for the server: nothing may fail within the connection's 3 s limit. A loaded
# machine can take longer than that over the hand-over, the answers and the thaw, so that the start
# fails at the limit (before the server goes on, or just as it does); such a start is started again
# with Play, as in 3.
failed_start() { grep -q 'audio engine unavailable' "$tmp/out.log"; }
heard_or_failed() { heard_tone || failed_start; }
thaw
start_recording "$tmp/rec.raw" || fail "no recording"
wait_for 30 heard_or_failed || fail "the handed-over track was not heard once the server went on: $(tones | tr '\n' ';')"
if ! heard_tone; then
  waited=$(($(logged_ms 'audio engine unavailable') - $(logged_ms 'audio engine starting')))
  [ "$waited" -ge 2900 ] || fail "the start failed within the limit (after $waited ms)"
  echo "player_server_frozen: the start took past the limit; the failed start is played again" >&2
  key space
  wait_for 30 heard_tone || fail "Play after the start failed at the limit was not heard: $(tones | tr '\n' ';')"
fi
stop_recording
stop_player

# 2. A launch's own first track while the server is stopped; quitting while it waits.
freeze
start=$(now_ms)
SKIFFDECK_CAPTURE_DIR="$tmp/capture" SKIFFDECK_CAPTURE_AFTER_MS=1000 show_player "$tmp/tone.wav"
shown_ms=$(($(now_ms) - start))
answers "a launch's track"
launch_ms=$answer_ms
# The window draws on: its own capture, a second after the start, is made while the start waits.
wait_for 10 grep -q 'capture written' "$tmp/out.log" || fail "no capture while the server is stopped"
cp "$tmp/capture/player.png" "${KEEP_CAPTURE:-/dev/null}" 2>/dev/null || true
start=$(now_ms)
xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
wait_for 5 bash -c "! kill -0 $pid 2>/dev/null" || fail "the player did not end while its start waited"
quit_ms=$(($(now_ms) - start))
status=0
wait "$pid" 2>/dev/null || status=$?
pid=
[ "$status" -eq 0 ] || fail "the player ended with status $status while its start waited"
thaw

# 3. Stopped past the connection's limit: the start fails and says why; Play then starts the track.
show_player
freeze
hands_over late "$tmp/tone.wav"
wait_for 30 grep -q 'audio engine unavailable' "$tmp/out.log" || fail "no failed start past the limit"
grep -q 'the sound server did not answer limit_ms=3000' "$tmp/out.log" || fail "the limit is not what failed the start"
answers "after the failed start"
thaw
start_recording "$tmp/rec.raw" || fail "no recording"
key space
wait_for 30 heard_tone || fail "Play after the failed start was not heard: $(tones | tr '\n' ';')"
stop_recording
stop_player

echo "player_server_frozen: window answers while the server is stopped (ms): handed-over track $handed_ms," \
  "launch's track $launch_ms (window shown after ${shown_ms}), quit ${quit_ms}; with the server running $floor_ms"
echo "player_server_frozen: ok"
