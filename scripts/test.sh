#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite (optimised build). Usage: bash scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/timed-step.sh
timed_step "set-up" bash scripts/setup-debian.sh
jobs=$(nproc)
timed_step "release configure" cmake --preset release >/dev/null
timed_step "release build" cmake --build --preset release -j "$jobs"
timed_step "release tests" ctest --preset release -j "$jobs"
