#!/usr/bin/env bash
# listed_test.sh CHECKER: the check that every source is built, on small trees:
# a folder's CMakeLists.txt, the source files beside it, whether it must pass.
set -uo pipefail
checker=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
while read -r list files want; do
    tree=$work/tree
    rm -rf "$tree"
    mkdir -p "$tree/lib/sub"
    printf '%s\n' "$list" | tr '|' ' ' >"$tree/lib/CMakeLists.txt"
    for f in ${files//,/ }; do : >"$tree/$f"; done
    if bash "$checker" "$tree" >/dev/null; then got=ok; else got=bad; fi
    if [ "$got" != "$want" ]; then
        echo "FAIL: list \"$list\" with $files: expected $want, got $got"
        fail=1
    fi
done <<'CASES'
add_library(x|a.cpp|b.c)                   lib/a.cpp,lib/b.c        ok
add_library(x|a.cpp)                       lib/a.cpp,lib/b.cpp      bad
add_library(x|a.cpp)                       lib/a.cpp,lib/sub/b.cpp  bad
add_executable(x|sub/b.cpp)                lib/sub/b.cpp            ok
foreach(t|f1|f2)|add_executable(${t}|${t}.cpp)  lib/f1.cpp,lib/f2.cpp  ok
add_custom_command(COMMAND|nasm|s.asm)     lib/s.asm,lib/t.inc      bad
add_library(x|a.cpp)                       top.cpp                  ok
CASES
# The real tree builds every source it holds.
bash "$checker" || fail=1
exit $fail
