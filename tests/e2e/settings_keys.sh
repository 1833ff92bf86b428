#!/usr/bin/env bash
# A keyboard-only user reaches the settings: Tab focuses the title bar's buttons as they are read
# (gear, pin, minimise, close), Enter on the gear opens the settings view; Tab goes on over the title
# bar to the view's language box, Enter opens the list, Tab walks it (system, English, Français) and the keypad's
# Enter picks French, which is saved at once; Shift+Tab from there reaches the last area of the window, the
# update-check box, and Enter ticks it, saved at once too. The player's own shortcuts keep working
# with the box focused: S toggles the spectrum. Escape closes the view, and Tab and Enter act on the
# player's controls again (the spectrum, whose toggle is saved), not on the closed view. At exit the
# file holds the choices.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"

folder="$XDG_CONFIG_HOME/orrisong-skiffdeck"
settings="$folder/settings.json"
mkdir -p "$folder"
printf '{"volume": 0.5, "language": "en", "check_updates": false, "show_spectrum": true}' >"$settings"

# The shell logs each wait for input: a key has been dealt with, and the frame after it drawn, once
# the loop waits again. Keys are sent one at a time so that each acts on the layout the one before it
# left (Tab moves over the areas of the last frame).
export SPDLOG_LEVEL="info,skiffdeck_shell=trace"
press() { settle_after key "$1"; }
saved() { grep -q "$1" "$settings"; }

show_player
wait_for 10 grep -q "waiting for input" "$tmp/out.log" || fail "the player never waits for input"

# 1. The first Tab reaches the gear; Enter opens the settings view.
press Tab
press Return
# 2. Pin, minimise and close, then the view's language box (left of its close button): Enter opens
#    the list, Tab three times reaches Français, the keypad's Enter picks it.
for _ in 1 2 3 4; do press Tab; done
press Return
for _ in 1 2 3; do press Tab; done
press KP_Enter
wait_for 10 saved '"language": "fr"' || fail "French was not saved: $(cat "$settings")"
# 3. The picked entry went with its list: Shift+Tab starts at the last area, the update-check box.
press shift+Tab
press Return
wait_for 10 saved '"check_updates": true' || fail "the update check was not turned on: $(cat "$settings")"
# 4. A shortcut with the box focused is still the shortcut: S hides the spectrum.
press s
wait_for 10 saved '"show_spectrum": false' || fail "S did not toggle the spectrum: $(cat "$settings")"
press s
wait_for 10 saved '"show_spectrum": true' || fail "S did not toggle the spectrum back: $(cat "$settings")"
# 5. Escape closes the view, and the focus of its box goes with it: Tab starts again at the title bar,
#    and the fifth is the spectrum, first of the player's controls, which Enter hides. With the view
#    still open the fifth would be its language box.
press Escape
for _ in 1 2 3 4 5; do press Tab; done
press Return
wait_for 10 saved '"show_spectrum": false' || fail "Escape did not close the view: $(cat "$settings")"
grep -q '"check_updates": true' "$settings" || fail "Enter went to the closed view: $(cat "$settings")"

# 6. The exit save keeps them.
gone() { ! kill -0 "$pid" 2>/dev/null; }
for _ in 1 2 3; do
  focus && xdotool key --clearmodifiers alt+F4
  wait_for 20 gone && break
done
gone || fail "the player did not close"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "the player ended with status $status"
for want in '"language": "fr"' '"check_updates": true' '"show_spectrum": false'; do
  saved "$want" || fail "the exit save lost $want: $(cat "$settings")"
done
echo "settings_keys: ok"
