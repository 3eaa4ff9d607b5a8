#!/bin/sh
# Installs what building and running (`run`) or also testing (`test`) Kalmirode needs on
# Debian 12, and only what is missing. Run as root or through sudo.
# (`file` is for CPack, which looks for binaries with it when it makes the .deb.)
set -eu

run_packages="cmake make g++ qt6-base-dev qt6-qpa-plugins libgl-dev fonts-liberation2"
test_packages="$run_packages xvfb xdotool python3 python3-xlib python3-pyatspi at-spi2-core
    x11-apps imagemagick dbus dbus-x11 desktop-file-utils appstream lintian dpkg-dev file"

case "${1:-run}" in
    run) wanted=$run_packages ;;
    test) wanted=$test_packages ;;
    *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

missing=""
for package in $wanted; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
        || missing="$missing $package"
done
[ -z "$missing" ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing:$missing"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
# shellcheck disable=SC2086
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
