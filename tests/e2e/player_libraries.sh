#!/usr/bin/env bash
# The libraries the player's start loads: those of rare paths are opened when the path runs, never
# linked (libcurl for the update check, libtiff for TIFF covers, ICU for artist keys), and so is
# nothing they pull in; the window's come with the window module, or are opened when first called
# (fonts, pictures, the charset guess); TagLib comes with the tag module; logging is compiled in.
set -euo pipefail
build=$1
player="$build/src/orrisong-skiffdeck-player"
fail() { echo "player_libraries: $*" >&2; exit 1; }

loaded=$(ldd "$player") || fail "ldd failed"
for library in libcurl libtiff libicuuc libicudata libssl libcrypto libgnutls libgssapi_krb5 libldap libssh2 \
               libnghttp2 librtmp libidn2 libpsl libLerc libjbig libdeflate; do
  if grep -q "^[[:space:]]*$library[.-]" <<<"$loaded"; then fail "the player loads $library at start"; fi
done
# SDL2 and the libraries it pulls in come with the window module, which the player opens once its
# engine is starting: the first track's sound does not wait for them.
for library in libSDL2 libXrandr libwayland-client libasound; do
  if grep -q "^[[:space:]]*$library[.-]" <<<"$loaded"; then fail "the player loads $library at start"; fi
done
# Nothing on the way to a launch's first sound calls these (but a WavPack track's): the player opens
# them when first called (app/deferred_libraries.cpp), and does not link the update check's
# signatures at all.
for library in libfreetype libstb libpng16 libjpeg libwebp libgif libuchardet libbrotlidec libsodium libspdlog libfmt \
               libkissfft-float libwavpack; do
  if grep -q "^[[:space:]]*$library[.-]" <<<"$loaded"; then fail "the player loads $library at start"; fi
done
# The player exports what its window module and its libraries take from it, not its whole symbol
# table (about 5,000 symbols), which the loader would map and search at every start.
exported=$(nm -D --defined-only "$player" | wc -l)
[ "$exported" -lt 1000 ] || fail "the player exports $exported symbols"
module="$build/src/orrisong-skiffdeck-window.so"
module_loaded=$(ldd "$module") || fail "ldd of the window module failed"
grep -q "^[[:space:]]*libSDL2-2.0.so" <<<"$module_loaded" || fail "the window module does not link SDL2"
# TagLib comes with the tag module, which the player opens when it first reads a tag.
if grep -q "^[[:space:]]*libtag[.]" <<<"$loaded"; then fail "the player loads libtag at start"; fi
module_loaded=$(ldd "$build/src/orrisong-skiffdeck-tags.so") || fail "ldd of the tag module failed"
grep -q "^[[:space:]]*libtag[.]so" <<<"$module_loaded" || fail "the tag module does not link TagLib"
# They are still there to be opened.
# (The cache is read whole first: grep -q ending a pipe early would fail it under pipefail.)
cache=$(ldconfig -p) || fail "ldconfig failed"
for library in libcurl.so.4 libtiff.so.6 libicuuc.so.72; do
  grep -q "^[[:space:]]*$library " <<<"$cache" || fail "$library is not installed"
done

# The program every launch starts, whose start is a hand-off's whole life, is linked statically and
# loads no library at all. (Sanitized builds leave the runtimes shared: theirs need them.)
launcher="$build/src/orrisong-skiffdeck"
launcher_loaded=$(ldd "$launcher" 2>&1) || true
if ! grep -q "libasan\|libtsan" <<<"$launcher_loaded"; then
  grep -q "statically linked" <<<"$launcher_loaded" || fail "the launch program loads libraries: $launcher_loaded"
  readelf -h "$launcher" | grep -q "Type:.*DYN" || fail "the launch program is not position-independent"
fi

# The update check runs in a program of its own, which loads neither the window's nor the sound's
# libraries; it logs as the player does and writes its outcome on descriptor 3 (nothing when the
# check failed, here against a port where nothing listens).
updater="$build/src/orrisong-skiffdeck-update"
loaded=$(ldd "$updater") || fail "ldd of the update program failed"
for library in libSDL2 libpulse libX11 libfreetype libtag libicuuc libcurl; do
  if grep -q "^[[:space:]]*$library[.-]" <<<"$loaded"; then fail "the update program loads $library at start"; fi
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
XDG_CACHE_HOME="$tmp/cache" SKIFFDECK_UPDATE_URL=https://127.0.0.1:9/latest.json NO_COLOR=1 \
  "$updater" 3>"$tmp/outcome" >"$tmp/log" 2>&1 || fail "the update program failed: $(cat "$tmp/log")"
grep -q 'WARN orrisong_skiffdeck::update: update check failed' "$tmp/log" || fail "no failed check logged: $(cat "$tmp/log")"
[ ! -s "$tmp/outcome" ] || fail "an outcome was written for a failed check"
echo "player_libraries: ok"
