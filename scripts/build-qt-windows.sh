#!/usr/bin/env bash
# Builds a static Qt for 64-bit Windows from Debian's own qt6-base source, once, into a cache
# outside the work tree, and prints its prefix. The cache folder is keyed by the Qt version,
# the configure options, the parts left out and the toolchain file, so changing any of them
# builds anew. A folder
# without its completion stamp is a half-built one and is removed, never used.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/qt-build.sh

say() { echo "Qt for Windows: $*" >&2; }
fail() { say "$*"; exit 1; }

# The building machine's own Qt: beside an arm64 one for cross-building, dpkg names both.
version=$(dpkg-query -W -f='${Version}' "qt6-base-dev:$(dpkg --print-architecture)" 2>/dev/null) \
    || fail "qt6-base-dev is not installed (run scripts/setup-debian.sh windows)"
toolchain=cmake/mingw-w64.cmake
# The options below are Qt 6.8's, the Qt that the Windows program is made and tested with.
case $version in
    6.4.*|6.5.*|6.6.*|6.7.*)
        fail "Qt $version is too old here: build the Windows program on Debian 13 (scripts/debian13.sh run ./build.sh windows)" ;;
esac

# Only what the program and its tests use: Core, Gui, Widgets and Test; the windows platform (the
# program's) and offscreen (most tests'); the Windows styles; no image format plugin (the program
# draws its images from raw bytes); and none of the modules, widgets, dialogs and file, process
# and document features it does not use. The libraries Qt brings along are built in. A unity build
# (several sources compiled as one) halves the time: it is what keeps CI from an empty cache in the hour.
options="-release -static -unity-build -static-runtime -optimize-size -xplatform win32-g++ -qt-host-path /usr
 -nomake examples -nomake tests
 -no-feature-sql -no-feature-network -no-feature-printsupport -no-feature-concurrent
 -no-feature-xml -no-dbus -no-opengl -no-feature-vulkan -no-icu -no-glib -no-fontconfig
 -no-feature-jpeg -no-feature-gif -no-feature-ico -no-feature-tabletevent -no-feature-directwrite3
 -no-feature-sessionmanager -no-feature-systemtrayicon -no-feature-permissions
 -no-feature-process -no-feature-commandlineparser -no-feature-sharedmemory
 -no-feature-systemsemaphore -no-feature-mimetype -no-feature-filesystemwatcher
$qt_unused"
# Direct2D itself stays (the Windows font code needs it), its platform plugin goes: it is a second
# copy of the windows one.
options="$options -no-feature-direct2d1_1"
# Parts that Qt builds whatever the features say, and that no Windows program of ours uses: the
# minimal platform, the support libraries of Linux's framebuffer platforms, the examples' icons.
unbuilt="src/plugins/platforms/CMakeLists.txt:minimal src/platformsupport/CMakeLists.txt:devicediscovery
 src/platformsupport/CMakeLists.txt:fbconvenience src/assets/CMakeLists.txt:icons"

cache=${KALMIRODE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kalmirode}
key=$(printf '%s\n%s\n%s\n' "$version" "$options" "$unbuilt" | cat - "$toolchain" | sha256sum | cut -c1-12)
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
say "building Qt ${version%%+*} into $prefix (log: $log); it says how far it is every minute"

build_qt "Qt for Windows" "$version" "$work" "$prefix" "$log" -DCMAKE_TOOLCHAIN_FILE="$prefix/mingw-w64.cmake"
echo "$prefix"
