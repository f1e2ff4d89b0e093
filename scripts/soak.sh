#!/usr/bin/env bash
# Builds the soak program and runs a long session through the instrument's
# handlers and the sample player on SDL's dummy audio driver.
#   scripts/soak.sh [moves]        default: the program's own (1000000)
# Exits non-zero when a check fails or memory keeps growing (see bench/soak.cpp).
# Environment: TAVLINOR_SOAK_BUILD_DIR (default build-soak in the source tree).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVLINOR_SOAK_BUILD_DIR:-$root/build-soak}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVLINOR_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target tavlinor_soak
SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy} exec "$build/bench/tavlinor_soak" "$@"
