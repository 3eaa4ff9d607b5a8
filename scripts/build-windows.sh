#!/usr/bin/env bash
# The Windows program, cross-built and tested on this machine: a static Qt for Windows (built
# once into a cache), the program and its widget tests built with MinGW-w64, the tests run
# under Wine on a private X server, and the results in dist/windows/: kalmirode.exe,
# kalmirode-setup.exe and kalmirode-windows.zip, and whether two builds of the release tarball give
# the same files. With `bench`, it runs the Windows benchmark instead
# of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh windows
qt=$(scripts/build-qt-windows.sh)
wineprefix=$(scripts/wine-prefix.sh)
build=build-windows

# CMake reads the toolchain file only when a folder is first configured, so a folder made with
# another Qt for Windows (one of an older key) starts afresh rather than linking the old Qt.
fresh=""
grep -qsx "Qt6_DIR:PATH=$qt/lib/cmake/Qt6" "$build/CMakeCache.txt" || fresh=--fresh
# shellcheck disable=SC2086
cmake $fresh -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" -DKALMIRODE_WINEPREFIX="$wineprefix"
cmake --build "$build" --parallel "$(nproc)"

if [ "${1:-}" = bench ]; then
    # The endless wish to the full 16 MiB stack on Windows' own platform code: minutes to hours.
    exec env KALMIRODE_WINEPREFIX="$wineprefix" /usr/bin/python3 bench/sixdays_windows.py "$build/kalmirode_rushing.exe"
fi

# The window tests use Windows' own platform code, which needs a display.
xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24 -nolisten tcp" \
    ctest --test-dir "$build" --output-on-failure

mkdir -p dist/windows
cp "$build/kalmirode.exe" "$build/kalmirode-setup.exe" "$build/kalmirode-windows.zip" dist/windows/
echo "dist/windows: kalmirode.exe, kalmirode-setup.exe, kalmirode-windows.zip"
# Two builds of the release tarball give the same files, to the byte.
scripts/reproducible.sh windows
