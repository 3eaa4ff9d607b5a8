#!/usr/bin/env bash
# Kalmirode on Debian 12 or 13, from a fresh machine: installs what is missing (as root or through
# sudo), builds, and then
#   ./build.sh run         starts the program
#   ./build.sh deb         builds the program alone, without the tests or what they need, and its
#                          Debian package, dist/debian/kalmirode.deb
#   ./build.sh tarball     makes the release tarball, dist/kalmirode-VERSION.tar.xz, from HEAD
#   ./build.sh debian      builds the source and binary packages from it with Debian's own tools,
#                          twice, the same to the byte, checked by lintian and autopkgtest:
#                          dist/debian/CODENAME/
#   ./build.sh test        runs every test, then the widget tests again in a build with
#                          AddressSanitizer and UndefinedBehaviorSanitizer, and gdb on the
#                          call stack of a Debug build
#   ./build.sh windows     cross-builds the Windows program, tests it under Wine, writes
#                          dist/windows/ and checks that two builds of the release tarball give the
#                          same files (the first time also builds Qt for Windows, saying every
#                          minute how far it is)
#   ./build.sh arm64       cross-builds the arm64 package for the Raspberry Pi, tests it under
#                          qemu-user, writes dist/arm64/CODENAME/ (this Debian's codename) and
#                          checks that two builds of the release tarball give the same package
#   ./build.sh web         builds the browser edition, dist/web/kalmirode.html, and tests it in
#                          Chromium, Firefox ESR and WebKitGTK (Debian 13 on; the first time also
#                          builds Qt for the web, saying every minute how far it is)
#   ./build.sh bench       runs the benchmarks
#   ./build.sh bench-windows  runs the endless wish to its full stack in the Windows program
#   ./build.sh bench-web   the page's download, start-up, memory and lines against its floor, in
#                          headless Chromium (Debian 13 on)
#   ./build.sh screenshot  renders docs/kalmirode.png
set -euo pipefail
cd "$(dirname "$0")"

build=build
jobs=$(nproc)

# The builds are the presets in CMakePresets.json, the same ones an IDE offers; the release
# preset builds in $build.
release_build() {
    cmake --preset release
    cmake --build --preset release -j"$jobs"
}

case "${1:-}" in
    run)
        scripts/setup-debian.sh run
        release_build
        if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
            echo "kalmirode needs a graphical desktop: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
            exit 1
        fi
        exec "$build/kalmirode"
        ;;
    deb)
        scripts/setup-debian.sh deb
        cmake --preset package
        cmake --build --preset package -j"$jobs"
        # CPack gives the package's members the modes its umask leaves; Debian's own are 0644.
        (cd build-package && umask 022 && cpack -G DEB)
        mkdir -p dist/debian
        cp build-package/kalmirode.deb dist/debian/
        echo "dist/debian: kalmirode.deb"
        ;;
    tarball)
        scripts/setup-debian.sh debian
        scripts/release-tarball.sh
        ;;
    debian)
        exec scripts/debian-package.sh
        ;;
    test)
        scripts/setup-debian.sh test
        release_build
        ctest --preset release
        cmake --preset sanitize
        cmake --build --preset sanitize -j"$jobs"
        ctest --preset sanitize
        # From the Debug build only what the debugger test needs.
        cmake --preset debug
        cmake --build --preset debug -j"$jobs" --target call_stack
        ctest --preset debug --label-regex debugger
        ;;
    windows)
        exec scripts/build-windows.sh
        ;;
    arm64)
        # With this Debian's own arm64 Qt, so the package is for the Raspberry Pi OS of the same
        # Debian release; each release builds in a folder of its own.
        scripts/setup-debian.sh arm64
        . /etc/os-release
        arm64=build-arm64-$VERSION_CODENAME
        cmake -S . -B "$arm64" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
        cmake --build "$arm64" -j"$jobs"
        # The tests make the package with CPack and install it (as root).
        ctest --test-dir "$arm64" --output-on-failure
        mkdir -p "dist/arm64/$VERSION_CODENAME"
        cp "$arm64"/kalmirode_*_arm64.deb "dist/arm64/$VERSION_CODENAME/"
        echo "dist/arm64/$VERSION_CODENAME:" "$(cd "$arm64" && ls kalmirode_*_arm64.deb)"
        # Two builds of the release tarball give the same package, to the byte.
        scripts/reproducible.sh arm64
        ;;
    web)
        exec scripts/build-web.sh
        ;;
    bench)
        scripts/setup-debian.sh test
        release_build
        /usr/bin/python3 bench/startup.py "$build/kalmirode" "$build/bench/kalmirode_floor" \
            --profile "$build/bench/kalmirode_startup_profile"
        # The same on a slow computer's stand-in, which a cgroup of its own makes: as root only.
        if [ "$(id -u)" -eq 0 ]; then
            /usr/bin/python3 bench/startup.py "$build/kalmirode" "$build/bench/kalmirode_floor" --slow 0.25 \
                --rounds 9 --profile "$build/bench/kalmirode_startup_profile"
        fi
        /usr/bin/python3 bench/wishes.py "$build/bench/bench_wishes"
        # A line's cost after a screen reader has read 1,000, 10,000 and 100,000 lines.
        tests/accessibility-session.sh "$build/bench/bench_readlines"
        # The endless wish to its full stack on the real program, its clock sped up: minutes.
        /usr/bin/python3 bench/sixdays.py "$build/kalmirode" "$build/bench/libkalmirode_fastclock.so"
        # Typing and closing with every core busy, a hundred rounds instead of the test's eight.
        PYTHONPATH=tests/process KALMIRODE_PROGRAM="$build/kalmirode" KALMIRODE_LOAD_ROUNDS=100 \
            /usr/bin/python3 -m unittest test_load
        ;;
    bench-windows)
        exec scripts/build-windows.sh bench
        ;;
    bench-web)
        exec scripts/build-web.sh bench
        ;;
    screenshot)
        scripts/setup-debian.sh test
        release_build
        scripts/screenshot.sh "$build/kalmirode" docs/kalmirode.png
        ;;
    *)
        echo "usage: $0 run|deb|tarball|debian|test|windows|arm64|web|bench|bench-windows|bench-web|screenshot" >&2
        exit 2
        ;;
esac
