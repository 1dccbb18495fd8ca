#!/usr/bin/env bash
# names.sh CTEST BUILD: fails on a test whose name carries a parameter's value
# or runs past 100 characters, and names each such test.
set -u
ctest=$1 build=$2
listing=$("$ctest" --test-dir "$build" -N) || { echo "ctest -N failed"; exit 1; }
bad=$(sed -n 's/^ *Test *#[0-9]*: //p' <<<"$listing" | awk 'index($0, "GetParam()") || length($0) > 100')
[ -z "$bad" ] && exit 0
echo "test names that are not readable:"
echo "$bad" | cut -c1-200
exit 1
