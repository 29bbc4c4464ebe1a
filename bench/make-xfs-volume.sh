#!/usr/bin/env bash
# bench/make-xfs-volume.sh DIR [FILES]: builds a bare XFS v5 volume of FILES files (default
# 100,000) in folders of 100 as DIR/xfs-FILES.img, written through the kernel on a loop mount
# (root), then 5% of them removed the same way on a later mount.
set -euo pipefail
dir=$1
files=${2:-100000}
mkdir -p "$dir"
image=$dir/xfs-$files.img
[ -f "$image" ] && exit 0

mnt=$(mktemp -d)
trap 'umount "$mnt" 2>/dev/null || true; rmdir "$mnt"' EXIT
# Room for the data (about 5.5 KB a file, in 4 KiB blocks) and the metadata.
megabytes=$(( files * 10 / 1000 + 128 ))
rm -f "$image.part"
truncate -s "${megabytes}M" "$image.part"
mkfs.xfs -q -f -m crc=1 "$image.part"
mount -o loop "$image.part" "$mnt"
python3 - "$mnt" "$files" <<'PY'
import os, random, sys
root, files = sys.argv[1], int(sys.argv[2])
random.seed(7)
for d in range((files + 99) // 100):
    folder = os.path.join(root, f"dir{d // 50:03d}", f"Folder number {d:05d}")
    os.makedirs(folder, exist_ok=True)
    for f in range(min(100, files - d * 100)):
        path = os.path.join(folder, f"file {f:03d} of folder {d:05d}.txt")
        size = random.choice([0, 100, 700, 3000, 9000, 20000])
        with open(path, "wb") as out:
            out.write((f"{path} " * (size // 40 + 1)).encode()[:size])
PY
umount "$mnt"
# Removed on a later mount, after their inodes reached the disk: five names of every folder.
mount -o loop "$image.part" "$mnt"
python3 - "$mnt" <<'PY'
import os, random, sys
random.seed(11)
root = sys.argv[1]
for top in sorted(os.listdir(root)):
    for folder in sorted(os.listdir(os.path.join(root, top))):
        names = sorted(os.listdir(os.path.join(root, top, folder)))
        for name in random.sample(names, min(5, len(names))):
            os.remove(os.path.join(root, top, folder, name))
PY
umount "$mnt"
mv "$image.part" "$image"
