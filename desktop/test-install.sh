#!/usr/bin/env bash
# Installs the build into a scratch root (DESTDIR, prefix /usr) and checks the result: exactly the
# expected files, executables where programs go, icons of the right pixel sizes that the picture
# generator draws, a desktop entry and AppStream metadata that their validators pass without a
# remark and that agree with each other, and a program in the installed bin/ that finds the
# installed companions without them on PATH.
#
#   test-install.sh CMAKE BUILD_DIR SOURCE_DIR APP_ID VERSION DRIVER PICGEN
#
# DRIVER is the real program driven from standard input; a copy of it in the installed bin/
# stands in for pakmule there, as pakmule itself takes no commands but a person's.
set -euo pipefail

[ $# -eq 7 ] || {
    echo "usage: $0 CMAKE BUILD_DIR SOURCE_DIR APP_ID VERSION DRIVER PICGEN" >&2
    exit 2
}
cmake=$1 build=$2 source=$3 id=$4 version=$5 driver=$6 picgen=$7

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

root=$work/root
prefix=/usr
usr=$root$prefix
if ! DESTDIR=$root "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    echo "FAIL: cmake --install" >&2
    exit 1
fi

# Every file in its place, and nothing else.
icons=()
for s in 16 32 48; do
    icons+=("share/icons/hicolor/${s}x${s}/apps/$id.png")
done
expected=(
    bin/pakmule
    bin/dskset
    lib/pakmule/companions/svdc.exe
    lib/pakmule/companions/loaddskf.exe
    "share/applications/$id.desktop"
    "share/metainfo/$id.metainfo.xml"
    "${icons[@]}"
)
want=$(printf "${prefix#/}/%s\n" "${expected[@]}" | sort)
have=$(cd "$root" && find . ! -type d | sed 's|^\./||' | sort)
if [ "$want" != "$have" ]; then
    fail "installed files differ from the expected ones (-expected +installed):"
    diff <(echo "$want") <(echo "$have") | grep '^[<>]' | sed 's/^</-/; s/^>/+/' >&2 || true
fi
for p in bin/pakmule bin/dskset lib/pakmule/companions/svdc.exe lib/pakmule/companions/loaddskf.exe; do
    if [ ! -f "$usr/$p" ] || [ ! -x "$usr/$p" ]; then
        fail "$p is not an executable file"
    fi
done

# Icons: PNG files of their folder's size, the very pictures the generator draws.
mkdir -p "$work/gen/app/layout"
if "$picgen" "$work/gen" >"$work/picgen.log" 2>&1; then
    for s in 16 32 48; do
        icon=$usr/share/icons/hicolor/${s}x${s}/apps/$id.png
        [ -f "$icon" ] || continue
        magic=$(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n')
        if [ "$magic" != 89504e470d0a1a0a ]; then
            fail "$s px icon is not a PNG file"
            continue
        fi
        read -r -a b <<<"$(od -An -tu1 -j16 -N8 "$icon")"
        w=$(((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]))
        h=$(((b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7]))
        [ "${w}x$h" = "${s}x$s" ] || fail "icon in ${s}x$s is ${w}x$h pixels"
        cmp -s "$icon" "$work/gen/app/layout/icons/hicolor/${s}x${s}/apps/pakmule.png" \
            || fail "$s px icon is not what the picture generator draws"
    done
else
    cat "$work/picgen.log" >&2
    fail "the picture generator failed"
fi

# The desktop entry: no error, warning or hint, and it starts the installed program by name
# with the installed icon.
entry=$usr/share/applications/$id.desktop
if [ -f "$entry" ]; then
    if ! out=$(desktop-file-validate "$entry" 2>&1) || [ -n "$out" ]; then
        fail "desktop-file-validate: $out"
    fi
    key() { sed -n "s/^$1=//p" "$entry"; }
    [ "$(key Exec)" = pakmule ] || fail "desktop entry Exec is '$(key Exec)'"
    [ "$(key Icon)" = "$id" ] || fail "desktop entry Icon is '$(key Icon)'"
fi

# The AppStream metadata: no issue at any level, offline, naming the same id, desktop entry,
# icon, program and version.
meta=$usr/share/metainfo/$id.metainfo.xml
if [ -f "$meta" ]; then
    if ! out=$(appstreamcli validate --no-net --strict --pedantic "$meta" 2>&1) \
        || grep -q '^[EWIP]: ' <<<"$out"; then
        fail "appstreamcli validate: $out"
    fi
    for element in "<id>$id</id>" \
        "<launchable type=\"desktop-id\">$id.desktop</launchable>" \
        "<icon type=\"stock\">$id</icon>" \
        "<binary>pakmule</binary>" \
        "<release version=\"$version\""; do
        grep -qF "$element" "$meta" || fail "metainfo lacks $element"
    done
fi

# The companions are found beside the installed program, and only there: PATH holds none.
export PATH=/usr/bin:/bin
for program in svdc.exe loaddskf.exe; do
    ! command -v "$program" >/dev/null || fail "$program is on PATH; the check below means nothing"
done
export XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state PAKMULE_DOSDEVICES=$work/map
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$work/runtime"
chmod 700 "$work/runtime"
image=$source/samples/XR_S001.1DK

# Finds the sample set and extracts its first diskette with the program at $1, each command
# sent when the one before is answered ("state" by its state, others by "done"); prints the
# lines that the program writes.
extract_first() {
    local line
    coproc DRIVEN { cd "$work" && exec timeout 120 "$1" 2>/dev/null; }
    local to=${DRIVEN[1]} from=${DRIVEN[0]} pid=$DRIVEN_PID
    for command in "find $image" "click BTN_Extract" state close; do
        printf '%s\n' "$command" >&"$to"
        while IFS= read -r -t 120 line <&"$from"; do
            [[ $line == "@@ "* ]] && echo "$line"
            [[ $line == "@@ done "* || $line == "@@ state "* ]] && break
        done
    done
    exec {to}>&-
    while IFS= read -r -t 120 line <&"$from"; do
        [[ $line == "@@ "* ]] && echo "$line"
    done
    wait "$pid" || true
}

if "$usr/lib/pakmule/companions/svdc.exe" /setup >"$work/setup.log" 2>&1; then
    medium=$XDG_DATA_HOME/pakmule/floppy-a/medium
    # Away from an installed tree the same program cannot start svdc.exe.
    mkdir -p "$work/elsewhere/bin"
    cp "$driver" "$work/elsewhere/bin/pakmule"
    out=$(extract_first "$work/elsewhere/bin/pakmule")
    grep -q '^@@ state .*"count":"03".*"status":"Cannot start svdc.exe"' <<<"$out" \
        || fail "without companions Extract did not stop at svdc.exe: $out"

    cp "$driver" "$usr/bin/pakmule-driven"
    out=$(extract_first "$usr/bin/pakmule-driven")
    ! grep '^@@ box ' <<<"$out" >&2 || fail "the installed program reported an error"
    grep -q '^@@ state .*"count":"02".*"status":"Working on: ' <<<"$out" \
        || fail "the installed program did not extract the first image: $out"
    diff -r "$source/tools/samplegen/disks/1" "$medium" >&2 \
        || fail "the drive does not hold the first diskette's files"
    # The diskette's service program runs on by itself; let it finish before the folder goes.
    for _ in $(seq 100); do
        [ -s "$XDG_DATA_HOME/pakmule/sample-service.log" ] && break
        sleep 0.2
    done
else
    cat "$work/setup.log" >&2
    fail "the installed svdc.exe could not set up a drive"
fi

[ "$failures" -eq 0 ] || exit 1
echo "install layout: all checks passed"
