#!/usr/bin/env bash
# bench/make-carve-formats-image.sh DIR [COPIES]: DIR/carve-formats-COPIES.img, a 256 MiB raw image of random filler
# with COPIES (default 3) copies of one file of every kind carving measures by its structure, planted at
# random sector boundaries, most followed by the filler, some by zeros, and DIR/carve-formats-COPIES.manifest.tsv
# (offset, length, SHA-256, kind, name of each). The files are the real tools' output held in the test
# fixtures carve-formats.img and carve-formats-more.img (see tests/fixtures/make-carve-formats*.sh), cut out
# by their listings and checked against their SHA-256. No root, no mounts.
set -euo pipefail
dir=$1
copies=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$here/../tests/fixtures
image=$dir/carve-formats-$copies.img
manifest=$dir/carve-formats-$copies.manifest.tsv
# Made again when the fixtures' listings changed since.
if [ -f "$image" ] && [ -f "$manifest" ] && [ "$manifest" -nt "$fixtures/carve-formats.txt" ] &&
   [ "$manifest" -nt "$fixtures/carve-formats-more.txt" ]; then
  exit 0
fi
mkdir -p "$dir/carve-formats-samples"
for name in carve-formats carve-formats-more; do
  zstd -q -d -f --long=27 "$fixtures/$name.img.zst" -o "$dir/carve-formats-samples/$name.img"
done
/usr/bin/python3 - "$fixtures" "$dir/carve-formats-samples" "$image" "$manifest" "$copies" <<'PY'
import hashlib, os, random, sys
fixtures, samples, image, manifest, copies = sys.argv[1:]
files = []
for name in ("carve-formats", "carve-formats-more"):
    data = open(os.path.join(samples, name + ".img"), "rb").read()
    for line in open(os.path.join(fixtures, name + ".txt")):
        start, length, sha, file, kind = line.split()
        body = data[int(start):int(start) + int(length)]
        if hashlib.sha256(body).hexdigest() != sha:
            sys.exit(f"{name}: {file} does not match its listing")
        files.append((kind, file, body))
rng = random.Random(25)
plan = [f for f in files for _ in range(int(copies))]
rng.shuffle(plan)
size = 256 << 20
with open(image, "wb") as out, open(manifest, "w") as rows:
    # Random filler, as a used disk leaves it: what a measurer reads past a file's end is never zeros.
    filler = random.Random(11)
    for _ in range(size >> 24):
        out.write(filler.randbytes(1 << 24))
    rows.write("offset\tlength\tsha256\tkind\tname\n")
    # Spread over the image, each file in its own stretch; after a quarter of them zeros to the sector's
    # end and a few sectors on, after the rest the filler goes on.
    stretch = size // len(plan)
    free = 0  # where the last file (and the zeros after it) ended: no file is planted over another
    for k, (kind, name, body) in enumerate(plan):
        sector = max(k * stretch, free) // 512 + rng.randrange(1, 64)
        out.seek(sector * 512)
        out.write(body)
        if rng.random() < 0.25:
            out.write(bytes(-len(body) % 512 + rng.randrange(1, 9) * 512))
        free = out.tell()
        if free > size:
            sys.exit("the files do not fit in the image")
        rows.write(f"{sector * 512}\t{len(body)}\t{hashlib.sha256(body).hexdigest()}\t{kind}\t{name}\n")
PY
