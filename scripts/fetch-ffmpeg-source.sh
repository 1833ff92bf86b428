#!/usr/bin/env bash
# Fetches and unpacks Debian's own FFmpeg source package, of the version this machine's packages ship,
# for the lean static build of the engine (core/ffmpeg.cmake builds it). Called by install-deps.sh.
#
# Apt fetches it through a configuration of its own: a sources list with a deb-src entry for each
# Debian suite the machine's apt already reads, and its own lists and cache, all under the cache
# folder. The system's apt configuration, lists and cache are left as they are. Apt checks the
# sources index against the archive's signed release file and the downloaded files against the
# index; dpkg-source checks them once more against the .dsc as it unpacks and applies Debian's
# patches.
#
# The unpacked tree lands in $SKIFFDECK_FFMPEG_CACHE/source/<version> (default build/ffmpeg), with
# source/current pointing at it; a version already unpacked is not fetched again.
set -euo pipefail
cd "$(dirname "$0")/.."

cache=${SKIFFDECK_FFMPEG_CACHE:-$PWD/build/ffmpeg}
# The package whose version the build follows; install-deps.sh installs it.
reference=libavcodec-dev

read -r package version < <(dpkg-query -W -f='${source:Package} ${source:Version}\n' "$reference")
# The epoch is no part of the file names.
tree_name="$package-${version#*:}"
tree="$cache/source/$tree_name"
if [ -f "$tree/.skiffdeck-unpacked" ]; then
  ln -sfn "$tree_name" "$cache/source/current"
  exit 0
fi

echo "fetching the source package $package $version" >&2
apt_dir="$cache/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$cache/source"

# The Debian suites of the machine's own sources, as deb-src entries signed by Debian's archive keys.
targets() {
  apt-get indextargets --format '$(ORIGIN) $(TARGET_OF) $(REPO_URI) $(RELEASE) $(COMPONENT)' |
    awk '$1 == "Debian" && $2 == "deb" { print $3, $4, $5 }' | sort -u
}
if [ -z "$(targets)" ]; then
  # A machine whose package lists were never downloaded (or were cleaned) names no suites yet.
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
fi
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
targets | while read -r uri suite component; do
  echo "deb-src [signed-by=$keyring] $uri $suite $component"
done >"$apt_dir/sources.list"
if [ ! -s "$apt_dir/sources.list" ]; then
  echo "fetch-ffmpeg-source: apt reads no Debian suite on this machine" >&2
  exit 1
fi

apt_options=(
  -o "Dir::Etc::sourcelist=$apt_dir/sources.list"
  -o "Dir::Etc::sourceparts=-"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::Cache::pkgcache="
  -o "Dir::Cache::srcpkgcache="
  -o "APT::Sandbox::User=$(id -un)"
)
apt-get "${apt_options[@]}" update -qq

work=$(mktemp -d "$cache/source/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get "${apt_options[@]}" source --download-only -qq "$package=$version")
dsc=$(find "$work" -maxdepth 1 -name '*.dsc' | head -n 1)
if [ -z "$dsc" ]; then
  echo "fetch-ffmpeg-source: apt fetched no .dsc for $package $version" >&2
  exit 1
fi
rm -rf "$tree"
# dpkg-source checks the checksums the .dsc lists; its signature it can check only where Debian's
# developer keyring is installed, and apt has already checked every file against the signed index.
dpkg-source -x "$dsc" "$work/tree" >/dev/null
mv "$work/tree" "$tree"
touch "$tree/.skiffdeck-unpacked"
ln -sfn "$tree_name" "$cache/source/current"
