#!/usr/bin/env bash
# bench/make-carve-image.sh DIR [FILES] [KINDS]: DIR/carve-FILES.img, a 1 GiB raw image of random filler with
# FILES (default 2,000) files planted at sector boundaries, and DIR/carve-FILES.manifest.tsv (offset, length,
# SHA-256, kind, name of each). KINDS is a comma list of kinds (default jpg,png,pdf,zip) or "all" for every
# default carving kind; an image of other kinds is named carve-FILES-KINDS.img. The files are made once by real
# writers (tests/fixtures/carve-samples.py:
# Pillow, exiftool, ghostscript, qpdf, zip, 7z, sox, lame, ffmpeg, sqlite3, gsf) under DIR/NAME-samples,
# with sizes spread evenly on a log scale from 2 KB to 2 MB; they are placed back to back or after gaps of zeros
# or noise. No root, no mounts.
set -euo pipefail
dir=$1
files=${2:-2000}
kinds=${3:-jpg,png,pdf,zip}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
name=carve-$files
[ "$kinds" = jpg,png,pdf,zip ] || name=$name-${kinds//,/-}
image=$dir/$name.img
manifest=$dir/$name.manifest.tsv
samples=$dir/$name-samples
[ -f "$image" ] && [ -f "$manifest" ] && exit 0

# The plan: kind, size and variant of every file, seeded. JPEG weighs most, as on real disks.
plan=$(/usr/bin/python3 - "$files" "$kinds" <<'PY'
import random, sys
files = int(sys.argv[1])
rng = random.Random(2024)
kinds = {"jpg": 26, "png": 7, "gif": 5, "bmp": 4, "pdf": 10, "zip": 8, "7z": 4, "mp3": 10, "mp4": 5, "mov": 3,
         "avi": 3, "wav": 5, "doc": 4, "xls": 3, "sqlite": 4}
if sys.argv[2] != "all":
    kinds = {kind: kinds[kind] for kind in sys.argv[2].split(",")}
variants = {"jpg": ["plain", "plain", "thumb", "progressive"], "pdf": ["plain", "vector", "incremental", "linearized"],
            "zip": ["plain", "plain", "plain", "nested"], "gif": ["plain", "anim"], "mp3": ["plain", "id3", "id3v2"]}
names = list(kinds)
for _ in range(files):
    kind = rng.choices(names, weights=[kinds[k] for k in names])[0]
    size = int(2000 * 1000 ** rng.random())  # 2 KB to 2 MB, even on a log scale
    print(f"{kind}:{size}:{rng.choice(variants.get(kind, ['plain']))}")
PY
)
echo "making $files sample files in $samples (once) ..." >&2
# Two writers at a time, each on its share of the plan; the numbers in the names keep them apart.
mapfile -t specs <<<"$plan"
half=$(( files / 2 ))
"$here/../tests/fixtures/carve-samples.py" "$samples" "${specs[@]:0:$half}" > "$dir/$name-samples-a.txt" &
writer=$!
"$here/../tests/fixtures/carve-samples.py" "$samples.b" "${specs[@]:$half}" > "$dir/$name-samples-b.txt"
wait "$writer"
cat "$dir/$name-samples-a.txt" "$dir/$name-samples-b.txt" > "$dir/$name-samples.txt"

echo "planting them in $image ..." >&2
/usr/bin/python3 - "$dir/$name-samples.txt" "$image" "$manifest" <<'PY'
import hashlib, os, random, sys
listing, image, manifest = sys.argv[1:]
rng = random.Random(7)
size = 1 << 30
samples = [line.split() for line in open(listing)]
rng.shuffle(samples)
with open(image, "wb") as out, open(manifest, "w") as rows:
    # Random filler, as a used disk leaves it: what a measurer reads past a file's end is never zeros.
    filler = random.Random(11)
    for _ in range(size >> 24):
        out.write(filler.randbytes(1 << 24))
    rows.write("offset\tlength\tsha256\tkind\tname\tstate\n")
    position = 0
    planted = 0
    for path, kind in samples:
        data = open(path, "rb").read()
        sector = (position + 511) // 512
        gap = rng.random()
        if gap < 0.4:
            pass                                   # back to back
        elif gap < 0.7:
            sector += rng.randrange(1, 65)         # zeros
        else:
            count = rng.randrange(1, 65)           # noise, as old data leaves it
            out.seek(sector * 512)
            out.write(rng.randbytes(count * 512))
            sector += count
        if sector * 512 + len(data) > size:
            break
        out.seek(sector * 512)
        out.write(data)
        rows.write(f"{sector * 512}\t{len(data)}\t{hashlib.sha256(data).hexdigest()}\t{kind}\t{os.path.basename(path)}\twhole\n")
        position = sector * 512 + len(data)
        planted += 1
print(f"{image}: {planted} files planted, {position} bytes used", file=sys.stderr)
PY
