#!/usr/bin/env bash
# Builds Tavlinor with its sample set and starts it. Installs missing Debian packages first.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh run

build=${TAVLINOR_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVLINOR_TESTS=OFF -DTAVLINOR_BENCH=OFF
cmake --build "$build" -j"$(nproc)" --target tavlinor samples
exec "$build/bin/tavlinor"
