#!/usr/bin/env bash
# Renders the app icon (velomere.svg) into the PNG sizes of the hicolor theme and the Windows
# .ico. The results are committed, so building needs neither rsvg-convert nor icotool; run this
# again after changing the SVG (Debian: librsvg2-bin, icoutils).
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p png
for size in 16 24 32 48 64 128 256 512; do
    rsvg-convert --width "$size" --height "$size" velomere.svg --output "png/velomere-$size.png"
done
icotool --create --output ../windows/velomere.ico \
    png/velomere-16.png png/velomere-24.png png/velomere-32.png png/velomere-48.png \
    png/velomere-64.png --raw=png/velomere-256.png
