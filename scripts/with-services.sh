#!/usr/bin/env bash
# Runs a command with the headless services the tests need, then stops them:
#   - a private XDG_RUNTIME_DIR (which holds the player's single-instance socket),
#   - PulseAudio with a null sink named "skiffdeck_test" (record it with
#     parecord --device=skiffdeck_test.monitor),
#   - an X server (Xvfb, keys without auto-repeat) with the jwm window manager,
#   - private settings, data and cache folders, and a user name of its own, so that runs side by side
#     never share a settings file or a socket,
#   - an update manifest address on this machine where nothing listens, so that a player started by
#     a test checks for updates without leaving the machine (its check fails at once).
# Usage: scripts/with-services.sh COMMAND [ARG]...
set -u

runtime_dir=$(mktemp -d /tmp/skiffdeck-services.XXXXXX)
chmod 700 "$runtime_dir"
export XDG_RUNTIME_DIR="$runtime_dir"
export PULSE_RUNTIME_PATH="$runtime_dir/pulse"
export SKIFFDECK_TEST_SINK=skiffdeck_test
export XDG_CONFIG_HOME="$runtime_dir/config" XDG_DATA_HOME="$runtime_dir/data" XDG_CACHE_HOME="$runtime_dir/cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
export USER="skiffdeck-test-${runtime_dir##*.}"
export SKIFFDECK_UPDATE_URL="https://127.0.0.1:9/latest.json"
pids=()

# own PID: whether PID is still a process of this run (its environment holds this run's folders). A
# service that ended before (a test may kill the sound server) left its number free for anyone's
# next process, another test's included: only a number that passes this is signalled.
own() { tr '\0' '\n' 2>/dev/null <"/proc/$1/environ" | grep -qxF "XDG_CONFIG_HOME=$XDG_CONFIG_HOME"; }

# A subshell inherits the trap and runs it when a signal ends it before it becomes the program it
# was forked for: only this script's own shell cleans up.
cleanup() {
  [ "$BASHPID" = "$$" ] || return 0
  for pid in "${pids[@]}"; do own "$pid" && kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$runtime_dir"
}
trap cleanup EXIT INT TERM

if command -v pulseaudio >/dev/null 2>&1; then
  pulseaudio --daemonize=no --exit-idle-time=-1 -n --disable-shm=yes \
    --load="module-null-sink sink_name=$SKIFFDECK_TEST_SINK rate=48000 format=float32le channels=2 norewinds=1" \
    --load=module-native-protocol-unix \
    >"$runtime_dir/pulseaudio.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.05
  done
  pactl set-default-sink "$SKIFFDECK_TEST_SINK" >/dev/null 2>&1 || echo "with-services: PulseAudio did not start" >&2
fi

if command -v Xvfb >/dev/null 2>&1; then
  # Xvfb picks a free display itself and writes its number once it accepts connections; a number
  # picked here could be taken by a run starting beside this one between the check and the start.
  # Without auto-repeat (-r): a key that xdotool presses and, on a loaded machine, releases only
  # after the repeat delay would otherwise reach the player as several presses.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -r 3>"$runtime_dir/display" >"$runtime_dir/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 200); do
    [ -s "$runtime_dir/display" ] && break
    sleep 0.05
  done
  display_number=$(head -n1 "$runtime_dir/display" 2>/dev/null)
  if [ -z "$display_number" ]; then
    echo "with-services: Xvfb did not start" >&2
    cat "$runtime_dir/xvfb.log" >&2
  fi
  export DISPLAY=":$display_number"
  if command -v jwm >/dev/null 2>&1; then
    # Windows mapped before the window manager manages the screen are never focused or framed. On a
    # loaded machine jwm's first connection is now and then refused: it is started again.
    wm_ready=no
    for _ in 1 2 3; do
      jwm >"$runtime_dir/jwm.log" 2>&1 &
      jwm_pid=$!
      for _ in $(seq 1 100); do
        if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then wm_ready=yes; break; fi
        kill -0 "$jwm_pid" 2>/dev/null || break
        sleep 0.05
      done
      if [ "$wm_ready" = yes ]; then pids+=("$jwm_pid"); break; fi
      own "$jwm_pid" && kill "$jwm_pid" 2>/dev/null
      wait "$jwm_pid" 2>/dev/null
    done
    [ "$wm_ready" = yes ] || { echo "with-services: jwm did not start" >&2; cat "$runtime_dir/jwm.log" >&2; }
  fi
fi

"$@"
status=$?
exit $status
