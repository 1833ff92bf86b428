#!/usr/bin/env bash
# The libraries the player's start loads: those of rare paths are opened when the path runs, never
# linked (libcurl for the update check, libtiff for TIFF covers), and so is nothing they pull in.
set -euo pipefail
build=$1
player="$build/src/orrisong-skiffdeck-player"
fail() { echo "player_libraries: $*" >&2; exit 1; }

loaded=$(ldd "$player") || fail "ldd failed"
for library in libcurl libtiff libssl libcrypto libgnutls libgssapi_krb5 libldap libssh2 libnghttp2 librtmp \
               libidn2 libpsl libLerc libjbig libdeflate; do
  if grep -q "^[[:space:]]*$library[.-]" <<<"$loaded"; then fail "the player loads $library at start"; fi
done
# They are still there to be opened.
# (The cache is read whole first: grep -q ending a pipe early would fail it under pipefail.)
cache=$(ldconfig -p) || fail "ldconfig failed"
for library in libcurl.so.4 libtiff.so.6; do
  grep -q "^[[:space:]]*$library " <<<"$cache" || fail "$library is not installed"
done
