# Shared set-up steps for run.sh and test.sh. Sourced, not run.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"

# The two font packages draw the page's emoji and the editor's symbol buttons (⯇ ⯈ ⃠ ⧉).
BUILD_PACKAGES=(build-essential cmake pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev
  libssl-dev nlohmann-json3-dev libnotify-dev libgtest-dev nodejs npm fonts-noto-color-emoji
  fonts-symbola)

TEST_PACKAGES=(xvfb xauth dbus dbus-x11 xdotool openbox imagemagick chromium qpdf poppler-utils
  ghostscript mupdf-tools fonts-dejavu-core fonts-liberation2 librsvg2-bin icoutils
  libreoffice-writer-nogui
  # Producers of the editor's fixtures: pdfTeX with Latin Modern, groff, WeasyPrint.
  texlive-latex-base lmodern groff weasyprint)

# scripts/fuzz.sh only.
FUZZ_PACKAGES=(clang libclang-rt-dev)

# Installs only the Debian packages that are missing, so a second run is quick.
ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  # Node from another source than Debian's is fine as long as it is there.
  if command -v node >/dev/null && command -v npm >/dev/null; then
    local keep=()
    for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || keep+=("$p"); done
    missing=("${keep[@]}")
  fi
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# npm ci only when node_modules does not match the lock file.
ensure_node_modules() {
  local stamp="$ROOT/node_modules/.quillary-lock"
  if [[ ! -f "$stamp" ]] || ! cmp -s "$ROOT/package-lock.json" "$stamp"; then
    (cd "$ROOT" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --omit=optional --no-audit --no-fund)
    cp "$ROOT/package-lock.json" "$stamp"
  fi
}

build_host() {
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE="${QUILLARY_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
  cmake --build "$BUILD" -j "$(nproc)"
}
