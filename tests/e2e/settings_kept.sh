#!/usr/bin/env bash
# The user's settings file is never lost. A settings.json the player refuses (a trailing comma, a
# byte-order mark) is moved aside at start, under a name that says so, and the log names where it
# went; the player runs on the defaults and its exit save writes a new settings.json; a second
# refused file takes the next free name. A settings.json that links into a dotfiles folder stays a
# link through the saves, and its target gets the new text.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"

folder="$XDG_CONFIG_HOME/orrisong-skiffdeck"
settings="$folder/settings.json"
mkdir -p "$folder"

# run_player NAME: the player without files until its window is shown (a key pressed before that is
# lost); its log in $tmp/NAME.log.
run_player() {
  "$player" >"$tmp/$1.log" 2>&1 &
  pid=$!
  wait_for 30 grep -qs "window ready" "$tmp/$1.log" || fail "no \"window ready\""
  wait_for 10 find_window || fail "no player window"
  viewable() { xwininfo -id "$window" | grep -q IsViewable; }
  wait_for 10 viewable || fail "the player window is not shown"
}
# close_player: closes the window as a user does (Alt+F4, pressed again should the window manager
# miss it), so that the exit save runs, and waits for the player's status 0.
close_player() {
  gone() { ! kill -0 "$pid" 2>/dev/null; }
  local try
  for try in 1 2 3; do
    focus && xdotool key --clearmodifiers alt+F4
    wait_for 20 gone && break
  done
  gone || fail "the player did not close"
  local status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq 0 ] || fail "the player ended with status $status"
}

# 1. Two refused files in turn: each kept byte for byte, neither over the other.
printf '{"volume": 0.3, "language": "de", "check_updates": false,}' >"$tmp/first.json"
printf '\xEF\xBB\xBF{"volume": 0.4, "check_updates": false}' >"$tmp/second.json"
n=0
for name in first second; do
  n=$((n + 1))
  cp "$tmp/$name.json" "$settings"
  run_player "$name"
  aside="$folder/settings.json.refused"
  [ "$n" = 1 ] || aside="$aside-$n"
  grep -q "settings unreadable; using defaults" "$tmp/$name.log" || fail "$name: no warning"
  grep -qF "refused settings file moved aside path=$settings moved_to=$aside" "$tmp/$name.log" ||
    fail "$name: where the file went is not logged"
  close_player
  cmp -s "$aside" "$tmp/$name.json" || fail "$name: the refused file was not kept as $aside"
  grep -q '"volume": 0.8,' "$settings" || fail "$name: the exit save did not write the defaults: $(cat "$settings")"
done
cmp -s "$folder/settings.json.refused" "$tmp/first.json" || fail "the first refused file was overwritten"

# 2. A linked settings.json: "S" (spectrum off) and the exit save go through the link.
mkdir -p "$tmp/dots"
printf '{"volume": 0.3, "language": "en", "check_updates": false}' >"$tmp/dots/skiffdeck.json"
rm -f "$settings"
ln -s "$tmp/dots/skiffdeck.json" "$settings"
run_player linked
key s
wait_for 10 grep -q '"show_spectrum": false' "$tmp/dots/skiffdeck.json" ||
  fail "the toggle was not saved through the link: $(ls -l "$settings")"
[ -L "$settings" ] || fail "settings.json is no longer a link after a save"
close_player
[ -L "$settings" ] || fail "settings.json is no longer a link after the exit save"
[ "$(readlink "$settings")" = "$tmp/dots/skiffdeck.json" ] || fail "the link points elsewhere: $(readlink "$settings")"
grep -q '"volume": 0.3,' "$tmp/dots/skiffdeck.json" || fail "the target lost the volume: $(cat "$tmp/dots/skiffdeck.json")"
[ ! -e "$folder/settings.json.tmp" ] && [ ! -e "$tmp/dots/skiffdeck.json.tmp" ] || fail "a temporary file was left"
echo "settings_kept: ok"
