#!/usr/bin/env bash
# Draws kestrin.ico (an open book under a download arrow) with ImageMagick.
# The .ico is committed; run this only to change the drawing.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert -size 256x256 xc:none \
  -fill '#1f5f8b' -draw 'roundrectangle 8,8 247,247 44,44' \
  -fill white -draw 'polygon 28,120 124,140 124,226 28,204' \
  -fill white -draw 'polygon 132,140 228,120 228,204 132,226' \
  -fill '#f2a33a' -draw 'rectangle 108,30 148,84' \
  -fill '#f2a33a' -draw 'polygon 80,80 176,80 128,128' \
  "$tmp/256.png"
for s in 16 24 32 48; do convert "$tmp/256.png" -resize ${s}x${s} "$tmp/$s.png"; done
convert "$tmp/16.png" "$tmp/24.png" "$tmp/32.png" "$tmp/48.png" "$tmp/256.png" kestrin.ico
