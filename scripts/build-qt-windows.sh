#!/bin/sh
# Builds a static Qt for 64-bit Windows from Debian's own qt6-base source, once, into a cache
# outside the work tree, and prints its prefix. The cache folder is keyed by the Qt version,
# the configure options and the toolchain file, so changing any of them builds anew. A folder
# without its completion stamp is a half-built one and is removed, never used.
set -eu
cd "$(dirname "$0")/.."

fail() { echo "build-qt-windows: $*" >&2; exit 1; }

# The building machine's own Qt: beside an arm64 one for cross-building, dpkg names both.
version=$(dpkg-query -W -f='${Version}' "qt6-base-dev:$(dpkg --print-architecture)" 2>/dev/null) \
    || fail "qt6-base-dev is not installed (run scripts/setup-debian.sh windows)"
toolchain=cmake/mingw-w64.cmake

# Only what the program and its tests use: Core, Gui, Widgets and Test, the windows and
# offscreen platforms and the Windows styles. The libraries Qt brings along are built in.
options="-release -static -static-runtime -optimize-size -xplatform win32-g++ -qt-host-path /usr
 -nomake examples -nomake tests
 -no-feature-sql -no-feature-network -no-feature-printsupport -no-feature-concurrent
 -no-feature-xml -no-dbus -no-opengl -no-feature-vulkan -no-icu -no-glib -no-fontconfig
 -no-feature-jpeg -no-feature-gif -no-feature-tabletevent -no-feature-directwrite3
 -no-feature-sessionmanager
 -qt-zlib -qt-pcre -qt-libpng -qt-freetype -qt-harfbuzz"
# Qt 6.8's Windows font database no longer builds without Direct2D; Qt 6.4's did.
case $version in
    6.4.*) options="$options -no-feature-direct2d" ;;
esac

cache=${KALMIRODE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kalmirode}
key=$(printf '%s\n%s\n' "$version" "$options" | cat - "$toolchain" | sha256sum | cut -c1-12)
prefix=$cache/qt-windows-$key
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi
rm -rf "$prefix"

work=$cache/qt-windows-build-$key
log=$cache/qt-windows-$key.log
rm -rf "$work"
mkdir -p "$work" "$prefix"
# The toolchain file is recorded in the built Qt, so it must live as long as the Qt.
cp "$toolchain" "$prefix/mingw-w64.cmake"
echo "Building Qt $version for Windows into $prefix (log: $log); this takes half an hour to an hour." >&2

if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    for sources in /etc/apt/sources.list.d/*.sources; do
        [ -f "$sources" ] || continue
        sed 's/^Types:.*/Types: deb-src/' "$sources" \
            | $sudo tee "/etc/apt/sources.list.d/kalmirode-src-$(basename "$sources")" >/dev/null
    done
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list \
            | $sudo tee /etc/apt/sources.list.d/kalmirode-src.list >/dev/null
    fi
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q >>"$log" 2>&1 \
        || fail "apt-get update for the source packages failed; see $log"
fi

(cd "$work" && apt-get source -q "qt6-base=$version") >>"$log" 2>&1 \
    || fail "could not fetch Debian's qt6-base $version source; see $log"
source=$(find "$work" -maxdepth 1 -type d -name 'qt6-base-*' | head -n1)
[ -n "$source" ] || fail "no qt6-base source folder in $work"

mkdir -p "$work/build"
# shellcheck disable=SC2086
(cd "$work/build" && "$source/configure" -prefix "$prefix" $options -- -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$prefix/mingw-w64.cmake" \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake) >>"$log" 2>&1 \
    || { tail -n 30 "$log" >&2; fail "configuring Qt for Windows failed; see $log"; }
(cd "$work/build" && cmake --build . --parallel "$(nproc)" && cmake --install .) >>"$log" 2>&1 \
    || { tail -n 30 "$log" >&2; fail "building Qt for Windows failed; see $log"; }

rm -rf "$work"
touch "$prefix/.complete"
echo "$prefix"
