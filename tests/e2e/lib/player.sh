# Sourced by the end-to-end tests of the player as their first step:
#   source "$(dirname "$0")/lib/player.sh" "$@"
# with the build folder as the test's first argument. The test then runs under an X server, window
# manager and PulseAudio of its own (own_services.sh.inc: wait_for, size, start_recording,
# stop_recording) and has:
#   build, player    the build folder (absolute) and the executable the user starts
#   tmp              a folder of its own, removed at exit
#   pid, pids        the player started in the background and any others: ended at exit
#   fail TEXT        "<test>: TEXT" and every $tmp/*.log on standard error, then exit 1
#   find_window      sets window to the player window's id (of $pid's window while $pid is set);
#                    fails while there is none
#   find_playlist    sets playlist to the shown playlist window's id; fails while there is none
#   show_player ARGS starts the player with ARGS as $pid (its log in $tmp/out.log) and waits until its
#                    window is shown
#   value ID FIELD   a field of xwininfo for window ID ("Width", "Absolute upper-left X")
#   focus [ID]       activates window ID (the player window by default) and waits until it has the
#                    keyboard focus
#   key KEY [ID]     focus, then presses KEY (xdotool key names)
#   drag_corner ID DX DY  drags window ID's bottom-right corner towards DX, DY points further until
#                    the window's size changes
#   stop_player      ends $pid and waits for it
#   status_red_pixels  how many pixels of the player window's status line show its red
#   hands_over NAME ARGS...  a launch that must hand its files to the running player and end
#   tones [FILE]     the runs of one tone in a recording of the test sink ($tmp/rec.raw by default)
#   tone_steps FILE  writes a FLAC of eight 1 s tones, 330, 440, ... 1100 Hz, to FILE
# NO_COLOR is set, so that logs are plain text. This file is not a test: the end-to-end tests are
# tests/e2e/*.sh, and it lives one folder down.
build=$(cd "$1" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/../own_services.sh.inc" "$build"
player="$build/src/orrisong-skiffdeck"
test_name=$(basename "$0" .sh)
export LSAN_OPTIONS="suppressions=$own_services_root/tests/support/lsan.supp" NO_COLOR=1
tmp=$(mktemp -d)
pid=
pids=()
window=

# At exit the test ends what it started and removes its folder. A subshell inherits the trap and
# runs it when a signal ends it (a background command stopped before it became the program), so
# only the test's own shell cleans up. A process id is only signalled while it names a process of
# these services: once a process has ended, its number can belong to anyone's.
player_cleanup() {
  [ "$BASHPID" = "$$" ] || return 0
  end_processes "$recorder" "$pid" "${pids[@]}"
  rm -rf "$tmp"
}
trap player_cleanup EXIT

# For tests that stop the private sound server (SIGSTOP), as a busy or hung one is: finds it, and
# lets it go on again at exit. freeze and thaw stop and continue it.
use_freezable_sound_server() {
  pactl info >/dev/null 2>&1 || fail "no sound server"
  server=$(cat "$PULSE_RUNTIME_PATH/pid" 2>/dev/null) || fail "no pid file of the private sound server"
  kill -0 "$server" || fail "the private sound server is not running"
  frozen=
  trap 'thaw; player_cleanup' EXIT
}
freeze() { kill -STOP "$server"; frozen=1; }
thaw() { [ -z "${frozen:-}" ] || kill -CONT "$server" 2>/dev/null || true; frozen=; }

fail() {
  echo "$test_name: $*" >&2
  local log
  for log in "$tmp"/*.log; do
    [ -f "$log" ] || continue
    echo "--- ${log##*/}" >&2
    cat "$log" >&2
  done
  exit 1
}

# With $pid set only that player's window counts: the window of a player that just ended can
# outlive it for a moment. xdotool matches windows that meet any one of its conditions unless told
# --all: with the pid alone the playlist matched too, and came first under some window managers.
find_window() {
  window=$(xdotool search --all ${pid:+--pid "$pid"} --name '^Orrisong Skiffdeck$' 2>/dev/null | head -n1)
  [ -n "$window" ]
}

# A key press goes to the window with the keyboard focus. A window just shown may not have it yet
# (the window manager drops an activation asked before it took the window), so the activation is
# asked again until the window has it.
focus() {
  local id=${1:-$window}
  has_focus() {
    xdotool windowactivate "$id" >/dev/null 2>&1
    [ "$(xdotool getactivewindow 2>/dev/null)" = "$id" ] && [ "$(xdotool getwindowfocus -f 2>/dev/null)" = "$id" ]
  }
  wait_for 10 has_focus
}
key() {
  focus "${2:-$window}" || fail "window ${2:-$window} did not get the keyboard focus for $1"
  xdotool key --clearmodifiers "$1"
}

# drag_corner ID DX DY: presses the left button 3 points inside window ID's bottom-right corner,
# moves the pointer towards DX, DY points further in tenths until the window's size has changed,
# and releases it there. The window manager resizes from where the pointer is once the window
# hands it the drag, which on a loaded machine may be after several steps: past DX, DY the steps
# go on (twice the distance at most, then a point to and fro) until it has. Fails when the size
# never changed; the caller checks how.
drag_corner() {
  local id=$1 dx=$2 dy=$3 w h x y step=0 status=0
  w=$(value "$id" Width); h=$(value "$id" Height)
  x=$(value "$id" "Absolute upper-left X"); y=$(value "$id" "Absolute upper-left Y")
  pulled() {
    step=$((step + 1))
    local s=$((step <= 20 ? step : 20 + step % 2))
    xdotool mousemove $((x + w - 3 + dx * s / 10)) $((y + h - 3 + dy * s / 10))
    [ "$(value "$id" Width)" != "$w" ] || [ "$(value "$id" Height)" != "$h" ]
  }
  xdotool mousemove $((x + w - 3)) $((y + h - 3)) mousedown 1
  wait_for 20 pulled || status=1
  xdotool mouseup 1
  return $status
}

