#!/usr/bin/env bash
# Runs a test program where a screen reader meets it: on an X server of its own, in a D-Bus
# session with the accessibility bus, and with Qt's bridge to that bus on from the start.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 PROGRAM [ARGUMENTS]" >&2; exit 2; }
folder=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$folder"' EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$folder/display" 2>/dev/null &
xvfb=$!
until [ -s "$folder/display" ]; do
    kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
    sleep 0.1
done
display=:$(cat "$folder/display")
env -u WAYLAND_DISPLAY -u AT_SPI_BUS_ADDRESS DISPLAY="$display" XDG_RUNTIME_DIR="$folder" \
    QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    dbus-run-session -- sh -eu -c '
        # The accessibility bus starts when first asked for, as a screen reader would.
        dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null
        exec "$@"' session "$@"
