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
[ -x "$dskpack" ] || { echo "make_dskimage_seeds: build the target dskpack first" >&2; exit 1; }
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
# Edges the reader accepts: padding after the data (Ctrl-Z to a 128-byte block, a raw image
# past its diskette), an old image with a comment, chains that end at a reserved value and past
# the disk's last cluster, a FAT16 diskette; and a long name too long for this system.
python3 - "$out/plain-few.1dk" "$out/plain-padded.1dk" <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
open(sys.argv[2], 'wb').write(d + b'\x1a' * ((128 - len(d) % 128) % 128 or 128))
PY
"$dskpack" /o "$work/few.img" "$out/old-comment.1dk" "an old comment"
disk "$work/small.img" "-f 160" "A.TXT=a"
python3 - "$work/small.img" "$out/raw-padded.img" <<'PY'
import sys
open(sys.argv[2], 'wb').write(open(sys.argv[1], 'rb').read() + b'\x1a' * 300)
PY
disk "$work/chain.img" "-f 1440" "ONE.TXT=one" "TWO.TXT=$(seq 1 500 | tr '\n' ' ')"
python3 - "$work/chain.img" "$out" <<'PY'
import struct, sys
d = bytearray(open(sys.argv[1], 'rb').read())
res, fats, spf = struct.unpack_from('<H', d, 14)[0], d[16], struct.unpack_from('<H', d, 22)[0]
def set_entry(img, cluster, value):
    for f in range(fats):
        at = (res + f * spf) * 512 + cluster * 3 // 2
        v = struct.unpack_from('<H', img, at)[0]
        v = (v & 0x000F) | value << 4 if cluster & 1 else (v & 0xF000) | value
        struct.pack_into('<H', img, at, v)
# TWO.TXT holds clusters 3 to 6: its last one's entry.
for name, value in (('reserved-end', 0xFF3), ('past-last-end', 0xFE0)):
    img = bytearray(d)
    set_entry(img, 6, value)
    end = len(img)
    while end > 512 and not any(img[end - 512:end]):
        end -= 512
    open(sys.argv[2] + '/raw-chain-' + name + '.img', 'wb').write(img[:end])
PY
disk "$work/fat16.img" "-t 80 -h 2 -s 36 -c 1" "DATA.TXT=$(seq 1 2000 | tr '\n' ' ')" "SUB/" "SUB/X.TXT=x"
"$dskpack" /c "$work/fat16.img" "$out/packed-fat16.1dk"
LC_ALL=C.UTF-8 disk "$work/long.img" "-f 1440" "$(python3 -c "print('\u0416' * 128)")=long"
cut_raw "$work/long.img" "$out/raw-name-too-long.img"
ls -l "$out"
