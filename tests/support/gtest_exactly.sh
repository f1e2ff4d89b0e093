#!/usr/bin/env bash
# Runs the named tests of a GoogleTest program, and passes only when exactly
# those ran and passed: a name that matches no test (a test renamed or
# removed) fails instead of running nothing, as would a name that matched
# more than meant.
#
#   gtest_exactly.sh PROGRAM SUITE.NAME[:SUITE.NAME...] [ARG...]
#
# Names are whole test names, no wildcards. Exits with the program's status
# when it fails; 1 when the tests that ran are not the ones named; 77 (for
# CTest's SKIP_RETURN_CODE) when they ran but one of them skipped itself.
set -uo pipefail
[ $# -ge 2 ] || { echo "usage: $0 PROGRAM SUITE.NAME[:SUITE.NAME...] [ARG...]" >&2; exit 2; }
program=$1 names=$2
shift 2
case $names in
  *[*?-]*) echo "gtest_exactly: whole test names only, no patterns: $names" >&2; exit 2 ;;
esac

report=$(mktemp --suffix=.xml)
trap 'rm -f "$report"' EXIT
status=0
"$program" "--gtest_filter=$names" "--gtest_output=xml:$report" "$@" || status=$?
[ "$status" = 0 ] || exit "$status"

# One line per test that ran: "SUITE.NAME RESULT" (completed, skipped...).
ran=$(grep -o '<testcase [^>]*>' "$report" | grep ' status="run"' |
  sed -E 's/.* name="([^"]*)".* result="([^"]*)".* classname="([^"]*)".*/\3.\1 \2/' | sort)
wanted=$(tr ':' '\n' <<<"$names" | sort -u)
if [ "$(cut -d' ' -f1 <<<"$ran")" != "$wanted" ]; then
  echo "gtest_exactly: asked for:" >&2
  sed 's/^/  /' <<<"$wanted" >&2
  echo "gtest_exactly: but what ran was:" >&2
  sed 's/^/  /' <<<"${ran:-(nothing)}" >&2
  exit 1
fi
if grep -qv ' completed$' <<<"$ran"; then
  echo "gtest_exactly: not every test ran to the end:" >&2
  grep -v ' completed$' <<<"$ran" >&2
  exit 77
fi
exit 0
