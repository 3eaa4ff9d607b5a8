#!/usr/bin/env bash
# Renders the application icon from kalmirode.svg: PNGs for the hicolor theme, the Windows .ico
# with six images (the 256 px one stored as PNG), and the images the window uses, raw bytes that
# need no decoding at start-up: the icon in every size and the close button's glyph (a cross)
# for scales 1, 1.5 and 2.
# Needs librsvg2-bin, icoutils and imagemagick.
set -euo pipefail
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
# The window's images: premultiplied BGRA bytes, which is QImage::Format_ARGB32_Premultiplied on
# a little-endian machine, the format Qt keeps pixmaps in, so the program uses them as they are.
raw() {
    convert "$1" \( +clone -background black -alpha remove -alpha off \) +swap \
        -compose CopyOpacity -composite -depth 8 "BGRA:$2"
}
rm -rf images
mkdir images
for size in $sizes; do
    raw "icons/hicolor/${size}x${size}/apps/kalmirode.png" "images/kalmirode-$size.bgra"
done
for size in 16 24 32; do
    from=$(awk "BEGIN { print $size * 0.16 }")
    to=$(awk "BEGIN { print $size - 1 - $from }")
    width=$(awk "BEGIN { print $size / 10 + 0.4 }")
    convert -size "${size}x${size}" xc:none -fill none -stroke '#303030' -strokewidth "$width" \
        -draw "stroke-linecap round line $from,$from $to,$to" -draw "stroke-linecap round line $to,$from $from,$to" \
        PNG32:- | raw - "images/close-$size.bgra"
done
