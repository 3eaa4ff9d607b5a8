#!/bin/sh
# Renders the application icon from kalmirode.svg: PNGs for the hicolor theme and the window,
# and the Windows .ico with six images (the 256 px one stored as PNG).
# Needs librsvg2-bin and icoutils.
set -eu
cd "$(dirname "$0")"
sizes="16 32 48 64 128 256"
for size in $sizes; do
    mkdir -p "icons/hicolor/${size}x${size}/apps"
    rsvg-convert -w "$size" -h "$size" kalmirode.svg -o "icons/hicolor/${size}x${size}/apps/kalmirode.png"
done
icotool -c -o kalmirode.ico \
    icons/hicolor/16x16/apps/kalmirode.png icons/hicolor/32x32/apps/kalmirode.png \
    icons/hicolor/48x48/apps/kalmirode.png icons/hicolor/64x64/apps/kalmirode.png \
    icons/hicolor/128x128/apps/kalmirode.png -r icons/hicolor/256x256/apps/kalmirode.png
