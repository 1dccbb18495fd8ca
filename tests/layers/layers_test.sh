#!/usr/bin/env bash
# layers_test.sh CHECKER: the layer check on small trees, one include each:
# the rules it must enforce and the includes it must let through.
set -uo pipefail
checker=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
# file, the header it includes, whether the check must pass (ok) or fail (bad).
while read -r file inc want; do
    tree=$work/tree
    rm -rf "$tree"
    mkdir -p "$tree/$(dirname "$file")"
    printf '#include <vector>\n#include "%s"\n' "$inc" >"$tree/$file"
    if bash "$checker" "$tree" >/dev/null; then got=ok; else got=bad; fi
    if [ "$got" != "$want" ]; then
        echo "FAIL: $file including $inc: expected $want, got $got"
        fail=1
    fi
done <<'CASES'
codecs/zip/a.cpp        codecs/zip/b.h           ok
codecs/zipenc/a.cpp     codecs/zip/b.h           ok
codecs/zip/a.cpp        lh_decode.h              ok
codecs/zip/a.cpp        dos/files.h              bad
codecs/lzh/a.c          proof/proof.h            bad
codecs/arc/a.cpp        archivers/common/x.h     bad
codecs/zip/a.cpp        tuck/steps.h             bad
codecs/zip/a.cpp        ../../dos/files.h        bad
dos/a.cpp               codecs/stream/stream.h   ok
dos/a.cpp               codecs/zip/zip.h         bad
dos/a.cpp               proof/proof.h            bad
proof/a.cpp             dos/files.h              ok
proof/a.cpp             codecs/lzh/lzh.h         ok
proof/a.cpp             tuck/steps.h             bad
archivers/common/a.cpp  archivers/pkunzip/x.h    bad
tuck/a.cpp              archivers/common/x.h     ok
tuck/a.cpp              proof/proof.h            ok
tuck/a.cpp              archivers/command/x.h    bad
tuck/a.cpp              molt/state.h             bad
molt/a.cpp              archivers/lzhsfx/stub.h  ok
archivers/lharc/a.cpp   archivers/lharc/x.h      ok
archivers/pkzip/a.cpp   archivers/pkunzip/x.h    bad
CASES
# The real tree keeps its layers.
bash "$checker" || fail=1
exit $fail
