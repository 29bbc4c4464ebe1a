#!/usr/bin/env bash
# bench/make-carve-free-volume.sh DIR: DIR/carve-free-ext4.img, a bare 1 GiB ext4 volume (mke2fs -d, debugfs)
# holding the first 1,000 sample files of the carving benchmark (bench/make-carve-image.sh makes them), half of
# them then removed, and DIR/carve-free-ext4.tsv (SHA-256, state "live" or "removed", name of each). The volume
# is written over random filler and made without discard, so its free blocks hold noise, as a used disk's do,
# and the removed files' bytes stay where they were. No root, no mounts.
set -euo pipefail
dir=$1
here=$(cd "$(dirname "$0")" && pwd)
image=$dir/carve-free-ext4.img
listing=$dir/carve-free-ext4.tsv
[ -f "$image" ] && [ -f "$listing" ] && exit 0
"$here/make-carve-image.sh" "$dir" 2000
samples=$dir/carve-2000-samples

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/photos" "$tree/papers"
python3 - "$samples" "$tree" "$listing" "$dir/carve-free-remove.txt" <<'PY'
import hashlib, os, random, shutil, sys
samples, tree, listing, removals = sys.argv[1:]
rng = random.Random(5)
names = sorted(os.listdir(samples))[:1000]
with open(listing, "w") as rows, open(removals, "w") as remove:
    rows.write("sha256\tstate\tname\n")
    for name in names:
        folder = "photos" if name.endswith((".jpg", ".png")) else "papers"
        shutil.copy(os.path.join(samples, name), os.path.join(tree, folder, name))
        data = open(os.path.join(samples, name), "rb").read()
        state = "removed" if rng.random() < 0.5 else "live"
        if state == "removed":
            remove.write(f'rm "/{folder}/{name}"\n')
        rows.write(f"{hashlib.sha256(data).hexdigest()}\t{state}\t{name}\n")
PY
rm -f "$image"
head -c 1073741824 /dev/urandom > "$image"
mke2fs -q -F -t ext4 -E nodiscard,lazy_itable_init=1 -d "$tree" "$image" 1G
debugfs -w -f "$dir/carve-free-remove.txt" "$image" >/dev/null 2>&1
