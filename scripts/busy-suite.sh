#!/usr/bin/env bash
# Runs the plain suite N times in a row on a busy machine: two endless shell
# loops run beside it all along, as when a contributor builds something else
# meanwhile. Stops at the first red run and exits with its status.
#
#   scripts/busy-suite.sh [N]                  ./test.sh, N times (default 10)
#   scripts/busy-suite.sh [N] -- CTEST_ARGS... ctest on the existing build/
#                                              instead (build it first), with
#                                              those arguments, e.g. -L player
#
# Prints each run's result and the load average after it; each run's whole
# output is kept in busy-suite.N.log in a temporary folder it names. The busy
# loops are ended by their process ids when it ends, however it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=10
if [ $# -gt 0 ] && [ "$1" != -- ]; then
  runs=$1
  shift
fi
case $runs in '' | *[!0-9]*) echo "usage: $0 [N] [-- CTEST_ARGS...]" >&2; exit 2 ;; esac
suite=(./test.sh)
if [ "${1:-}" = -- ]; then
  shift
  [ -d build ] || { echo "busy-suite: no build/ to run ctest in" >&2; exit 2; }
  suite=(ctest --test-dir build --output-on-failure --no-tests=error -j"$(nproc)" "$@")
fi

logs=$(mktemp -d "${TMPDIR:-/tmp}/tavlinor-busy-suite.XXXXXX")
busy=()
stop_busy() {
  local pid
  for pid in "${busy[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  busy=()
}
trap stop_busy EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for _ in 1 2; do
  bash -c 'while :; do :; done' &
  busy+=($!)
done
echo "busy loops: ${busy[*]}; logs in $logs"

for ((run = 1; run <= runs; run++)); do
  log=$logs/busy-suite.$run.log
  status=0
  "${suite[@]}" >"$log" 2>&1 || status=$?
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  if [ "$status" != 0 ]; then
    echo "run $run of $runs: red (status $status, load $load); its output: $log"
    grep -E '\*\*\*Failed|\(Failed\)|\(Timeout\)|^total:' "$log" || tail -n 20 "$log"
    exit "$status"
  fi
  echo "run $run of $runs: green (load $load) $(grep -E '^total:|tests passed' "$log" | tail -n 1)"
done
echo "all $runs runs green"
