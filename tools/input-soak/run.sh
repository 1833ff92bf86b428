#!/usr/bin/env bash
# Input soak (opt-in; not part of the test suite): drives the real player for a long time with
# random input from a seed, the same seed giving the same sequence of inputs: every shortcut, clicks,
# double clicks, drags and the wheel anywhere on the player window, the playlist window and the
# settings view (sliders, buttons, resize zones, the title bar), the open-files dialog cancelled,
# window moves, resizes and minimise/restore by the window manager, second launches with random file
# sets (bad files and folders among them), drops, and sound-server sink changes.
#
# Between inputs it watches for what a user would call a fault and writes each to DIR/faults.log:
#   - a sanitizer report or an error line in the player's log, the player ending on its own;
#   - a window that does not answer the window manager's ping within 2 s;
#   - a second player process that stays;
#   - a launch that does not hand its files over;
#   - the player's sink stream running uncorked while the sink plays silence for 3 s (the window
#     then says playing while nothing is heard; a screenshot is kept beside it).
# The player's memory is sampled each minute into DIR/rss.log.
#
# Usage: tools/input-soak/run.sh --library DIR [--seed N] [--minutes N] [--build DIR] [--keep DIR]
#   --library DIR  the tracks to open (tools/input-soak/make-library.sh makes one)
#   --seed N       the random sequence (default 1)
#   --minutes N    how long to run (default 10)
#   --build DIR    the build whose player runs (default build/debug: ASan and UBSan)
#   --keep DIR     where the logs go (default a new folder under /tmp, printed at the end)
# Runs itself under scripts/with-services.sh. Exit status: 0 no fault seen, 1 faults seen, 2 the run
# could not start.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

seed=1
minutes=10
library=""
build="$root/build/debug"
keep=""
while [ "$#" -gt 0 ]; do
  case "$1" in
    --seed) seed=$2; shift 2 ;;
    --minutes) minutes=$2; shift 2 ;;
    --library) library=$(realpath "$2"); shift 2 ;;
    --build) build=$(realpath "$2"); shift 2 ;;
    --keep) keep=$(realpath -m "$2"); shift 2 ;;
    *) echo "usage: $0 --library DIR [--seed N] [--minutes N] [--build DIR] [--keep DIR]" >&2; exit 2 ;;
  esac
done
[ -d "$library" ] || { echo "input-soak: --library DIR is needed" >&2; exit 2; }
[ -x "$build/src/orrisong-skiffdeck" ] || { echo "input-soak: no player in $build" >&2; exit 2; }
[ -n "$keep" ] || keep=$(mktemp -d "/tmp/skiffdeck-input-soak.$seed.XXXXXX")
if [ -z "${SKIFFDECK_TEST_SINK:-}" ]; then
  exec "$root/scripts/with-services.sh" "$0" --seed "$seed" --minutes "$minutes" --library "$library" \
    --build "$build" --keep "$keep"
fi

mkdir -p "$keep"
player="$build/src/orrisong-skiffdeck"
drop="$build/tests/xdnd_drop"
ping="$build/tests/wm_ping"
faults="$keep/faults.log"
actions="$keep/actions.log"
: >"$faults"
: >"$actions"
export NO_COLOR=1 SPDLOG_LEVEL=info
export LSAN_OPTIONS="suppressions=$root/tests/support/lsan.supp"
export ASAN_OPTIONS="detect_leaks=1:log_path=$keep/asan"
# Links in the about page open a browser: a stand-in records them instead.
mkdir -p "$keep/bin"
printf '#!/bin/sh\necho "$@" >>"%s/opened-links.log"\n' "$keep" >"$keep/bin/xdg-open"
chmod +x "$keep/bin/xdg-open"
export PATH="$keep/bin:$PATH"

RANDOM=$seed
pick() { local n=$1; echo $((RANDOM % n)); }
note() { echo "$(date +%T) $*" >>"$actions"; }
fault() {
  echo "$(date +%T) $*" >>"$faults"
  echo "input-soak: FAULT: $*" >&2
}

