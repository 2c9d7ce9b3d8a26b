#!/usr/bin/env bash
# Sets up, builds both targets, then makes a sample self-extracting archive and extracts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
echo "Built: build/linux and build/windows."
