#!/usr/bin/env bash
# The manual page renders without a single warning, with groff's warnings all
# on and the way man and lintian render it.
#   manual_page_test.sh PAGE
set -euo pipefail
page=$1
out=$(groff -ww -z -man -Tutf8 "$page" 2>&1) && [ -z "$out" ] || { echo "groff: $out" >&2; exit 1; }
out=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) &&
  [ -z "$out" ] || { echo "man: $out" >&2; exit 1; }
echo "manual page renders cleanly"