mapfile -t tracks < <(find "$library" -type f | sort)
mapfile -t folders < <(find "$library" -mindepth 1 -type d | sort)
[ "${#tracks[@]}" -gt 0 ] || { echo "input-soak: no files in $library" >&2; exit 2; }

pid=""
window=""
launches=0
run_log=""
start_player() {
  launches=$((launches + 1))
  run_log="$keep/player.$launches.log"
  local args=()
  local n=$(($(pick 6) + 1)) i
  for ((i = 0; i < n; i++)); do args+=("${tracks[$(pick ${#tracks[@]})]}"); done
  "$player" "${args[@]}" >"$run_log" 2>&1 &
  pid=$!
  note "player $launches started as $pid with ${#args[@]} files"
  local t
  for t in $(seq 1 300); do
    window=$(xdotool search --pid "$pid" --name '^Orrisong Skiffdeck$' 2>/dev/null | head -n1)
    [ -n "$window" ] && grep -q "window ready" "$run_log" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  fault "player $launches did not show its window"
  return 1
}

# The player's log lines at ERROR (and any sanitizer report) that were not seen before. The decoding
# framework's own complaints about the damaged files are expected.
seen_lines=0
check_log() {
  [ -f "$run_log" ] || return 0
  local total
  total=$(wc -l <"$run_log")
  if [ "$total" -gt "$seen_lines" ]; then
    tail -n +"$((seen_lines + 1))" "$run_log" | head -n "$((total - seen_lines))" |
      grep -E 'ERROR|AddressSanitizer|LeakSanitizer|runtime error|terminate called|Assertion' |
      grep -v 'ffmpeg: decoding framework message' |
      while IFS= read -r line; do fault "log of player $launches: $line"; done
    seen_lines=$total
  fi
}

# After the player ended: a close by its own button is fine, anything else is a fault.
player_ended() {
  wait "$pid"
  local status=$?
  check_log
  seen_lines=0
  if [ "$status" -ne 0 ]; then
    fault "player $launches ended with status $status"
  else
    note "player $launches closed (status 0)"
  fi
  pid=""
  window=""
}

playlist_window() { xdotool search --name '^Playlist .+ Orrisong Skiffdeck$' 2>/dev/null | head -n1; }
dialog_window() { xdotool search --onlyvisible --class 'zenity' 2>/dev/null | head -n1; }
geometry() {  # sets gx gy gw gh of window $1
  local info
  info=$(xwininfo -id "$1" 2>/dev/null) || return 1
  gx=$(awk '/Absolute upper-left X/ {print $NF}' <<<"$info")
  gy=$(awk '/Absolute upper-left Y/ {print $NF}' <<<"$info")
  gw=$(awk '/Width:/ {print $NF}' <<<"$info")
  gh=$(awk '/Height:/ {print $NF}' <<<"$info")
  [ -n "$gw" ] && [ "$gw" -gt 0 ] && grep -q IsViewable <<<"$info"
}

# A point in window $1: a third of the time on its rim (the resize zones and the title bar's edge
# buttons), else anywhere.
point_in() {
  geometry "$1" || return 1
  if [ "$(pick 3)" -eq 0 ]; then
    case $(pick 4) in
      0) px=$((gx + $(pick 6))); py=$((gy + $(pick gh))) ;;
      1) px=$((gx + gw - 1 - $(pick 6))); py=$((gy + $(pick gh))) ;;
      2) px=$((gx + $(pick gw))); py=$((gy + $(pick 30))) ;;
      3) px=$((gx + $(pick gw))); py=$((gy + gh - 1 - $(pick 6))) ;;
    esac
  else
    px=$((gx + $(pick gw))); py=$((gy + $(pick gh)))
  fi
}

target_window() {
  local list
  list=$(playlist_window)
  if [ -n "$list" ] && [ "$(pick 3)" -eq 0 ]; then echo "$list"; else echo "$window"; fi
}

