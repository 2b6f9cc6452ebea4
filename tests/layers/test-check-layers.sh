#!/usr/bin/env bash
# The layer check passes on the tree as it is and fails on each planted upward include.
set -euo pipefail
src="$1"
check="$src/scripts/check-layers"
bash "$check" "$src" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
# file that gets the include | the include | must the check fail?
while IFS='|' read -r file inc expect; do
    rm -rf "$work/tree" && mkdir -p "$work/tree/$(dirname "$file")"
    printf '#include "%s"\n' "$inc" >"$work/tree/$file"
    if bash "$check" "$work/tree" >/dev/null 2>"$work/err"; then got=pass; else got=fail; fi
    if [ "$got" != "$expect" ]; then
        echo "FAIL: $file including $inc: expected $expect, got $got" >&2
        cat "$work/err" >&2
        fails=$((fails + 1))
    elif [ "$got" = fail ] && ! grep -q "$file:1:.*$inc" "$work/err"; then
        echo "FAIL: the report does not name $file:1 and $inc" >&2
        fails=$((fails + 1))
    fi
done <<'CASES'
platform/os2/find.cpp|platform/classlib/ttypes.h|fail
platform/classlib/tlistbox.cpp|extract/worklist.h|fail
platform/classlib/tform.cpp|hostenv/hostenv.h|fail
platform/classlib/opendialog/tfolderreader.cpp|extract/worklist.h|fail
platform/os2/find.cpp|platform/classlib/opendialog/topendialogmodel.h|fail
controls/fdedit.cpp|app/tform1.h|fail
controls/fdedit.cpp|extract/extraction.h|fail
extract/extraction.cpp|controls/fdedit.h|fail
hostenv/hostenv.cpp|companions/vfd.h|fail
companions/vfd.cpp|platform/classlib/ttypes.h|fail
app/tform1.cpp|extract/extraction.h|pass
tools/dskpack/dskpack.cpp|companions/dskimage.h|pass
companions/vfd.cpp|hostenv/hostenv.h|pass
platform/classlib/tthread.cpp|platform/os2/os2.h|pass
platform/classlib/opendialog/tfolderreader.cpp|platform/os2/wildcard.h|pass
CASES
[ "$fails" -eq 0 ] && echo "layer check: all cases as expected"
exit "$fails"
