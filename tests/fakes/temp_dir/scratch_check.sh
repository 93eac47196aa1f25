#!/usr/bin/env bash
# scratch_check.sh prepare|check DIR: every test runs with TMPDIR naming DIR, below the build
# tree. prepare empties DIR before the tests; check, after them, fails naming what the tests left
# there, since each test removes what it made.
set -euo pipefail
step=$1 dir=$2
case $step in
  prepare)
    rm -rf "$dir"
    mkdir -p "$dir"
    ;;
  check)
    left=$(find "$dir" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort)
    if [[ -n $left ]]; then
      echo "FAIL: the tests left these in $dir (TMPDIR):"
      echo "$left"
      exit 1
    fi
    ;;
  *)
    echo "usage: scratch_check.sh prepare|check DIR" >&2
    exit 2
    ;;
esac
