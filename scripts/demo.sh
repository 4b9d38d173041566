#!/usr/bin/env bash
# Sets up, builds, and runs `tessel demo`: the built-in test pattern through the bundled
# compositions, written as a PNG contact sheet and a Y4M file in ./tessel-demo/.
# Usage: bash scripts/demo.sh [demo options, see: tessel demo --help]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup-debian.sh"
(cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release --target tessel -j "$(nproc)")
"$root/build/release/bin/tessel" demo "$@"