keys=(space n p l s a t r h Left Right shift+Left shift+Right Up Down Delete Escape Tab Return Home End
  Page_Up Page_Down ctrl+a ctrl+o F1 x 1 minus plus)
do_key() {
  local w k
  w=$(target_window)
  k=${keys[$(pick ${#keys[@]})]}
  xdotool windowactivate "$w" >/dev/null 2>&1
  xdotool key --clearmodifiers "$k" 2>/dev/null
  note "key $k on $w"
  [ "$k" = ctrl+o ] && cancel_dialog
}
cancel_dialog() {
  local d t
  for t in $(seq 1 50); do
    d=$(dialog_window)
    [ -n "$d" ] && break
    sleep 0.1
  done
  [ -n "$d" ] || { note "no dialog came"; return 0; }
  sleep 0.$(pick 10)
  for t in 1 2 3 4 5; do
    xdotool windowactivate "$d" >/dev/null 2>&1
    xdotool key --clearmodifiers Escape 2>/dev/null
    sleep 0.3
    [ -z "$(dialog_window)" ] && { note "dialog cancelled"; return 0; }
  done
  # The dialog program is the player's child, started for this run: it is ended by its number.
  local dialog_pid
  dialog_pid=$(xdotool getwindowpid "$d" 2>/dev/null)
  if [ -n "$dialog_pid" ] && [ "$(ps -o ppid= -p "$dialog_pid" 2>/dev/null | tr -d ' ')" = "$pid" ]; then
    kill "$dialog_pid" 2>/dev/null
    note "dialog still open: its program $dialog_pid ended"
  fi
}
do_click() {
  local w
  w=$(target_window)
  point_in "$w" || return 0
  local buttons=(1 1 1 1 3 2)
  local b=${buttons[$(pick ${#buttons[@]})]}
  local repeat=$(($(pick 4) == 0 ? 2 : 1))
  xdotool mousemove "$px" "$py" click --repeat "$repeat" --delay 60 "$b" 2>/dev/null
  note "click $b x$repeat at $px,$py on $w"
  # A click on the Open files button opens the dialog too.
  sleep 0.2
  [ -n "$(dialog_window)" ] && cancel_dialog
}
do_drag() {
  local w
  w=$(target_window)
  point_in "$w" || return 0
  local x0=$px y0=$py
  local dx=$(($(pick 401) - 200)) dy=$(($(pick 301) - 150)) steps=$(($(pick 10) + 2)) s
  xdotool mousemove "$x0" "$y0" mousedown 1 2>/dev/null
  for ((s = 1; s <= steps; s++)); do
    xdotool mousemove $((x0 + dx * s / steps)) $((y0 + dy * s / steps)) 2>/dev/null
    sleep 0.03
  done
  xdotool mouseup 1 2>/dev/null
  note "drag from $x0,$y0 by $dx,$dy on $w"
  sleep 0.2
  [ -n "$(dialog_window)" ] && cancel_dialog
}
do_wheel() {
  local w
  w=$(target_window)
  point_in "$w" || return 0
  local b=$(($(pick 2) + 4)) n=$(($(pick 6) + 1))
  xdotool mousemove "$px" "$py" click --repeat "$n" --delay 20 "$b" 2>/dev/null
  note "wheel $b x$n at $px,$py on $w"
}
do_window_manager() {
  local w
  w=$(target_window)
  case $(pick 4) in
    0) xdotool windowmove "$w" $(($(pick 1000))) $(($(pick 900))) 2>/dev/null; note "move $w" ;;
    1) xdotool windowsize "$w" $(($(pick 900) + 100)) $(($(pick 700) + 60)) 2>/dev/null; note "size $w" ;;
    2)
      xdotool windowminimize "$w" 2>/dev/null
      sleep 0.$(pick 10)
      xdotool windowactivate "$w" 2>/dev/null || xdotool windowmap "$w" 2>/dev/null
      note "minimise and restore $w"
      ;;
    3) xdotool windowactivate "$w" 2>/dev/null; note "activate $w" ;;
  esac
}
launch_files() {
  local n=$(($(pick 8) + 1)) i
  launch_args=()
  for ((i = 0; i < n; i++)); do
    case $(pick 6) in
      0) launch_args+=("${folders[$(pick ${#folders[@]})]}") ;;
      1) launch_args+=("$library/does not exist $(pick 100).mp3") ;;
      *) launch_args+=("${tracks[$(pick ${#tracks[@]})]}") ;;
    esac
  done
}
do_second_launch() {
  launch_files
  [ "$(pick 2)" -eq 0 ] && launch_args=(--enqueue "${launch_args[@]}")
  local out="$keep/launch.$RANDOM.log" status=0
  timeout 60 "$player" "${launch_args[@]}" >"$out" 2>&1 || status=$?
  note "second launch with ${#launch_args[@]} arguments: status $status"
  if [ "$status" -ne 0 ] || ! grep -q "handed to the running instance" "$out"; then
    # A player closing at that moment may leave the launch to become the player: not a fault then.
    if grep -q "window ready" "$out"; then
      fault "a second launch opened a window of its own (status $status): $out"
    elif kill -0 "$pid" 2>/dev/null; then
      fault "a second launch did not hand over (status $status): $out"
    fi
  else
    rm -f "$out"
  fi
}
do_drop() {
  local w
  w=$(target_window)
  launch_files
  # The drop source's own leaks at exit are not the player's.
  ASAN_OPTIONS=detect_leaks=0 "$drop" "$w" "${launch_args[@]}" >/dev/null 2>&1
  note "drop of ${#launch_args[@]} paths on $w: status $?"
}
alt_sinks=0
do_sink_change() {
  case $(pick 3) in
    0)
      alt_sinks=$((alt_sinks + 1))
      pactl load-module module-null-sink sink_name="soak_alt$alt_sinks" rate=$((alt_sinks % 2 ? 44100 : 48000)) \
        norewinds=1 >/dev/null 2>&1
      pactl set-default-sink "soak_alt$alt_sinks" 2>/dev/null
      note "new default sink soak_alt$alt_sinks"
      ;;
    1)
      pactl set-default-sink "$SKIFFDECK_TEST_SINK" 2>/dev/null
      note "default sink back to $SKIFFDECK_TEST_SINK"
      ;;
    2)
      local m
      m=$(pactl list short modules | awk '/sink_name=soak_alt/ {print $1}' | head -n1)
      if [ -n "$m" ]; then
        pactl set-default-sink "$SKIFFDECK_TEST_SINK" 2>/dev/null
        pactl unload-module "$m" 2>/dev/null
        note "sink module $m unloaded"
      fi
      ;;
  esac
}

