#!/usr/bin/env bash
# listed_test.sh CHECKER: the check that every source is built, on small trees:
# the top CMakeLists.txt, the one of folder lib, the source files, whether the
# check must pass (ok) or fail (bad). "|" stands for a blank in the lists.
set -uo pipefail
checker=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
while read -r top list files want; do
    tree=$work/tree
    rm -rf "$tree"
    mkdir -p "$tree/lib/sub"
    printf '%s\n' "$top" | tr '|' ' ' >"$tree/CMakeLists.txt"
    printf '%s\n' "$list" | tr '|' ' ' >"$tree/lib/CMakeLists.txt"
    for f in ${files//,/ }; do : >"$tree/$f"; done
    if bash "$checker" "$tree" >/dev/null; then got=ok; else got=bad; fi
    if [ "$got" != "$want" ]; then
        echo "FAIL: top \"$top\", lib \"$list\" with $files: expected $want, got $got"
        fail=1
    fi
done <<'CASES'
add_subdirectory(lib)  add_library(x|a.cpp|b.c)                        lib/a.cpp,lib/b.c        ok
add_subdirectory(lib)  add_library(x|a.cpp)                            lib/a.cpp,lib/b.cpp      bad
add_subdirectory(lib)  add_library(x|a.cpp)                            lib/a.cpp,lib/sub/b.cpp  bad
add_subdirectory(lib)  add_executable(x|sub/b.cpp)                     lib/sub/b.cpp            ok
add_subdirectory(lib)  foreach(t|f1|f2)|add_executable(${t}|${t}.cpp)  lib/f1.cpp,lib/f2.cpp    ok
add_subdirectory(lib)  add_custom_command(COMMAND|nasm|s.asm)          lib/s.asm,lib/t.inc      bad
add_subdirectory(lib)  add_library(x|a.cpp)                            top.cpp                  ok
add_subdirectory(lib2) add_library(x|a.cpp)                            lib/a.cpp                bad
CASES
# The real tree builds every source it holds.
bash "$checker" || fail=1
exit $fail
