#!/usr/bin/env bash
# bench/make-fragmented-jpeg-image.sh DIR [FILES] [SEED]: DIR/carve-fragments-FILES.img, a 256 MiB raw image of random
# filler holding FILES (default 300) JPEGs each split in two at a sector boundary inside its coded data, and
# DIR/carve-fragments-FILES.manifest.tsv (offset of the first piece, length, SHA-256, kind, name, state, what lies
# between the pieces, the first piece's length, the gap in sectors). The JPEGs
# are the sample files of the carving bench's image (bench/make-carve-image.sh, made once): baseline and EXIF
# ones, and progressive ones (state "progressive"). Between the pieces lie 1 to 256
# sectors (a tenth of them up to 8 MiB) of noise, zeros, or another JPEG's coded data. A SEED other than the
# default 25 picks, splits and places the files otherwise, in DIR/carve-fragments-FILES-sSEED.img and its
# manifest. No root, no mounts.
set -euo pipefail
dir=$1
files=${2:-300}
seed=${3:-25}
here=$(cd "$(dirname "$0")" && pwd)
name=carve-fragments-$files
[ "$seed" = 25 ] || name=$name-s$seed
image=$dir/$name.img
manifest=$dir/$name.manifest.tsv
[ -f "$image" ] && [ -f "$manifest" ] && exit 0
"$here/make-carve-image.sh" "$dir" 2000
/usr/bin/python3 - "$dir/carve-2000-samples.txt" "$image" "$manifest" "$files" "$seed" <<'PY'
import hashlib, random, sys
listing, image, manifest, files = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
rng = random.Random(int(sys.argv[5]))
size = 256 << 20

def coded_start(data):
    """The byte after the first SOS segment, walking segments from SOI."""
    at = 2
    while at + 4 <= len(data) and data[at] == 0xFF:
        length = int.from_bytes(data[at + 2:at + 4], "big")
        if data[at + 1] == 0xDA:
            return at + 2 + length
        at += 2 + length
    return None

jpegs = []
for line in open(listing):
    path, kind = line.split()
    if kind != "jpg":
        continue
    data = open(path, "rb").read()
    start = coded_start(data)
    # Room for a split inside the coded data, a sector or more from either end.
    if start is not None and len(data) - start > 2048:
        jpegs.append((path, data, start))
rng.shuffle(jpegs)
with open(image, "wb") as out, open(manifest, "w") as rows:
    filler = random.Random(11)
    for _ in range(size >> 24):
        out.write(filler.randbytes(1 << 24))
    rows.write("offset\tlength\tsha256\tkind\tname\tstate\tbetween\tfirst\tgap\n")
    sector = 64
    planted = 0
    for k, (path, data, start) in enumerate(jpegs[:files]):
        first = rng.randrange((start + 511) // 512 + 1, (len(data) - 512) // 512 + 1) * 512
        gap = rng.randrange(1, 257) if rng.random() < 0.9 else rng.randrange(257, 16385)
        kind = rng.random()
        if kind < 0.5:
            between, what = rng.randbytes(gap * 512), "noise"  # as old data leaves it
        elif kind < 0.75:
            between, what = bytes(gap * 512), "zeros"
        else:
            what = "coded"                                     # another JPEG's
            other_path, other, other_start = jpegs[(k + 1) % len(jpegs)]
            between = (other[other_start:] * (gap * 512 // max(len(other) - other_start, 1) + 1))[:gap * 512]
        if (sector + gap) * 512 + len(data) + 4096 > size:
            break
        out.seek(sector * 512)
        out.write(data[:first])
        out.write(between)
        out.write(data[first:])
        state = "progressive" if "progressive" in path else "split"
        rows.write(f"{sector * 512}\t{len(data)}\t{hashlib.sha256(data).hexdigest()}\tjpg\t{path.split('/')[-1]}\t{state}\t{what}\t{first}\t{gap}\n")
        sector += (len(data) + gap * 512 + 511) // 512 + rng.randrange(1, 65)
        planted += 1
print(f"{image}: {planted} split JPEGs planted", file=sys.stderr)
PY
