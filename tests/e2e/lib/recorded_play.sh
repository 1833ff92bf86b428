# Sourced by the end-to-end tests that play engine-tool to a sink and record the sink's monitor, as
# their first step:
#   source "$(dirname "$0")/lib/recorded_play.sh" "$@"
# with the build folder as the test's first argument. The test then runs under a PulseAudio of its
# own (own_services.sh.inc: wait_for, start_recording, stop_recording, end_processes) and has:
#   build, tool   the build folder (absolute) and engine-tool in it
#   tmp           a folder of its own, removed at exit
#   recorder      the recording's process (start_recording sets it), ended at exit
#   fail TEXT     "<test>: TEXT" and $tmp/play.log on standard error, then exit 1
# It fails at once when there is no sound server. This file is not a test.
build=$(cd "$1" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/../own_services.sh.inc" "$build"
tool="$build/tools/engine-tool"
tmp=$(mktemp -d)
test_name=$(basename "$0" .sh)
cleanup() {
  [ "$BASHPID" = "$$" ] || return 0  # not in a subshell that a signal ended (own_services.sh.inc)
  end_processes "$recorder"
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "$test_name: $*" >&2; [ -f "$tmp/play.log" ] && cat "$tmp/play.log" >&2; exit 1; }
pactl info >/dev/null 2>&1 || fail "no sound server"
