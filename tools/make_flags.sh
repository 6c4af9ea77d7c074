#!/usr/bin/env bash
# Builds assets/flags/: one 16x11 PNG per ISO code of the callsign prefix
# table (src/core/adif/bands_countries.cpp), named by the upper-case code, plus
# _unknown.png.
#
# Source: the famfamfam flag icons by Mark James (public domain), Debian
# package famfamfam-flag-png. Codes that set lacks (Kosovo, XK) and the
# placeholder are drawn here with ImageMagick.
#
# The vector flags <CODE>.svg are the 4x3 SVGs of the MIT-licensed npm
# package flag-icons (its LICENSE copied as LICENSE.flag-icons), fetched
# with `npm pack` into a temporary folder; FLAG_ICONS_DIR may name an
# unpacked copy instead.
#
# Usage: tools/make_flags.sh   (needs famfamfam-flag-png, imagemagick and npm)
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=${FLAG_SRC:-/usr/share/flags/countries/16x11}
OUT=assets/flags
mkdir -p "$OUT"

codes=$(grep -oE '^\s*\{"[0-9A-Z]{1,3}", "[^"]+", "[A-Z]{2}"\},' src/core/adif/bands_countries.cpp |
        sed -E 's/.*"([A-Z]{2})"\},/\1/' | sort -u)
[ "$(echo "$codes" | wc -l)" -eq 103 ] || { echo "expected 103 codes" >&2; exit 1; }

draw_xk() {
    # Kosovo: blue field, the gold country shape, six white stars in an arc.
    convert -size 16x11 xc:'#244AA5' \
        -fill '#D0A650' -draw 'polygon 6,4 8,3 10,4 11,6 9,8 7,8 5,6' \
        -fill white \
        -draw 'point 3,3' -draw 'point 5,2' -draw 'point 7,1' \
        -draw 'point 9,1' -draw 'point 11,2' -draw 'point 13,3' \
        -strip "PNG32:$1"
}

for code in $codes; do
    lower=$(echo "$code" | tr 'A-Z' 'a-z')
    if [ -f "$SRC/$lower.png" ]; then
        # A few source icons are not 16x11 (Switzerland is square,
        # Montenegro 16x12): stretch near-16-wide ones, centre the others on
        # a transparent 16x11 canvas, so every badge has the same size.
        width=$(identify -format '%w' "$SRC/$lower.png")
        if [ "$width" -ge 14 ]; then
            convert "$SRC/$lower.png" -resize '16x11!' -strip "PNG32:$OUT/$code.png"
        else
            convert "$SRC/$lower.png" -background none -gravity center -extent 16x11 \
                -strip "PNG32:$OUT/$code.png"
        fi
    elif [ "$code" = XK ]; then
        draw_xk "$OUT/$code.png"
    else
        echo "no artwork for $code" >&2
        exit 1
    fi
done

# Placeholder for a callsign without a country: a plain gray flag.
convert -size 16x11 xc:'#d0d0d0' -fill none -stroke '#909090' -draw 'rectangle 0,0 15,10' \
    -strip "PNG32:$OUT/_unknown.png"

# Vector flags for the same codes.
SVG_SRC=${FLAG_ICONS_DIR:-}
if [ -z "$SVG_SRC" ]; then
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    (cd "$tmp" && npm pack --silent flag-icons@7.6.0 >/dev/null && tar -xzf flag-icons-*.tgz)
    SVG_SRC="$tmp/package"
fi
for code in $codes; do
    lower=$(echo "$code" | tr 'A-Z' 'a-z')
    cp "$SVG_SRC/flags/4x3/$lower.svg" "$OUT/$code.svg"
done
cp "$SVG_SRC/LICENSE" "$OUT/LICENSE.flag-icons"

echo "$(ls "$OUT"/*.png | wc -l) flag images and $(ls "$OUT"/*.svg | wc -l) vector flags in $OUT"