check_alive() {
  [ -n "$pid" ] || return 1
  kill -0 "$pid" 2>/dev/null && [ "$(ps -o stat= -p "$pid" 2>/dev/null | cut -c1)" != Z ]
}
check_ping() {
  local w ms
  for w in "$window" $(playlist_window); do
    [ -n "$w" ] || continue
    xwininfo -id "$w" >/dev/null 2>&1 || continue
    if ! ms=$("$ping" "$w" 2000 2>/dev/null); then
      [ -n "$(dialog_window)" ] && continue  # the open-files dialog holds the frame
      check_alive || return 0
      fault "window $w did not answer a ping within 2 s"
    fi
  done
}
check_second_player() {
  local others
  others=$(pgrep -f -- "orrisong-skiffdeck --plan-fd" | while read -r p; do
    [ "$p" = "$pid" ] && continue
    { tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | grep -qxF "XDG_CONFIG_HOME=$XDG_CONFIG_HOME" && echo "$p"
  done)
  [ -z "$others" ] && { second_seen=""; return 0; }
  if [ "$others" = "${second_seen:-}" ]; then
    fault "a second player stays: $others"
  fi
  second_seen=$others
}
silent_checks=0
check_sound() {
  # The player's own stream: uncorked means it says it plays.
  local corked
  corked=$(pactl list sink-inputs 2>/dev/null | awk -v p="$pid" '
    /^Sink Input/ { c = "" } /Corked:/ { c = $2 } /application.process.id = / { gsub(/"/, "", $3); if ($3 == p) print c }')
  [ "$corked" = no ] || return 0
  # A volume of 0 is silence too: the volume goes to full first (the Up key, as a user would).
  xdotool windowactivate "$window" >/dev/null 2>&1
  xdotool key --clearmodifiers --repeat 12 --delay 20 Up 2>/dev/null
  note "volume up for the sound check"
  sleep 0.5
  local sink
  sink=$(pactl list sink-inputs 2>/dev/null | awk -v p="$pid" '
    /^Sink Input/ { s = "" } /^[[:space:]]*Sink:/ { s = $2 } /application.process.id = / { gsub(/"/, "", $3); if ($3 == p) print s }')
  local name
  name=$(pactl list short sinks | awk -v s="$sink" '$1 == s {print $2}')
  [ -n "$name" ] || return 0
  local rec="$keep/check.raw"
  timeout 3 parecord --device="$name.monitor" --raw --format=s16le --rate=8000 --channels=1 "$rec" 2>/dev/null
  local peak
  peak=$(od -An -v -td2 -w2 "$rec" 2>/dev/null | awk '{v = $1 < 0 ? -$1 : $1; if (v > m) m = v} END {print m + 0}')
  silent_checks=$((silent_checks + 1))
  if [ "$peak" -lt 100 ]; then
    # Still uncorked after the silence?
    corked=$(pactl list sink-inputs 2>/dev/null | awk -v p="$pid" '
      /^Sink Input/ { c = "" } /Corked:/ { c = $2 } /application.process.id = / { gsub(/"/, "", $3); if ($3 == p) print c }')
    if [ "$corked" = no ]; then
      local shot="$keep/silent.$silent_checks.png"
      ffmpeg -v error -nostdin -y -f x11grab -i "$DISPLAY" -frames:v 1 "$shot" 2>/dev/null
      fault "sink $name silent for 3 s while the player's stream runs (peak $peak): $shot"
    fi
  fi
}

start_player || exit 2
end=$((SECONDS + minutes * 60))
next_rss=$SECONDS
next_sound=$((SECONDS + 20))
steps=0
while [ "$SECONDS" -lt "$end" ]; do
  steps=$((steps + 1))
  if ! check_alive; then
    [ -n "$pid" ] && player_ended
    start_player || break
  fi
  r=$(pick 100)
  if [ "$r" -lt 28 ]; then do_key
  elif [ "$r" -lt 52 ]; then do_click
  elif [ "$r" -lt 64 ]; then do_drag
  elif [ "$r" -lt 72 ]; then do_wheel
  elif [ "$r" -lt 80 ]; then do_window_manager
  elif [ "$r" -lt 86 ]; then do_second_launch
  elif [ "$r" -lt 91 ]; then do_drop
  elif [ "$r" -lt 94 ]; then do_sink_change
  else sleep 0.$(pick 10); note "pause"
  fi
  # The close button, a Close from the title bar, ends the player: that is fine.
  sleep 0.0$(pick 10)
  check_alive || continue
  check_log
  check_ping
  [ $((steps % 10)) -eq 0 ] && check_second_player
  if [ "$SECONDS" -ge "$next_rss" ]; then
    echo "$(date +%T) $launches $(ps -o rss= -p "$pid" 2>/dev/null)" >>"$keep/rss.log"
    next_rss=$((SECONDS + 60))
  fi
  if [ "$SECONDS" -ge "$next_sound" ]; then
    check_sound
    next_sound=$((SECONDS + 20))
  fi
done

if check_alive; then
  kill "$pid"
  player_ended
fi
cat "$keep"/asan.* 2>/dev/null | grep -q . && fault "sanitizer reports in $keep/asan.*"
echo "input-soak: seed $seed, $steps inputs, $launches player launches, $(wc -l <"$faults") faults; logs in $keep"
[ -s "$faults" ] && exit 1
exit 0
