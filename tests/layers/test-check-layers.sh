#!/usr/bin/env bash
# The layer check passes on the tree as it is and fails on each planted upward include.
set -euo pipefail
src="$1"
check="$src/scripts/check-layers"
bash "$check" "$src" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
# file that gets the include | the include ("<...>" for a system header) | must the check fail?
while IFS='|' read -r file inc expect; do
    rm -rf "$work/tree" && mkdir -p "$work/tree/$(dirname "$file")"
    if [[ "$inc" == "<"* ]]; then
        printf '#include %s\n' "$inc" >"$work/tree/$file"
    else
        printf '#include "%s"\n' "$inc" >"$work/tree/$file"
    fi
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
hostenv/hostenv.cpp|companions/report.h|fail
hostenv/hostenv.cpp|disk/image.h|fail
platform/os2/drivemap.cpp|drive/drive.h|fail
disk/image.cpp|drive/drive.h|fail
disk/fat.cpp|machine/machine.h|fail
disk/inspect.cpp|hostenv/hostenv.h|fail
disk/text.cpp|platform/classlib/ttypes.h|fail
drive/drive.cpp|machine/binding.h|fail
drive/files.cpp|companions/report.h|fail
drive/drive.cpp|platform/classlib/ttypes.h|fail
machine/qemu.cpp|companions/report.h|fail
machine/machine.cpp|app/settings.h|fail
companions/svdc.cpp|extract/extraction.h|fail
companions/dskset.cpp|platform/classlib/tbitmap.h|fail
app/tform1.cpp|drive/drive.h|fail
extract/extraction.cpp|machine/machine.h|fail
tools/samplegen/main.cpp|companions/report.h|fail
disk/image.cpp|<QString>|fail
drive/drive.h|<QFile>|fail
machine/qmp.cpp|<QJsonDocument>|fail
companions/loaddskf.cpp|<QtCore>|fail
hostenv/hostenv.cpp|<QDir>|fail
app/tform1.cpp|extract/extraction.h|pass
platform/classlib/tthread.cpp|platform/os2/os2.h|pass
platform/classlib/opendialog/tfolderreader.cpp|platform/os2/wildcard.h|pass
platform/classlib/tbitmap.cpp|<QImage>|pass
disk/copy.cpp|platform/os2/fdio.h|pass
drive/drive.cpp|disk/failure.h|pass
machine/binding.cpp|drive/drive.h|pass
machine/qemu.cpp|disk/text.h|pass
companions/svdc.cpp|machine/machine.h|pass
companions/loaddskf.cpp|hostenv/hostenv.h|pass
tools/dskpack/main.cpp|disk/inspect.h|pass
tools/samplegen/main.cpp|machine/process.h|pass
app/settings.cpp|hostenv/hostenv.h|pass
CASES
[ "$fails" -eq 0 ] && echo "layer check: all cases as expected"
exit "$fails"
