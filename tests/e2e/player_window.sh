#!/usr/bin/env bash
# The player opens its window under a real X server and window manager: borderless, titled
# "Orrisong Skiffdeck", 420 x 154, class "app.orrisong.skiffdeck"; it logs its start and "window
# ready" with the time since start; closing it through the window manager ends it with status 0.
# Without a display it ends with status 1 and "Error: " and the shell's error on standard error; so
# does an installation that lost the window module, naming the module.
#
# Runs under an X server, window manager and settings folder of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"

"$player" >"$tmp/out.log" 2>"$tmp/err.log" &
pid=$!
wait_for 30 grep -q "window ready" "$tmp/out.log" || fail "no \"window ready\""
wait_for 10 find_window || fail "no window titled \"Orrisong Skiffdeck\""
mapped() { xwininfo -id "$window" | grep -q "IsViewable"; }
wait_for 10 mapped || fail "the window is not shown"

info=$(xwininfo -id "$window")
grep -q "Width: 420$" <<<"$info" || fail "width: $info"
grep -q "Height: 154$" <<<"$info" || fail "height: $info"
props=$(xprop -id "$window" WM_CLASS _MOTIF_WM_HINTS)
grep -q 'WM_CLASS(STRING) = "app.orrisong.skiffdeck", "app.orrisong.skiffdeck"' <<<"$props" || fail "class: $props"
grep -q '_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0' <<<"$props" || fail "decorations: $props"
grep -q 'starting Orrisong Skiffdeck.*version=1.6.0.*files=0' "$tmp/out.log" || fail "no start line"
grep -Eq 'window ready.*elapsed_ms=[0-9]+' "$tmp/out.log" || fail "no elapsed_ms"

key alt+F4
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "closing the window ended with status $status"

status=0
env -u DISPLAY "$player" >"$tmp/out.log" 2>"$tmp/err.log" || status=$?
[ "$status" -eq 1 ] || fail "without a display the status is $status, not 1"
grep -q '^Error: .\+' "$tmp/err.log" || fail "no \"Error: \" line"

mkdir "$tmp/no-module"
cp "$(dirname "$player")"/orrisong-skiffdeck "$(dirname "$player")"/orrisong-skiffdeck-player "$tmp/no-module/"
status=0
"$tmp/no-module/orrisong-skiffdeck" >"$tmp/out.log" 2>"$tmp/err.log" || status=$?
[ "$status" -eq 1 ] || fail "without the window module the status is $status, not 1"
grep -q '^Error: window module: .*orrisong-skiffdeck-window.so' "$tmp/err.log" || fail "module error: $(cat "$tmp/err.log")"
echo "player_window: ok"
