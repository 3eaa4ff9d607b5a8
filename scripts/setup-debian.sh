#!/usr/bin/env bash
# Installs what building and running (`run`), also making the Debian package (`deb`), building it
# with Debian's own tools (`debian`), testing (`test`), cross-building and testing the Windows
# program (`windows`), the arm64 package (`arm64`) or the browser edition (`web`) needs on Debian
# 12, 13 or later, and only what is missing. Run as root or through sudo.
# (`file` is for CPack, which looks for binaries with it when it makes the .deb.)
set -euo pipefail

run_packages="cmake make g++ qt6-base-dev qt6-qpa-plugins libgl-dev fonts-liberation2 fontconfig"
deb_packages="$run_packages dpkg-dev file"
# Building the package with Debian's own tools from the release tarball in a clean build root, and
# checking it as Debian does (the build root gets the package's own build dependencies from its
# debian/control, and autopkgtest), without what these recommend.
debian_packages="git xz-utils mmdebstrap dpkg-dev lintian python3 appstream-compose"
test_packages="$run_packages xvfb xdotool python3 python3-xlib python3-pyatspi at-spi2-core orca
    x11-apps imagemagick dbus dbus-x11 desktop-file-utils appstream lintian dpkg-dev file gdb
    qt6-wayland libqt6svg6 sway grim"
# The Wayland desktops the tests start (sway above; GNOME's shell with the settings portal a GNOME
# session has), Xwayland, which Orca needs beside them, and OCR for their title bars, without what a
# desktop recommends beside them (a login manager, a boot splash …). Xfce's window manager with its
# settings store and settings daemon, and German OCR for the texts in the window on it.
lean_test_packages="gnome-shell xdg-desktop-portal xdg-desktop-portal-gnome xwayland tesseract-ocr
    tesseract-ocr-eng xfwm4 xfconf xfce4-settings tesseract-ocr-deu"
# Desktops the tests start where this Debian has them (the tests look for what is installed):
# labwc, Raspberry Pi OS's (Debian 13 on), with its tools to close a window and size a screen; and
# KDE Plasma from 6 on (Debian 12's Plasma 5.27 styles Qt 5 programs only): KWin, its Breeze frame,
# the Breeze style and KDE's platform theme for Qt 6 programs, and Noto Sans, KDE's font.
labwc_packages="labwc wlrctl wlr-randr"
plasma_packages="kwin-wayland kwin-style-breeze kde-style-breeze plasma-integration fonts-noto-core"
# The Windows build: MinGW-w64 and a static Qt built from Debian's qt6-base source (dpkg-dev
# unpacks it, the installed qt6-base-dev serves as the host Qt), NSIS for the installer, and
# Wine under Xvfb for the tests; git and xz for the release tarball that the check for the same
# bytes builds twice.
windows_packages="cmake ninja-build qt6-base-dev dpkg-dev g++-mingw-w64-x86-64-posix mingw-w64-tools
    nsis wine fonts-liberation2 fontconfig xvfb xauth xdotool python3 python3-xlib git xz-utils"
# The browser edition (Debian 13 on): Debian's emscripten and a static Qt built with it from
# Debian's qt6-base source, with the installed qt6-base-dev as the host Qt; Arial's metric twin for
# the page; and the browsers the tests drive, started by them: Chromium with its driver, Firefox ESR
# and WebKitGTK's WebDriver on an X server of their own, driven by Node.js.
web_packages="cmake ninja-build qt6-base-dev dpkg-dev emscripten fonts-liberation2 chromium
    chromium-driver firefox-esr webkit2gtk-driver nodejs npm xvfb xauth python3"
# The arm64 package for the Raspberry Pi: Debian's arm64 compiler and Qt beside this machine's own
# Qt tools (moc, uic, rcc), qemu-user to run the arm64 tests and program without binfmt_misc, and
# what the x86-64 tests use to check the package and drive the program; git and xz for the release
# tarball that the check for the same bytes builds twice.
arm64_packages="cmake make crossbuild-essential-arm64 qt6-base-dev qt6-base-dev:arm64 libgl-dev:arm64
    qt6-qpa-plugins:arm64 qt6-wayland:arm64 libqt6svg6:arm64 qemu-user fonts-liberation2 fontconfig dpkg-dev file lintian
    desktop-file-utils appstream xvfb xdotool python3 python3-xlib python3-pyatspi at-spi2-core dbus git xz-utils"

# The version apt would install of a package, or nothing where this Debian has none.
candidate() {
    apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: //p' | grep -vx '(none)' || true
}

# The desktops' packages that this Debian has.
available_desktops() {
    [ -z "$(candidate labwc)" ] || printf ' %s' $labwc_packages
    local plasma
    plasma=$(candidate plasma-integration)
    if [ -n "$plasma" ] && dpkg --compare-versions "$plasma" ge 6; then
        printf ' %s' $plasma_packages
    fi
}

lean=""
desktops=false
case "${1:-run}" in
    run) wanted=$run_packages ;;
    deb) wanted=$deb_packages ;;
    debian) wanted="" lean=$debian_packages ;;
    test) wanted=$test_packages lean="$lean_test_packages $debian_packages" desktops=true ;;
    windows) wanted=$windows_packages ;;
    arm64) wanted=$arm64_packages ;;
    web) wanted=$web_packages ;;
    *) echo "usage: $0 [run|deb|debian|test|windows|arm64|web]" >&2; exit 2 ;;
esac

# The packages of a list that are not installed.
missing_of() {
    local package
    for package in "$@"; do
        [ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)" = "install ok installed" ] \
            || printf ' %s' "$package"
    done
}
lean_missing() {
    # shellcheck disable=SC2046,SC2086
    missing_of $lean $($desktops && available_desktops)
}
# shellcheck disable=SC2086
missing=$(missing_of $wanted)
missing_lean=$(lean_missing)
[ -z "$missing$missing_lean" ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# apt lists a second architecture's packages only once dpkg knows it.
case "$missing" in
    *:arm64*)
        dpkg --print-foreign-architectures | grep -qx arm64 || $sudo dpkg --add-architecture arm64 ;;
esac
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
# With fresh lists, the desktops this Debian has are known.
missing_lean=$(lean_missing)
echo "Installing:$missing$missing_lean"
# shellcheck disable=SC2086
[ -z "$missing" ] || $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
# shellcheck disable=SC2086
[ -z "$missing_lean" ] || $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing_lean
