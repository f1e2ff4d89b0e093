#!/usr/bin/env bash
# Builds the sound-file decoder's three fuzzers with clang in a build
# directory of their own and runs each for a bounded time: decode_sound_fuzzer
# (the decoder keeps its promises), load_sound_fuzzer (so does a load from a
# file as the player's loader runs it) and plays_what_sdl_played_fuzzer (it
# plays what SDL's WAV loader played).
#   scripts/fuzz.sh [seconds]      each; default 60
# First replays every input in fuzz/regressions/ through each. Exits non-zero
# when an input crashes, fails a check, trips a sanitizer, runs over 25 s or
# needs over 4 GiB; the input is left in the build's fuzz/findings/ and its
# name is printed.
# Environment: TAVLINOR_FUZZ_BUILD_DIR (default build-fuzz in the source tree).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
case $seconds in '' | *[!0-9]*) echo "usage: $0 [seconds]" >&2; exit 2 ;; esac
build=${TAVLINOR_FUZZ_BUILD_DIR:-$root/build-fuzz}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVLINOR_FUZZ=ON -DTAVLINOR_TESTS=OFF -DTAVLINOR_BENCH=OFF >/dev/null
fuzzers=(decode_sound_fuzzer load_sound_fuzzer plays_what_sdl_played_fuzzer)
cmake --build "$build" -j2 --target "${fuzzers[@]}" fuzz_seeds

corpus=$build/fuzz/corpus        # grows from run to run; the seeds are read only
findings=$build/fuzz/findings/
mkdir -p "$corpus" "$findings"
# -rss_limit_mb: DecodeSound may reserve up to MaxSoundBytes (128 MiB) for a
# sound and as much for a piece's work (most of it never touched; inputs this
# small need far less), and the
# sanitizers keep freed memory a while; 4 GiB is far above what any input
# should need. -malloc_limit_mb follows it. -timeout: a file that keeps a
# loader busy for 25 s is a finding.
limits=(-rss_limit_mb=4096 -timeout=25 -max_len=65536)
# A small file at a low rate decodes to many megabytes (a 64 kB input at
# 1 kHz, the lowest rate DecodeSound takes, to three million frames) and
# takes a while; without this, libFuzzer keeps mutating such inputs and runs
# several times fewer inputs.
scheduling=(-entropic_scale_per_exec_time=1)

shopt -s nullglob
regressions=("$root"/fuzz/regressions/*)
for name in "${fuzzers[@]}"; do
  fuzzer=$build/fuzz/$name
  if [ ${#regressions[@]} -gt 0 ]; then
    echo "$name: replaying ${#regressions[@]} regression inputs"
    "$fuzzer" "${limits[@]}" "${regressions[@]}"
  fi
  echo "$name: fuzzing for $seconds s"
  status=0
  "$fuzzer" "${limits[@]}" "${scheduling[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings" "$corpus" "$build/fuzz/seeds" || status=$?
  if [ $status -ne 0 ]; then
    echo "fuzz.sh: $name stopped with status $status; the input is in $findings" >&2
    ls -t "$findings" | head -1 >&2
    exit 1
  fi
done
