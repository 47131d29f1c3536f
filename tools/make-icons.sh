#!/usr/bin/env bash
# Draws every page icon from web/icons/icon.svg (the one piece of artwork) and
# writes them into web/. Needs Debian's librsvg2-bin and icoutils.
# Run after changing the mark: bash tools/make-icons.sh (the outputs are committed,
# since the page set embeds them).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
ICONS="$ROOT/web/icons"
SVG="$ICONS/icon.svg"
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT

png() { rsvg-convert -w "$2" -h "$2" "$1" -o "$3"; }

for size in 48 96 180 192 512; do png "$SVG" "$size" "$ICONS/icon-$size.png"; done

# favicon.ico: 16, 32 and 48 pixels in one file.
for size in 16 32 48; do png "$SVG" "$size" "$TMP/fav-$size.png"; done
icotool -c -o "$ROOT/web/favicon.ico" "$TMP/fav-16.png" "$TMP/fav-32.png" "$TMP/fav-48.png"

# The mark inside other drawings, as a nested svg element.
MARK="$(sed -e 's/<svg [^>]*>//' -e 's#</svg>##' "$SVG")"

# Mark and name side by side, for the web site's header and documents.
cat >"$ICONS/logo-lockup.svg" <<SVGEOF
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 300 64" width="300" height="64"><svg width="64" height="64" viewBox="0 0 64 64">$MARK</svg><defs><linearGradient id="w" x1="0" y1="0" x2="1" y2="0"><stop offset="0" stop-color="#ff6b6b"/><stop offset="1" stop-color="#4d96ff"/></linearGradient></defs><text x="80" y="45" font-family="Segoe UI, system-ui, DejaVu Sans, sans-serif" font-size="38" font-weight="800" letter-spacing="-0.5" fill="url(#w)">Quillary</text></svg>
SVGEOF

# Social preview picture, 1200 by 630.
cat >"$TMP/og.svg" <<SVGEOF
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1200 630" width="1200" height="630"><defs><linearGradient id="bg" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#fff5f5"/><stop offset="1" stop-color="#eef4ff"/></linearGradient><linearGradient id="w" x1="0" y1="0" x2="1" y2="0"><stop offset="0" stop-color="#ff6b6b"/><stop offset="1" stop-color="#4d96ff"/></linearGradient></defs><rect width="1200" height="630" fill="url(#bg)"/><svg x="150" y="215" width="200" height="200" viewBox="0 0 64 64">$MARK</svg><text x="400" y="318" font-family="DejaVu Sans, sans-serif" font-size="96" font-weight="bold" fill="url(#w)">Quillary</text><text x="404" y="380" font-family="DejaVu Sans, sans-serif" font-size="32" fill="#4b5563">Free PDF tools that run on your own device</text></svg>
SVGEOF
rsvg-convert -w 1200 -h 630 "$TMP/og.svg" -o "$ICONS/og-image.png"
echo "icons written to $ICONS and $ROOT/web/favicon.ico"
