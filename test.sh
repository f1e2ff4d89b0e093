#!/usr/bin/env bash
# Builds Tavlinor and runs every test: the unit and window tests, the same
# again under AddressSanitizer and UndefinedBehaviorSanitizer, the sample
# player under ThreadSanitizer, a bounded fuzzing run and a short soak.
# Installs missing Debian packages first.
#
#   TAVLINOR_QUICK=1 ./test.sh     only the plain build and its tests
#   TAVLINOR_SOAK_MOVES, TAVLINOR_FUZZ_SECONDS   a longer soak or fuzzing run
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh test

jobs=$(nproc)
passed=0 failed=0

stage() { printf '\n==== %s\n' "$*"; }

# Runs ctest in build folder $1 with the rest as its arguments, and adds its
# counts to the totals; stops the script on a failure.
run_ctest() {
  local dir=$1 log status=0
  shift
  log=$(mktemp)
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" "$@" 2>&1 | tee "$log" || status=$?
  read -r p f < <(sed -nE 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1 \2/p' "$log" |
    awk '{print $2 - $1, $1}' | tail -n 1)
  rm -f "$log"
  passed=$((passed + ${p:-0})) failed=$((failed + ${f:-0}))
  [ "$status" = 0 ] || { echo "total: $passed passed, $failed failed"; exit "$status"; }
}

configure_and_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
}

stage "Build and test"
configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_ctest build

if [ -z "${TAVLINOR_QUICK:-}" ]; then
  stage "AddressSanitizer and UndefinedBehaviorSanitizer: every test"
  configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DTAVLINOR_BENCH=OFF \
    "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all"
  LSAN_OPTIONS=suppressions=$PWD/tests/sanitizers/lsan.supp UBSAN_OPTIONS=print_stacktrace=1 \
    run_ctest build-asan

  stage "ThreadSanitizer: the sample player and its audio thread"
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVLINOR_BENCH=OFF \
    -DCMAKE_CXX_FLAGS=-fsanitize=thread >/dev/null
  cmake --build build-tsan -j"$jobs" --target sample_player_tests voice_mixer_tests device_watch_tests \
    output_monitor_tests idle_rule_tests \
    sound_server_tests pipewire_output_tests
  TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/sanitizers/tsan.supp" run_ctest build-tsan -L player

  stage "Soak: a long session through the handlers and the sample player"
  SDL_AUDIODRIVER=dummy build/bench/tavlinor_soak "${TAVLINOR_SOAK_MOVES:-200000}"

  stage "Fuzzing the sound-file decoding"
  TAVLINOR_FUZZ_BUILD_DIR=$PWD/build-fuzz scripts/fuzz.sh "${TAVLINOR_FUZZ_SECONDS:-60}"
fi

echo "total: $passed passed, $failed failed"
