#!/usr/bin/env bash
# The browser edition, built and tested on this machine: a static Qt for the web (built once into
# a cache), the program linked for a page, dist/web/kalmirode.html, and the page tested in
# Chromium, Firefox ESR and WebKitGTK, each started by the tests on 127.0.0.1 only.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh web
qt=$(scripts/build-qt-web.sh)
build=build-web
# Qt's toolchain file finds emscripten through the SDK folder made beside that Qt.
export EMSDK=$qt/emsdk

fresh=""
grep -qsx "Qt6_DIR:PATH=$qt/lib/cmake/Qt6" "$build/CMakeCache.txt" || fresh=--fresh
# shellcheck disable=SC2086
cmake $fresh -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake"
cmake --build "$build" --parallel "$(nproc)"
ls -l dist/web/kalmirode.html
