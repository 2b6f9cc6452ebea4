#!/usr/bin/env bash
# Writes the seeds of the dskimage target into fuzz/corpus/dskimage/: small diskettes made by
# mtools, in every form the loader reads (raw ones cut after their last used sector, the
# loader's forms packed by the dskpack tool of a build), and damaged ones: a folder loop, a cut
# image, a stream that makes an entry its own parent, a wrong checksum.
#
#   bash fuzz/make_dskimage_seeds.sh [BUILD_DIR]        (default build; needs tools/dskpack built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
dskpack=$build/tools/dskpack/dskpack
[ -x "$dskpack" ] || { echo "make_dskimage_seeds: build the target dskpack_tool first" >&2; exit 1; }
out=fuzz/corpus/dskimage
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
export MTOOLSRC=/dev/null SOURCE_DATE_EPOCH=991396800 TZ=UTC LC_ALL=C.UTF-8

# A disk with the given mformat geometry and files (NAME=CONTENT; NAME/ makes a folder).
disk() {
    local img=$1 geometry=$2
    shift 2
    rm -f "$img"
    # shellcheck disable=SC2086
    mformat -C -i "$img" $geometry -N 20010601 ::
    for f in "$@"; do
        if [[ $f == */ ]]; then
            mmd -i "$img" "::/${f%/}"
        else
            printf '%s' "${f#*=}" >"$work/content"
            mcopy -i "$img" "$work/content" "::/${f%%=*}"
        fi
    done
}

# The disk up to its last sector that is not all zeros.
cut_raw() {
    python3 - "$1" "$2" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
end = len(data)
while end > 512 and not any(data[end - 512:end]):
    end -= 512
open(sys.argv[2], 'wb').write(data[:end])
PY
}

disk "$work/few.img" "-f 1440" "README.TXT=Read me first" "A long file name.txt=long" \
    "SUB/" "SUB/DEEP.TXT=deep" "EMPTY.DAT="
cut_raw "$work/few.img" "$out/raw-few.img"
"$dskpack" /p "$work/few.img" "$out/plain-few.1dk" "a few files"
"$dskpack" /o "$work/few.img" "$out/old-few.1dk"
"$dskpack" /c "$work/few.img" "$out/packed-few.1dk" "a few files"

disk "$work/kb.img" "-t 77 -h 2 -s 8 -S 3 -M 1024" "BIG.DAT=$(seq 1 3000 | tr '\n' ' ')" \
    "DIR/" "DIR/NOTE.TXT=note"
cut_raw "$work/kb.img" "$out/raw-1024-byte-sectors.img"
"$dskpack" /c "$work/kb.img" "$out/packed-1024-byte-sectors.1dk"

disk "$work/text.img" "-f 720" "TEXT.TXT=$(for i in $(seq 1 400); do printf 'the fix pack corrects a problem %d\r\n' $i; done)"
"$dskpack" /c "$work/text.img" "$out/packed-text.1dk"
cut_raw "$work/text.img" "$out/raw-text.img"

# Damaged: SUB/INNER made a loop back to SUB; a cut raw image; a wrong checksum; a stream
# that makes entry 258 its own parent and then uses it; a stream with an undefined code.
disk "$work/loop.img" "-f 1440" "SUB/" "SUB/INNER/" "SUB/INNER/X.TXT=x"
python3 - "$work/loop.img" <<'PY'
import struct, sys
path = sys.argv[1]
d = bytearray(open(path, 'rb').read())
bps, spc, res, fats, root, spf = struct.unpack_from('<HBHBH', d, 11) + (struct.unpack_from('<H', d, 22)[0],)
root_at = (res + fats * spf) * bps
data_at = root_at + (root * 32 + bps - 1) // bps * bps
def find(at, size, name):
    for e in range(at, at + size, 32):
        if d[e:e + 11] == name and d[e + 11] != 0x0F:
            return e
sub = find(root_at, root * 32, b'SUB        ')
sub_cluster = struct.unpack_from('<H', d, sub + 26)[0]
inner = find(data_at + (sub_cluster - 2) * spc * bps, spc * bps, b'INNER      ')
struct.pack_into('<H', d, inner + 26, sub_cluster)
open(path, 'wb').write(d)
PY
cut_raw "$work/loop.img" "$out/raw-folder-loop.img"
"$dskpack" /c "$work/loop.img" "$out/packed-folder-loop.1dk"
head -c 12800 "$out/raw-text.img" >"$out/raw-cut-short.img"
python3 - "$out/plain-few.1dk" "$out/plain-bad-checksum.1dk" <<'PY'
import sys
d = bytearray(open(sys.argv[1], 'rb').read())
d[0x16] ^= 0x01
open(sys.argv[2], 'wb').write(d)
PY
python3 - "$out/packed-few.1dk" "$out" <<'PY'
import struct, sys
head = open(sys.argv[1], 'rb').read()
head = head[:struct.unpack_from('<H', head, 0x26)[0]]
def pack(codes):
    if len(codes) % 2:
        codes.append(0)
    out = bytearray()
    for a, b in zip(codes[0::2], codes[1::2]):
        out += bytes([a >> 4, (a & 0x0F) << 4 | b >> 8, b & 0xFF])
    return bytes(out)
a = ord('a') + 1
open(sys.argv[2] + '/packed-self-parent.1dk', 'wb').write(head + pack([a] * 3840 + [258, 258, 0]))
open(sys.argv[2] + '/packed-undefined-code.1dk', 'wb').write(head + pack([a, 400, a, 0]))
PY
ls -l "$out"
