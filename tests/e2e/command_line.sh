#!/usr/bin/env bash
# The player's command-line front: the printing options, their exit codes, output into closed or
# vanishing streams, the warning for an unknown option and the log's colours.
set -euo pipefail
build=$1
player="$build/src/orrisong-skiffdeck"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "command_line: $*" >&2; exit 1; }

# Exactly the version line, whatever else is given.
"$player" --version | cmp -s - <(printf 'orrisong-skiffdeck 1.6.0\n') || fail "version: '$("$player" --version)'"
"$player" -V --help --register a.flac | cmp -s - <(printf 'orrisong-skiffdeck 1.6.0\n') || fail "-V does not win"

# Standard output closed, or a pipe whose reader is gone: nothing to see, exit 0 all the same.
status=0; "$player" --version >&- || status=$?
[ "$status" -eq 0 ] || fail "--version with stdout closed exited $status"
status=0; "$player" --help 2>&- >&- || status=$?
[ "$status" -eq 0 ] || fail "--help with stdout and stderr closed exited $status"
set +o pipefail
"$player" --version | true
status=${PIPESTATUS[0]}
"$player" --foo --help | (exec 0<&-; true)
status_help=${PIPESTATUS[0]}
set -o pipefail
[ "$status" -eq 0 ] || fail "--version into a closed pipe exited $status"
[ "$status_help" -eq 0 ] || fail "--help into a closed pipe exited $status_help"

# One warning per unknown option, logged before the version line.
NO_COLOR=1 "$player" --foo --bar=1 --version >"$tmp/out" 2>"$tmp/err"
mapfile -t lines <"$tmp/out"
[ "${#lines[@]}" -eq 3 ] || fail "expected 3 lines, got: ${lines[*]}"
grep -q 'WARN orrisong_skiffdeck: unknown option ignored option=--foo$' <<<"${lines[0]}" || fail "line 1: ${lines[0]}"
grep -q 'WARN orrisong_skiffdeck: unknown option ignored option="--bar=1"$' <<<"${lines[1]}" || fail "line 2: ${lines[1]}"
[ "${lines[2]}" = "orrisong-skiffdeck 1.6.0" ] || fail "line 3: ${lines[2]}"
[ ! -s "$tmp/err" ] || fail "stderr: $(cat "$tmp/err")"

# An unknown option's terminal controls (ESC, and CSI and OSC as UTF-8 C1 characters) are shown
# escaped, never sent to the terminal as they are.
NO_COLOR=1 "$player" $'--x\e[2J' $'--y\u009b2J' $'--z\u009d0;title\u009c' --version >"$tmp/out"
LC_ALL=C grep -q $'\e\\|\xc2[\x80-\x9f]' "$tmp/out" && fail "terminal controls in the output: $(od -c "$tmp/out")"
grep -qF 'option="--y\u{9b}2J"' "$tmp/out" || fail "the C1 control is not shown escaped: $(cat -v "$tmp/out")"

# Colours unless NO_COLOR is set to something; an empty NO_COLOR does not count.
env -u NO_COLOR "$player" --foo --version | grep -q $'\x1b\\[' || fail "no colour codes without NO_COLOR"
NO_COLOR= "$player" --foo --version | grep -q $'\x1b\\[' || fail "no colour codes with an empty NO_COLOR"
NO_COLOR=1 "$player" --foo --version | grep -q $'\x1b' && fail "colour codes with NO_COLOR=1"
SPDLOG_LEVEL=error "$player" --foo --version | grep -q "unknown option" && fail "SPDLOG_LEVEL=error shows a warning"

# The usage text (English labels with English settings).
mkdir -p "$tmp/en/orrisong-skiffdeck"
printf '{"language": "en"}' >"$tmp/en/orrisong-skiffdeck/settings.json"
XDG_CONFIG_HOME="$tmp/en" "$player" --help >"$tmp/help"
[ "$(wc -l <"$tmp/help")" -eq 6 ] || fail "help is not six lines: $(cat "$tmp/help")"
head -1 "$tmp/help" | grep -qx 'usage: orrisong-skiffdeck \[--enqueue\] \[--\] \[FILE|FOLDER\]\.\.\.' || fail "usage line"
grep -qx '  --register     add "Play with Skiffdeck" / "Add to Skiffdeck playlist" to the file manager (current user)' \
  "$tmp/help" || fail "register line: $(sed -n 5p "$tmp/help")"

# The verb labels of --help follow the language of the settings, else the system's.
mkdir -p "$tmp/config/orrisong-skiffdeck"
printf '{"language": "fr"}' >"$tmp/config/orrisong-skiffdeck/settings.json"
XDG_CONFIG_HOME="$tmp/config" LANG=de_DE.UTF-8 "$player" --help >"$tmp/help_fr"
grep -qx '  --register     add "Lire avec Skiffdeck" / "Ajouter à la liste de lecture de Skiffdeck" to the file manager (current user)' \
  "$tmp/help_fr" || fail "French register line: $(sed -n 5p "$tmp/help_fr")"
[ "$(head -1 "$tmp/help_fr")" = "$(head -1 "$tmp/help")" ] || fail "the usage line is not fixed English"
printf '{"language": ""}' >"$tmp/config/orrisong-skiffdeck/settings.json"
XDG_CONFIG_HOME="$tmp/config" LANGUAGE= LC_ALL= LC_MESSAGES= LANG=de_DE.UTF-8 "$player" --help | sed -n 5p |
  grep -q '"Mit Skiffdeck abspielen"' || fail "no German labels from LANG=de_DE"
[ "$(cat "$tmp/config/orrisong-skiffdeck/settings.json")" = '{"language": ""}' ] || fail "--help wrote the settings"
# The language list counts outside the C locale only: LC_ALL=C asks for the untranslated texts.
XDG_CONFIG_HOME="$tmp/config" LANGUAGE=fr LC_ALL=C LANG=de_DE.UTF-8 "$player" --help | sed -n 5p |
  grep -q '"Play with Skiffdeck"' || fail "LC_ALL=C did not give the English labels"
XDG_CONFIG_HOME="$tmp/config" LANGUAGE=fr LC_ALL= LC_MESSAGES= LANG=C.UTF-8 "$player" --help | sed -n 5p |
  grep -q '"Lire avec Skiffdeck"' || fail "no French labels from LANGUAGE=fr under C.UTF-8"
echo "command_line: ok"
