# Sourced by the end-to-end tests that play engine-tool to a sink and record the sink's monitor, as
# their first step:
#   source "$(dirname "$0")/lib/recorded_play.sh" "$@"
# with the build folder as the test's first argument. The test then runs under a PulseAudio of its
# own (own_services.sh.inc: wait_for, start_recording, stop_recording, end_processes) and has:
#   build, tool   the build folder (absolute) and engine-tool in it
#   tmp           a folder of its own, removed at exit
#   recorder      the recording's process (start_recording sets it), ended at exit
#   fail TEXT     "<test>: TEXT" and $tmp/play.log on standard error, then exit 1
#   takes_until_clean N  runs the test's take and verdict, again (N takes at most) after a faulty take
#                 that had an underrun
#   play_with_a_stop WHO AT FOR ARGS...  records while the tool plays ARGS, WHO stopped for a while
# It fails at once when there is no sound server. This file is not a test.
build=$(cd "$1" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/../own_services.sh.inc" "$build"
tool="$build/tools/engine-tool"
tmp=$(mktemp -d)
test_name=$(basename "$0" .sh)
player=
cleanup() {
  [ "$BASHPID" = "$$" ] || return 0  # not in a subshell that a signal ended (own_services.sh.inc)
  if own_process "$player"; then kill -CONT "$player" 2>/dev/null; kill "$player" 2>/dev/null; fi
  end_processes "$recorder"
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "$test_name: $*" >&2; [ -f "$tmp/play.log" ] && cat "$tmp/play.log" >&2; exit 1; }
pactl info >/dev/null 2>&1 || fail "no sound server"

# takes_until_clean ATTEMPTS: runs the test's `take` and then its `verdict` (which prints the problem
# it finds, nothing for a good take) until a take is good. A take with a problem is taken again only
# when the sound server reported an underrun in it (this process or the server did not get the
# processor in time on a loaded machine: it may well have a gap); a fault with no underrun reported
# is the engine's own. Fails when every take had one.
takes_until_clean() {
  local attempt problem
  for attempt in $(seq 1 "$1"); do
    take
    problem=$(verdict)
    [ -n "$problem" ] || return 0
    grep -q 'audio xrun' "$tmp/play.log" || fail "$problem: $report"
    echo "$test_name: take $attempt had an underrun ($problem); again" >&2
  done
  fail "every take had an underrun; the last: $problem: $report"
}

# play_with_a_stop WHO AT FOR ARGS...: records the sink's monitor into $tmp/rec.raw while the tool
# plays ARGS (its log in $tmp/play.log), with WHO stopped (SIGSTOP) AT seconds after the tool's first
# Playing and continued FOR seconds later: "tool" for the tool itself, else the process id WHO (which
# the caller continues at its exit should the take fail meanwhile). Waits for the tool to end, then
# lets the recording take 300 ms more. Fails when the tool does not start or ends with an error.
play_with_a_stop() {
  local who=$1 at=$2 for=$3
  shift 3
  start_recording "$tmp/rec.raw" || fail "no recording"
  NO_COLOR=1 "$tool" play "$@" >"$tmp/play.log" 2>&1 &
  player=$!
  playing() { grep -q 'state changed state=Playing' "$tmp/play.log"; }
  wait_for 60 playing || fail "playback did not start"
  [ "$who" != tool ] || who=$player
  sleep "$at"
  kill -STOP "$who"
  sleep "$for"
  kill -CONT "$who"
  local status=0
  wait "$player" || status=$?
  player=
  [ "$status" = 0 ] || fail "play exited with $status"
  stop_recording_after 300 "$tmp/rec.raw" || fail "the recording stopped growing"
}
