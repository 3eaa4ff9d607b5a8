#!/usr/bin/env bash
# Builds a static Qt for WebAssembly from Debian's own qt6-base source with Debian's emscripten,
# once, into a cache outside the work tree, and prints its prefix. The cache folder is keyed by
# the Qt and emscripten versions, the configure options and the parts left out, so changing any of
# them builds anew. A folder without its completion stamp is a half-built one and is removed,
# never used. Debian 13 or later: Debian 12's emscripten is too old for Qt 6.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/qt-build.sh

say() { echo "Qt for the web: $*" >&2; }
fail() { say "$*"; exit 1; }

version=$(dpkg-query -W -f='${Version}' "qt6-base-dev:$(dpkg --print-architecture)" 2>/dev/null) \
    || fail "qt6-base-dev is not installed (run scripts/setup-debian.sh web)"
emscripten=$(dpkg-query -W -f='${Version}' emscripten 2>/dev/null) \
    || fail "emscripten is not installed (run scripts/setup-debian.sh web)"
case $version in
    6.4.*|6.5.*|6.6.*|6.7.*)
        fail "Qt $version is too old here: build the browser edition on Debian 13 (scripts/debian13.sh run ./build.sh web)" ;;
esac

# Only what the program uses: Core, Gui and Widgets with the wasm platform; the host's own Qt of
# the same version gives moc, uic and rcc. No thread (a page's main thread runs everything), no
# image format plugin (the program draws its images from raw bytes), and none of the modules,
# widgets, dialogs and file features it does not use; the wasm platform needs OpenGL's headers and
# the clipboard. A unity build (several sources compiled as one) halves the time.
options="-platform wasm-emscripten -qt-host-path /usr -release -static -unity-build -optimize-size
 -nomake examples -nomake tests -no-feature-testlib -no-feature-thread
 -no-feature-sql -no-feature-network -no-feature-printsupport -no-feature-concurrent
 -no-feature-xml -no-dbus -no-feature-vulkan -no-icu -no-glib -no-fontconfig
 -no-feature-jpeg -no-feature-gif -no-feature-ico -no-feature-tabletevent
 -no-feature-sessionmanager -no-feature-systemtrayicon -no-feature-permissions
 -no-feature-commandlineparser -no-feature-mimetype -no-feature-filesystemwatcher
$qt_unused"
# Parts that Qt builds whatever the features say, and that the page does not use: the minimal and
# offscreen platforms, the support libraries of Linux's framebuffer platforms, the examples' icons.
unbuilt="src/plugins/platforms/CMakeLists.txt:minimal src/plugins/platforms/CMakeLists.txt:offscreen
 src/platformsupport/CMakeLists.txt:devicediscovery src/platformsupport/CMakeLists.txt:fbconvenience
 src/assets/CMakeLists.txt:icons"

cache=${KALMIRODE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kalmirode}
key=$(printf '%s\n%s\n%s\n%s\n' "$version" "$emscripten" "$options" "$unbuilt" | sha256sum | cut -c1-12)
prefix=$cache/qt-web-$key
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi
rm -rf "$prefix"

work=$cache/qt-web-build-$key
log=$cache/qt-web-$key.log
rm -rf "$work"
mkdir -p "$work" "$prefix"
say "building Qt ${version%%+*} with emscripten ${emscripten%%+*} into $prefix (log: $log); it says how far it is every minute"

# Qt's configure finds emscripten through an SDK folder named by EMSDK, whose .emscripten names the
# compiler's folder relative to it. Debian's emscripten is one folder, with its libraries built.
emsdk=$prefix/emsdk
mkdir -p "$emsdk/upstream"
ln -sfn /usr/share/emscripten "$emsdk/upstream/emscripten"
echo "EMSCRIPTEN_ROOT = 'upstream/emscripten'" >"$emsdk/.emscripten"
export EMSDK=$emsdk

build_qt "Qt for the web" "$version" "$work" "$prefix" "$log"
echo "$prefix"
