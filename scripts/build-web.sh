#!/usr/bin/env bash
# The browser edition, built and tested on this machine: a static Qt for the web (built once into
# a cache), the program linked for a page, dist/web/kalmirode.html, and the page tested in
# Chromium, Firefox ESR and WebKitGTK, each started by the tests on 127.0.0.1 only. With `bench`,
# it runs the page's benchmark against its floor instead of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh web
qt=$(scripts/build-qt-web.sh)
build=build-web
# Qt's toolchain file finds emscripten through the SDK folder made beside that Qt.
export EMSDK=$qt/emsdk

floor=OFF
[ "${1:-}" != bench ] || floor=ON
fresh=""
grep -qsx "Qt6_DIR:PATH=$qt/lib/cmake/Qt6" "$build/CMakeCache.txt" || fresh=--fresh
# shellcheck disable=SC2086
cmake $fresh -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKALMIRODE_WEB_FLOOR=$floor \
    -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake"
cmake --build "$build" --parallel "$(nproc)"
mkdir -p dist/web
cp "$build/page/kalmirode.html" dist/web/
echo "dist/web: kalmirode.html ($(du -h dist/web/kalmirode.html | cut -f1))"

# The tests' driver for Chromium and Firefox, from npm as the lock file pins it.
(cd tests/web && npm ci --no-fund --no-audit --loglevel=error)
if [ "${1:-}" = bench ]; then
    exec node bench/web.mjs "$build/page/kalmirode.html" "$build/page/kalmirode_floor.html"
fi
# The three browsers at once, each its own test run; the screen reader's tree is Chromium's.
cd tests/web
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=""
for engine in chromium firefox webkitgtk; do
    KALMIRODE_BROWSERS=$engine node --test test_page.mjs >"$logs/$engine" 2>&1 &
    pids="$pids $!"
done
node --test test_accessibility.mjs >"$logs/accessibility" 2>&1 &
pids="$pids $!"
failed=0
for pid in $pids; do wait "$pid" || failed=1; done
for log in chromium firefox webkitgtk accessibility; do
    echo "== the page in $log"
    cat "$logs/$log"
done
exit "$failed"
