#!/usr/bin/env bash
# The shortcuts on keyboards other than a US one, under a real X server. With a Russian layout the
# keys where a US keyboard has R and H (they type к and р) cycle the repeat mode and switch shuffle,
# saved at once, as the same keys do on a German or French keyboard. With NumLock off the keypad's
# 6 and 2 are Right and Down: keypad 6 seeks forward and keypad 2 lowers the volume by 0.05 (saved at
# exit); with NumLock on the same keys type digits and do neither.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"
settings="${XDG_CONFIG_HOME:?}/orrisong-skiffdeck/settings.json"
rm -f "$settings"

sox -n -r 48000 -b 16 -c 2 "$tmp/tone.wav" synth 60 sine 440 vol 0.5
SPDLOG_LEVEL="info,orrisong_skiffdeck::audio::decoder=debug" show_player "$tmp/tone.wav"
wait_for 30 grep -q 'opened' "$tmp/out.log" || fail "the track did not open"
saved() { /usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$settings" "$1" 2>/dev/null; }
is_saved() { [ "$(saved "$1")" = "$2" ]; }
sought() { [ "$(grep -c 'seeked position_ms=' "$tmp/out.log")" = "$1" ]; }

# 1. Russian: the letters on the R and H keys.
setxkbmap ru || fail "setxkbmap ru failed"
key Cyrillic_ka
wait_for 10 is_saved repeat all || fail "к (the R key) did not cycle the repeat mode: $(cat "$settings" 2>/dev/null)"
key Cyrillic_er
wait_for 10 is_saved shuffle True || fail "р (the H key) did not switch shuffle on: $(cat "$settings")"
setxkbmap us

# 2. The keypad with NumLock off (the server starts with it off): arrows. The keys are pressed by
#    their keycodes, as a hand presses them: given a keypad keysym, xdotool toggles NumLock itself
#    to reach it, and its --clearmodifiers (which key uses) takes NumLock off around each key.
# awk reads to the end: leaving early would end xkbcomp by SIGPIPE and, under pipefail, the script.
keycode() { xkbcomp -xkb "$DISPLAY" - 2>/dev/null | awk -v k="<$1>" '$1 == k && $2 == "=" && !found { sub(";", "", $3); found = $3 } END { print found }'; }
kp6=$(keycode KP6)
kp2=$(keycode KP2)
[ -n "$kp6" ] && [ -n "$kp2" ] || fail "no keycodes of the keypad's 6 and 2"
focus || fail "the player window did not get the keyboard focus"
xdotool key "$kp6"
wait_for 10 sought 1 || fail "keypad 6 with NumLock off did not seek: $(grep seeked "$tmp/out.log")"
xdotool key "$kp2"

# 3. NumLock on: digits. R is pressed after them; once its change is saved the player has handled
#    the keypad's presses before it.
focus || fail "the player window did not get the keyboard focus"
xdotool key Num_Lock "$kp6" "$kp2" r Num_Lock
wait_for 10 is_saved repeat one || fail "R did not cycle the repeat mode: $(cat "$settings")"
sought 1 || fail "keypad 6 with NumLock on sought: $(grep seeked "$tmp/out.log")"

close_player
volume=$(saved_volume "$settings")
[ "$volume" = "0.75" ] || fail "volume after keypad 2 with NumLock off, then with it on: $volume"
echo "player_keys_layouts: ok"
