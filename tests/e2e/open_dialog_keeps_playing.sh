#!/usr/bin/env bash
# A track that ends while the open-files dialog is open (Ctrl+O) is followed by the next one in the
# queue, not by silence until the dialog closes: the second of two queued tones is heard while the
# dialog is still open. The dialog is a stand-in zenity that stays open until the test lets it go,
# then answers as a cancelled one does.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"
pactl info >/dev/null 2>&1 || fail "no sound server"

sox -n -r 48000 -b 16 -c 2 "$tmp/first.wav" synth 8 sine 440 vol 0.5
sox -n -r 48000 -b 16 -c 2 "$tmp/second.wav" synth 2 sine 880 vol 0.5
mkdir -p "$tmp/bin"
cat >"$tmp/bin/zenity" <<SCRIPT
#!/bin/sh
touch "$tmp/dialog-open"
n=0
while [ ! -e "$tmp/dialog-release" ] && [ \$n -lt 1200 ]; do sleep 0.05; n=\$((n + 1)); done
exit 1
SCRIPT
chmod +x "$tmp/bin/zenity"
export PATH="$tmp/bin:$PATH"

heard() { tones | awk -v f="$1" '$1 == f && $2 >= 300 { found = 1 } END { exit !found }'; }

start_recording "$tmp/rec.raw" || fail "no recording"
show_player "$tmp/first.wav" "$tmp/second.wav"
key ctrl+o
wait_for 10 test -e "$tmp/dialog-open" || fail "the dialog was not started"
# The dialog has to be open before the first track ends, or the take shows nothing (the first
# track is long enough for a window that is slow to come up on a loaded machine).
! heard 880 || fail "the second track played before the dialog opened: $(tones | tr '\n' ';')"
wait_for 30 heard 880 || fail "the second track does not play while the dialog is open: $(tones | tr '\n' ';')"
touch "$tmp/dialog-release"
stop_recording
heard 440 || fail "the first track was not heard: $(tones | tr '\n' ';')"
echo "open_dialog_keeps_playing: ok"
