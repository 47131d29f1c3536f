#!/usr/bin/env bash
# Installs what is missing, builds Quillary and starts it: bash scripts/run.sh [file.pdf]
source "$(dirname "$0")/lib.sh"
ensure_packages "${BUILD_PACKAGES[@]}"
ensure_node_modules
build_host
exec "$BUILD/quillary" "$@"
