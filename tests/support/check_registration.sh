#!/usr/bin/env bash
# Fails, naming each one, when a test of one of the suite's GoogleTest
# programs is run by no ctest entry: a TEST added to a program whose tests
# are registered by hand, and not to its list, would otherwise never run.
#
#   check_registration.sh BUILD_DIR PROGRAM...
#
# What an entry runs is read from ctest's own list of entries (their
# commands): the program, with the filter it is given (--gtest_filter=, the
# names after gtest_exactly.sh, or GTEST_FILTER in its environment), and
# none meaning every test. A filter of whole names (what gtest_discover_tests
# and gtest_exactly.sh give) is its own answer; for a pattern the program
# says which of its tests it selects, so gtest's own matching decides.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 BUILD_DIR PROGRAM..." >&2; exit 2; }
build=$1
shift
entries=$(ctest --test-dir "$build" --show-only=json-v1)

# The names program $1 selects with filter $2 (every test without one), one
# a line: "Suite.Name".
selected() {
  "$1" --gtest_list_tests ${2:+"--gtest_filter=$2"} | awk '/^[^ ]/ { suite = $1; next } { print suite $1 }'
}

missing=0
for program in "$@"; do
  # One filter a line for each entry that runs this program ("*" for all).
  filters=$(jq -r --arg p "$program" '
    .tests[]
    | . as $t
    | ($t.command // []) as $c
    | ($c | index([$p])) as $i
    | select($i != null and ([$c[] | select(endswith("check_registration.sh"))] | length) == 0)
    | ([$c[] | select(startswith("--gtest_filter=")) | ltrimstr("--gtest_filter=")]
       + (if $i > 0 and ($c[$i - 1] | endswith("gtest_exactly.sh")) then [$c[$i + 1]] else [] end)
       + [($t.properties // [])[] | select(.name == "ENVIRONMENT") | .value[]
          | select(startswith("GTEST_FILTER=")) | ltrimstr("GTEST_FILTER=")]) as $f
    | if ($f | length) == 0 then "*" else $f[0] end' <<<"$entries" | sort -u)
  run=$({
    { grep -v '[*?-]' <<<"$filters" || true; } | tr ':' '\n'
    { grep '[*?-]' <<<"$filters" || true; } | while IFS= read -r filter; do selected "$program" "$filter"; done
  } | sed '/^$/d' | sort -u)
  while IFS= read -r name; do
    echo "check_registration: $(basename "$program"): $name is run by no ctest entry" >&2
    missing=$((missing + 1))
  done < <(comm -23 <(selected "$program" "" | sort -u) <(printf '%s\n' "$run" | sed '/^$/d'))
done
if [ "$missing" -gt 0 ]; then
  echo "check_registration: $missing test(s) never run; register them (docs/testing.md, \"Adding a test\")" >&2
  exit 1
fi
echo "check_registration: every test of $# GoogleTest programs is run by some ctest entry"
