#!/usr/bin/env bash
# Builds Tavlinor with its sample set and starts it. Installs missing Debian packages first.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh run

build=${TAVLINOR_BUILD_DIR:-build}
# The build type ./test.sh uses too, so that either may follow the other in
# one folder without building everything again.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVLINOR_TESTS=OFF -DTAVLINOR_BENCH=OFF
cmake --build "$build" -j"$(nproc)" --target tavlinor samples
exec "$build/bin/tavlinor"