playlist=
find_playlist() {
  playlist=$(xdotool search --name '^Playlist .+ Orrisong Skiffdeck$' 2>/dev/null | head -n1)
  [ -n "$playlist" ] && xwininfo -id "$playlist" | grep -q IsViewable
}

value() { xwininfo -id "$1" 2>/dev/null | awk -v k="$2:" '$0 ~ k { print $NF; exit }'; }

show_player() {
  : >"$tmp/out.log"  # no line of an earlier run is read as this one's
  NO_COLOR=1 "$player" "$@" >"$tmp/out.log" 2>&1 &
  pid=$!
  wait_for 30 grep -q "window ready" "$tmp/out.log" || fail "no \"window ready\""
  wait_for 10 find_window || fail "no player window"
  viewable() { xwininfo -id "$window" | grep -q IsViewable; }
  wait_for 10 viewable || fail "the player window is not shown"
}

# close_player: Alt+F4 to the player, which must end by itself with status 0 (its exit save done).
close_player() {
  key alt+F4
  local status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq 0 ] || fail "the player ended with status $status"
}

# settle_after COMMAND...: runs the command (a key, a click) and waits until the player has drawn the
# frame after it and waits for input again. The shell logs each wait for input only with
# SPDLOG_LEVEL="info,skiffdeck_shell=trace" set before the player starts.
idle_count() { grep -c "waiting for input" "$tmp/out.log" || true; }
settle_after() {
  local before
  before=$(idle_count)
  "$@"
  settled() { [ "$(idle_count)" -gt "$before" ]; }
  wait_for 10 settled || fail "the player did not settle after: $*"
}

# status_red_pixels: how many pixels of the player window's status line (the title block's third line,
# compact mode) show its red, #F87171, read from the screen: the player's own capture would draw a
# frame, which removes a line that is due to go.
status_red_pixels() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
  ffmpeg -loglevel error -nostdin -f x11grab -video_size 200x14 -i "$DISPLAY+$((X + 95)),$((Y + 60))" \
    -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null |
    /usr/bin/python3 -c "
import sys
d = sys.stdin.buffer.read()
print(sum(1 for i in range(0, len(d) - 2, 3) if d[i] > 180 and d[i + 1] < 150 and d[i + 2] < 150 and d[i] - d[i + 1] > 60))"
}

# saved_volume FILE: the volume a settings file holds, to 3 decimals.
saved_volume() {
  /usr/bin/python3 -c 'import json,sys; print(round(json.load(open(sys.argv[1]))["volume"], 3))' "$1"
}

stop_player() {
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
}

# hands_over NAME ARGS...: a launch with ARGS that must hand its files to the running player and end
# with 0, without a window of its own (a second player would not end: it is stopped after two
# minutes); its output in $tmp/NAME.log.
hands_over() {
  local name=$1; shift
  local status=0
  timeout 120 "$player" "$@" >"$tmp/$name.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "$name: the launch ended with $status"
  grep -q "handed to the running instance" "$tmp/$name.log" || fail "$name: nothing handed over"
  ! grep -q "window ready" "$tmp/$name.log" || fail "$name: a second player opened a window"
}

# Runs of one tone in a recording of the test sink (48 kHz stereo 32-bit float), one line
# "frequency length_ms" per run from the first tone on, the last run included: 10 ms windows, the
# dominant frequency from zero crossings rounded to 110 Hz, windows mostly below 1 % of full scale
# count as frequency 0. The left channel is read at 8 kHz (the tests' tones are below 1.5 kHz): awk
# reads one line per sample, and at 48 kHz a minute of recording took seconds, more on a loaded
# machine, which delayed the keys a test presses after reading it.
tones() {
  sox -t raw -r 48000 -e floating-point -b 32 -c 2 "${1:-$tmp/rec.raw}" -t dat - remix 1 rate 8000 2>/dev/null | awk '
    /^;/ { next }
    {
      v = $2; n++
      if ((v < 0 ? -v : v) > 0.01) loud++
      if (n > 1 && ((prev < 0 && v >= 0) || (prev >= 0 && v < 0))) crossings++
      prev = v
      if (n == 80) {
        f = (loud > 40) ? int(crossings * 100 / 2 / 110 + 0.5) * 110 : 0
        if (f != current) { if (started) printf "%d %d\n", current, len * 10; current = f; len = 0; if (f) started = 1 }
        len++
        n = 0; loud = 0; crossings = 0
      }
    }
    END { if (started) printf "%d %d\n", current, len * 10 }'
}

# A FLAC of eight 1 s tones, 330, 440, ... 1100 Hz, to FILE: the tone of second N of the track is
# 110 * (N + 3) Hz, which tones reads, so that a recording tells where in the track it was.
tone_steps() {
  local files=() f
  for f in 330 440 550 660 770 880 990 1100; do
    sox -n -r 44100 -b 16 -c 2 "$tmp/step$f.wav" synth 1 sine $f vol 0.4
    files+=("$tmp/step$f.wav")
  done
  sox "${files[@]}" "$tmp/steps.wav"
  flac -s -f "$tmp/steps.wav" -o "$1"
}
