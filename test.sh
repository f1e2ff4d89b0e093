#!/usr/bin/env bash
# Builds Tavlinor and runs its tests. Installs missing Debian packages first.
#
#   ./test.sh          the build (build/) and every test of the plain suite:
#                      the instrument, the samples, the artwork, the sample
#                      player on private sound servers, the window on a
#                      private X display, the package. What a contributor runs.
#   ./test.sh --all    that, then the long stages, which CI runs (.ci/run):
#                      every test again under AddressSanitizer and
#                      UndefinedBehaviorSanitizer, the sample player under
#                      ThreadSanitizer, a soak, a bounded fuzzing run, and the
#                      plain suite on a fresh, minimal Debian 13 made for the
#                      run (scripts/test-in-fresh-debian.sh: needs root or
#                      sudo, and the network to Debian's mirror).
#
#   TAVLINOR_SOAK_MOVES, TAVLINOR_FUZZ_SECONDS   a longer soak or fuzzing run
set -euo pipefail
cd "$(dirname "$0")"
all= deps=test
case ${1:-} in
  '') ;;
  --all) all=1 deps=all ;;
  *) echo "usage: $0 [--all]" >&2; exit 2 ;;
esac
scripts/install-deps.sh "$deps"

jobs=$(nproc)
passed=0 failed=0 skipped=0

stage() { printf '\n==== %s (at %d s)\n' "$*" "$SECONDS"; }
totals() { echo "total: $passed passed, $failed failed, $skipped skipped"; }

# Runs ctest in build folder $1 with the rest as its arguments, and adds its
# counts to the totals; stops the script on a failure. A test that did not
# run (skipped or disabled) counts as skipped, never as passed; one that
# could not start counts as failed, as ctest counts it. A selection that
# matches no test is an error.
run_ctest() {
  local dir=$1 log status=0 total= f= s inTotal
  shift
  log=$(mktemp)
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j"$jobs" "$@" 2>&1 | tee "$log" || status=$?
  # ctest's summary counts skipped tests among the passed ones, and leaves
  # disabled ones out of the total; it lists both under "did not run".
  read -r f total < <(sed -nE 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1 \2/p' "$log" | tail -n 1) || true
  s=$(awk '/^The following tests did not run:/ { list = 1; next }
           list && /^[[:space:]]*$/ { list = 0 }
           list && /\((Skipped|Disabled)\)[[:space:]]*$/ { n++ }
           list && /\(Skipped\)[[:space:]]*$/ { inTotal++ }
           END { print n + 0, inTotal + 0 }' "$log")
  rm -f "$log"
  read -r s inTotal <<<"$s"
  if [ -z "${total:-}" ]; then
    echo "test.sh: ctest ran no tests in $dir" >&2
    failed=$((failed + 1))
    totals
    exit "$((status == 0 ? 1 : status))"
  fi
  passed=$((passed + total - f - inTotal)) failed=$((failed + f)) skipped=$((skipped + s))
  [ "$status" = 0 ] || { totals; exit "$status"; }
}

# Runs the plain suite on a fresh Debian $1 (scripts/test-in-fresh-debian.sh)
# and adds the counts of its closing totals line to these; stops the script
# on a failure. A run that ends without that line counts as one failure.
run_fresh_debian() {
  local log status=0 counts p f s
  log=$(mktemp)
  local sudo=()
  [ "$(id -u)" = 0 ] || sudo=(sudo)
  "${sudo[@]}" scripts/test-in-fresh-debian.sh "$1" 2>&1 | tee "$log" || status=$?
  counts=$(sed -nE 's/^total: ([0-9]+) passed, ([0-9]+) failed, ([0-9]+) skipped$/\1 \2 \3/p' "$log" | tail -n 1)
  rm -f "$log"
  if [ -z "$counts" ]; then
    echo "test.sh: the run on a fresh Debian $1 ended without its totals" >&2
    failed=$((failed + 1))
    totals
    exit "$((status == 0 ? 1 : status))"
  fi
  read -r p f s <<<"$counts"
  passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
  [ "$status" = 0 ] || { totals; exit "$status"; }
}

# Prints each sanitizer report in folder $1, and says how many there were.
show_reports() {
  local report count=0
  for report in "$1"/*; do
    [ -f "$report" ] || continue
    count=$((count + 1))
    printf '\n---- %s\n' "$report"
    cat "$report"
  done
  [ "$count" = 0 ] || echo "test.sh: $count sanitizer report(s) in $1"
}

configure_and_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
}

stage "Build and test"
# The folder ./run.sh builds in, with the tests and benchmarks on: run.sh
# leaves them off in CMake's cache, and one build type for both keeps each
# from rebuilding what the other built.
configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVLINOR_TESTS=ON -DTAVLINOR_BENCH=ON
run_ctest build

if [ -n "$all" ]; then
  stage "AddressSanitizer and UndefinedBehaviorSanitizer: every test"
  configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DTAVLINOR_BENCH=OFF \
    "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all"
  LSAN_OPTIONS=suppressions=$PWD/tests/sanitizers/lsan.supp UBSAN_OPTIONS=print_stacktrace=1 \
    run_ctest build-asan

  stage "ThreadSanitizer: the sample player and its audio thread"
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVLINOR_BENCH=OFF \
    -DCMAKE_CXX_FLAGS=-fsanitize=thread >/dev/null
  cmake --build build-tsan -j"$jobs" --target player_tests
  # Reports go to files, shown at the end: a test that captures its own
  # standard error would otherwise swallow one and show a bare "Failed".
  tsan_reports=$PWD/build-tsan/reports
  rm -rf "$tsan_reports" && mkdir -p "$tsan_reports"
  trap 'show_reports "$tsan_reports"' EXIT
  TSAN_OPTIONS="halt_on_error=1 log_path=$tsan_reports/tsan suppressions=$PWD/tests/sanitizers/tsan.supp" \
    run_ctest build-tsan -L player
  trap - EXIT
  show_reports "$tsan_reports"

  stage "Soak: a long session through the handlers and the sample player"
  SDL_AUDIODRIVER=dummy build/bench/tavlinor_soak "${TAVLINOR_SOAK_MOVES:-200000}"

  stage "Fuzzing the sound-file decoding"
  TAVLINOR_FUZZ_BUILD_DIR=$PWD/build-fuzz scripts/fuzz.sh "${TAVLINOR_FUZZ_SECONDS:-60}"

  stage "Debian 13: the plain build and its tests on a fresh, minimal system"
  run_fresh_debian trixie
fi

totals
