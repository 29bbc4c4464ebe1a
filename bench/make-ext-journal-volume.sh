#!/usr/bin/env bash
# bench/make-ext-journal-volume.sh DIR TYPE [FILES]: a 1 GiB TYPE (ext4 or ext3) volume with FILES
# files (default 20,000) in folders of 100, copied in through the kernel (a loop mount: root), then
# about a tenth of them removed through it (two whole folders among them), unmounted cleanly.
# DIR/TYPE-journal.img, and DIR/TYPE-journal.removed.tsv: path, size, SHA-256 of each removed file.
set -euo pipefail
dir=$1
type=$2
files=${3:-20000}
mkdir -p "$dir"
image=$dir/$type-journal.img
[ -f "$image" ] && [ -f "$dir/$type-journal.removed.tsv" ] && exit 0

work=$(mktemp -d)
mnt=$work/mnt
mkdir -p "$mnt"
trap 'umount "$mnt" 2>/dev/null || true; rm -rf "$work"' EXIT
rm -f "$image"
truncate -s 1G "$image"
mkfs."$type" -q -F "$image"
mount -o loop "$image" "$mnt"
python3 - "$mnt" "$files" "$dir/$type-journal.removed.tsv" <<'PY'
import hashlib, os, random, sys
root, files, removed_list = sys.argv[1], int(sys.argv[2]), sys.argv[3]
random.seed(7)
made = []
for d in range((files + 99) // 100):
    folder = os.path.join(root, f"dir{d // 50:03d}", f"Folder {d:05d}")
    os.makedirs(folder, exist_ok=True)
    for f in range(min(100, files - d * 100)):
        path = os.path.join(folder, f"file {f:03d}.txt")
        size = random.choice([100, 700, 3000, 9000, 20000, 70000])
        data = (f"{path} {random.random()} " * (size // 40 + 1)).encode()[:size]
        with open(path, "wb") as out:
            out.write(data)
        made.append((os.path.relpath(path, root), size, hashlib.sha256(data).hexdigest()))
os.sync()
folders = sorted({os.path.dirname(p) for p, _, _ in made})
gone_folders = set(random.sample(folders, 2))
rest = [m for m in made if os.path.dirname(m[0]) not in gone_folders]
gone = [m for m in made if os.path.dirname(m[0]) in gone_folders] + random.sample(rest, files // 10 - 200)
with open(removed_list, "w") as out:
    for path, size, digest in gone:
        out.write(f"{path}\t{size}\t{digest}\n")
for path, _, _ in gone:
    os.remove(os.path.join(root, path))
for folder in gone_folders:
    os.rmdir(os.path.join(root, folder))
os.sync()
PY
umount "$mnt"
