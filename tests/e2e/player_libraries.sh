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
for library in libcurl.so.4 libtiff.so.6; do
  ldconfig -p | grep -q "^[[:space:]]*$library " || fail "$library is not installed"
done
