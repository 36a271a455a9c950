#!/bin/sh
# Renders the project's pictures from its own SVG sources:
#   icons/icon.svg       -> icons/32x32.png, 128x128.png, 128x128@2x.png,
#                           icon.icns, icon.ico (application icons)
#   tools/art/avatar.svg -> ui/public/logo.png (default avatar, 1600 x 1600)
# The outputs are committed; run this again after changing a source.
# Needs the Debian packages librsvg2-bin (rsvg-convert), imagemagick
# (convert) and icnsutils (png2icns).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
icon_svg="$root/icons/icon.svg"
avatar_svg="$root/tools/art/avatar.svg"

for tool in rsvg-convert convert png2icns; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "make_icons.sh: $tool not found (apt-get install librsvg2-bin imagemagick icnsutils)" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# One PNG per size, straight from the vector source (no rescaling of pixels).
render() { # size source output
  rsvg-convert --width "$1" --height "$1" --keep-aspect-ratio "$2" --output "$3"
}

for size in 16 24 32 48 64 128 256 512 1024; do
  render "$size" "$icon_svg" "$work/icon-$size.png"
done

cp "$work/icon-32.png" "$root/icons/32x32.png"
cp "$work/icon-128.png" "$root/icons/128x128.png"
cp "$work/icon-256.png" "$root/icons/128x128@2x.png"

# macOS icon set: the sizes png2icns knows (ic07 128, ic08 256, ic09 512,
# ic10 1024 are stored as PNG; 16, 32 and 48 as RGB + mask).
png2icns "$root/icons/icon.icns" \
  "$work/icon-16.png" "$work/icon-32.png" "$work/icon-48.png" \
  "$work/icon-128.png" "$work/icon-256.png" "$work/icon-512.png" \
  "$work/icon-1024.png" >/dev/null

# Windows icon: 16 to 256 pixels, 32-bit with alpha; no dates in the file.
convert "$work/icon-16.png" "$work/icon-24.png" "$work/icon-32.png" \
  "$work/icon-48.png" "$work/icon-64.png" "$work/icon-128.png" \
  "$work/icon-256.png" -define png:exclude-chunks=date,time \
  "$root/icons/icon.ico"

# Default avatar: 1600 x 1600 RGBA with transparent corners.
render 1600 "$avatar_svg" "$root/ui/public/logo.png"

ls -l "$root/icons" "$root/ui/public/logo.png"
