#!/usr/bin/env bash
# --register and --unregister of the real executable, for a user whose home and data folder are a
# temporary folder: the desktop entry passes desktop-file-validate, the summary is printed and the
# status is 0; --unregister removes what --register wrote; a data folder that cannot be written gives
# "--register failed: ..." on standard error and status 1.
set -euo pipefail
build=$(cd "$1" && pwd)
player="$build/src/orrisong-skiffdeck"
tmp=$(mktemp -d)
trap 'chmod -R u+w "$tmp" 2>/dev/null; rm -rf "$tmp"' EXIT
fail() { echo "register: $*" >&2; exit 1; }

export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/data" XDG_CONFIG_HOME="$tmp/home/config" NO_COLOR=1
mkdir -p "$HOME"
entry="$XDG_DATA_HOME/applications/app.orrisong.skiffdeck.desktop"
icon="$XDG_DATA_HOME/icons/hicolor/128x128/apps/app.orrisong.skiffdeck.png"
menu="$XDG_DATA_HOME/kio/servicemenus/app.orrisong.skiffdeck.desktop"
exe=$(readlink -f "$player")

"$player" --register >"$tmp/out" 2>"$tmp/err" || fail "--register exited $?: $(cat "$tmp/err")"
[ ! -s "$tmp/err" ] || fail "stderr: $(cat "$tmp/err")"
[ "$(wc -l <"$tmp/out")" -eq 1 ] || fail "expected one summary line: $(cat "$tmp/out")"
grep -q 'Play with Skiffdeck' "$tmp/out" || fail "summary: $(cat "$tmp/out")"
grep -qF "$exe" "$tmp/out" || fail "summary does not name $exe: $(cat "$tmp/out")"
for file in "$entry" "$icon" "$menu"; do [ -f "$file" ] || fail "missing $file"; done
[ -x "$menu" ] || fail "the service menu is not executable"
validation=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $validation"
[ -z "$validation" ] || fail "desktop-file-validate complains: $validation"
grep -qxF "Exec=\"$exe\" -- %F" "$entry" || fail "Exec: $(grep '^Exec=' "$entry")"

# In the language of the settings.
mkdir -p "$XDG_CONFIG_HOME/orrisong-skiffdeck"
printf '{"language":"fr"}' >"$XDG_CONFIG_HOME/orrisong-skiffdeck/settings.json"
"$player" --register >"$tmp/out" || fail "--register in French exited $?"
grep -q '^Name=Lire avec Skiffdeck' "$entry" || fail "French labels: $(grep '^Name=' "$entry")"
rm "$XDG_CONFIG_HOME/orrisong-skiffdeck/settings.json"

# Folders keep the program that opened them before: a system whose file manager is the only
# application for folders, and a user who chose another player for FLAC. Registering changes
# neither choice, and the user's mimeapps.list stays as it was.
system="$tmp/system"
mkdir -p "$system/applications" "$tmp/config-dirs"
printf '[Desktop Entry]\nType=Application\nName=Filer\nExec=true %%U\nMimeType=inode/directory;\n' \
  >"$system/applications/filer.desktop"
printf '[Desktop Entry]\nType=Application\nName=Other\nExec=true %%U\nMimeType=audio/flac;\n' \
  >"$system/applications/other-player.desktop"
update-desktop-database "$system/applications"
printf '[Default Applications]\naudio/flac=other-player.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"
cp "$XDG_CONFIG_HOME/mimeapps.list" "$tmp/mimeapps.before"
default_for() {
  XDG_DATA_DIRS="$system" XDG_CONFIG_DIRS="$tmp/config-dirs" XDG_CURRENT_DESKTOP= DE=generic \
    xdg-mime query default "$1"
}
"$player" --register >"$tmp/out" || fail "--register exited $?"
[ "$(default_for inode/directory)" = filer.desktop ] || fail "folders now open with $(default_for inode/directory)"
[ "$(default_for audio/flac)" = other-player.desktop ] || fail "FLAC now opens with $(default_for audio/flac)"
cmp -s "$XDG_CONFIG_HOME/mimeapps.list" "$tmp/mimeapps.before" || fail "mimeapps.list changed"
grep -q '^MimeType=.*inode/directory;' "$menu" || fail "the service menu lost the folders"

"$player" --unregister >"$tmp/out" 2>"$tmp/err" || fail "--unregister exited $?: $(cat "$tmp/err")"
[ "$(cat "$tmp/out")" = 'removed the desktop entry, its icon and the file-manager service menu for the current user.' ] \
  || fail "--unregister printed: $(cat "$tmp/out")"
for file in "$entry" "$icon" "$menu"; do [ ! -e "$file" ] || fail "$file still there"; done

# A data folder that is a file cannot hold the entries (this works as root too, unlike a mode).
rm -rf "$XDG_DATA_HOME"
printf 'not a folder' >"$XDG_DATA_HOME"
status=0
"$player" --register >"$tmp/out" 2>"$tmp/err" || status=$?
[ "$status" -eq 1 ] || fail "an unwritable folder gave status $status"
grep -q '^--register failed: .\+' "$tmp/err" || fail "stderr: $(cat "$tmp/err")"
[ ! -s "$tmp/out" ] || fail "stdout: $(cat "$tmp/out")"
echo "register: ok"
