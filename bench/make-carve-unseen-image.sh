#!/usr/bin/env bash
# bench/make-carve-unseen-image.sh DIR: DIR/carve-unseen.img, a raw image of random filler holding files of every
# kind carving measures, each kind written by as many different producers as the machine has (cjpeg, ImageMagick,
# GraphicsMagick, exiftool, ffmpeg, sox, LibreOffice, pandoc, zip, 7z, qemu-img, mingw, files Debian ships ...),
# so that a measurer is tried on more than the one sample the other benches plant. The files go
#   - one by one at random sector boundaries, the filler going on after each (or zeros to the sector's end);
#   - in runs next to each other with no free sector between: the next file at the sector after the last ends,
#     among them two of every kind side by side;
#   - and one at the very end of the image, in its last sector;
# and DIR/carve-unseen-cut.img a copy of each cut short, alone in the filler (carve-unseen-cut.manifest.tsv).
# A tar archive in the old v7 layout is not among them: it has no magic to be found by.
# DIR/carve-unseen.manifest.tsv lists offset, length, SHA-256, kind and producer of each; DIR/carve-unseen.producers
# the producers tried and why any was skipped. A producer whose tool is missing or fails is skipped, never planted.
# CARVE_UNSEEN_SEED picks another layout. No root, no mounts.
set -euo pipefail
dir=$1
seed=${CARVE_UNSEEN_SEED:-25}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
image=$dir/carve-unseen.img
manifest=$dir/carve-unseen.manifest.tsv
cut_image=$dir/carve-unseen-cut.img
cut_manifest=$dir/carve-unseen-cut.manifest.tsv
if [ -f "$image" ] && [ -f "$manifest" ] && [ -f "$cut_manifest" ] && [ "$manifest" -nt "$here/make-carve-unseen-image.sh" ] &&
   [ "$(cat "$dir/carve-unseen.seed" 2>/dev/null)" = "$seed" ]; then
  exit 0
fi
samples=$dir/carve-unseen-samples
rm -rf "$samples"
mkdir -p "$samples"
samples=$(cd "$samples" && pwd)
/usr/bin/python3 - "$samples" "$image" "$manifest" "$seed" "$dir/carve-unseen.producers" "$cut_image" "$cut_manifest" <<'PY'
import bz2, gzip, hashlib, lzma, mailbox, os, random, shlex, shutil, sqlite3, struct, subprocess, sys, tarfile, zipfile
from email.message import EmailMessage
samples, image, manifest, seed, producers_out, cut_image, cut_manifest = sys.argv[1:]
seed = int(seed)
w = samples
env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000", HOME=w, TZ="UTC")
log = []
made = []  # (kind, producer, path)

def sh(cmd, timeout=300):
    return subprocess.run(cmd, shell=True, cwd=w, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          timeout=timeout)

def have(tool):
    return shutil.which(tool) is not None

counter = [0]
def produce(kind, producer, cmd, ext=None):
    """Runs `cmd` with {o} the output file; plants what it wrote."""
    counter[0] += 1
    out = os.path.join(w, f"{counter[0]:03d}-{producer.replace(' ', '_').replace('/', '_')}.{ext or kind}")
    tool = cmd.split()[0] if isinstance(cmd, str) else None
    try:
        if isinstance(cmd, str):
            if tool and not have(tool):
                log.append(f"skipped\t{kind}\t{producer}\t{tool} not installed"); return
            result = sh(cmd.format(o=shlex.quote(out)))
            if result.returncode != 0:
                log.append(f"failed\t{kind}\t{producer}\t{result.stderr.decode(errors='replace').strip()[-200:]}"); return
        else:
            cmd(out)
    except Exception as error:  # a producer's failure skips it, nothing more
        log.append(f"failed\t{kind}\t{producer}\t{error}"); return
    if not os.path.isfile(out) or os.path.getsize(out) == 0:
        log.append(f"failed\t{kind}\t{producer}\tno output"); return
    log.append(f"made\t{kind}\t{producer}\t{os.path.getsize(out)} bytes")
    made.append((kind, producer, out))

# Inputs: a picture with detail (a gradient under noise), a sound, a text, a short video.
rng = random.Random(seed)
width, height = 320, 240
pixels = bytearray()
for y in range(height):
    for x in range(width):
        n = rng.randrange(48)
        pixels += bytes(((x * 255 // width + n) & 255, (y * 255 // height + n) & 255, ((x ^ y) + n) & 255))
open(os.path.join(w, "in.ppm"), "wb").write(b"P6\n%d %d\n255\n" % (width, height) + pixels)
sh("sox -n -r 44100 -c 2 -b 16 in.wav synth 3 sine 440 sine 660 tremolo 3")
sh("ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=10 -f lavfi -i sine=frequency=440:sample_rate=22050 "
   "-t 2 -pix_fmt yuv420p -c:v rawvideo -c:a pcm_s16le -y in.avi")
license = "/usr/share/common-licenses/GPL-3"
text = open(license).read()[:40000] if os.path.exists(license) else "text line\n" * 4000
open(os.path.join(w, "in.txt"), "w").write(text)
shutil.copy(os.path.join(w, "in.ppm"), os.path.join(w, "thumb-src.ppm"))
sh("convert in.ppm -resize 160x120 thumb.jpg")
sh("convert in.ppm in.png")
icc = "/usr/share/color/icc/ghostscript/default_rgb.icc"

# JPEG
produce("jpg", "cjpeg baseline", "cjpeg -quality 85 -outfile {o} in.ppm")
produce("jpg", "cjpeg restart", "cjpeg -restart 1 -outfile {o} in.ppm")
produce("jpg", "cjpeg restart blocks", "cjpeg -restart 7B -optimize -outfile {o} in.ppm")
produce("jpg", "cjpeg progressive", "cjpeg -progressive -outfile {o} in.ppm")
produce("jpg", "cjpeg optimize grayscale", "cjpeg -optimize -grayscale -outfile {o} in.ppm")
produce("jpg", "cjpeg arithmetic", "cjpeg -arithmetic -outfile {o} in.ppm")
produce("jpg", "cjpeg smooth 444", "cjpeg -smooth 20 -sample 1x1 -outfile {o} in.ppm")
produce("jpg", "jpegtran progressive", "sh -c 'cjpeg in.ppm | jpegtran -progressive -copy all > {o}'")
produce("jpg", "convert", "convert in.ppm -quality 70 {o}")
produce("jpg", "convert progressive 444", "convert in.ppm -interlace Plane -sampling-factor 4:4:4 {o}")
produce("jpg", "convert cmyk", "convert in.ppm -colorspace CMYK {o}")
produce("jpg", "gm", "gm convert in.ppm -quality 90 {o}")
produce("jpg", "gm progressive", "gm convert in.ppm -interlace Line {o}")
produce("jpg", "ffmpeg mjpeg", "ffmpeg -v error -i in.ppm -q:v 3 -y {o}")
produce("jpg", "exiftool big exif icc xmp thumbnail",
        f"sh -c 'cjpeg in.ppm > {{o}} && exiftool -q -overwrite_original \"-ICC_Profile<={icc}\" "
        "\"-ThumbnailImage<=thumb.jpg\" -Artist=carving -Copyright=\"$(head -c 3000 in.txt | tr -d \\\"\\n\\047)\" "
        "-XMP-dc:Description=\"$(head -c 20000 in.txt | tr -d \\\"\\n\\047)\" -Make=Canon -Model=EOS {o}'")
produce("jpg", "exiftool preview", "sh -c 'convert in.ppm -quality 95 {o} && exiftool -q -overwrite_original "
        "\"-ThumbnailImage<=thumb.jpg\" \"-PreviewImage<=thumb.jpg\" -UserComment=unseen {o}'")
produce("jpg", "convert comment exif", "convert in.ppm -set comment 'carved' -define jpeg:extent=20kb {o}")

# PNG
produce("png", "convert", "convert in.ppm {o}")
produce("png", "convert interlaced 16 bit", "convert in.ppm -depth 16 -interlace PNG {o}")
produce("png", "convert palette", "convert in.ppm -colors 64 PNG8:{o}")
produce("png", "convert alpha text", "convert in.ppm -alpha on -channel A -evaluate set 50% "
        "-set comment \"$(head -c 5000 in.txt | tr -d \\\"\\047)\" {o}")
produce("png", "gm", "gm convert in.ppm {o}")
produce("png", "optipng", "sh -c 'cp in.png {o} && optipng -quiet -o2 {o}'")
produce("png", "pngcrush", "pngcrush -q -brute -rem alla in.png {o}")
produce("png", "ffmpeg", "ffmpeg -v error -i in.ppm -y {o}")
produce("png", "ffmpeg apng", "ffmpeg -v error -i in.avi -an -t 0.5 -plays 0 -f apng -y {o}")
produce("png", "apngasm", "sh -c 'convert in.ppm -resize 80x60 f1.png && convert in.ppm -resize 80x60 -negate f2.png "
        "&& apngasm {o} f1.png f2.png 1 10 > /dev/null'")
produce("png", "exiftool itxt", "sh -c 'cp in.png {o} && exiftool -q -overwrite_original "
        "-XMP-dc:Title=unseen -PNG:Comment=carved {o}'")

# GIF, BMP, TIFF, WebP, ICO, PSD
produce("gif", "convert", "convert in.ppm {o}")
produce("gif", "gm", "gm convert in.ppm {o}")
produce("gif", "ffmpeg animated", "ffmpeg -v error -i in.avi -an -t 1 -y {o}")
produce("gif", "convert animated comment", "convert -delay 10 in.ppm -negate in.ppm -set comment hello -loop 0 {o}")
produce("bmp", "convert", "convert in.ppm {o}")
produce("bmp", "convert bmp3", "convert in.ppm BMP3:{o}")
produce("bmp", "convert rle palette", "convert in.ppm -colors 200 -compress RLE BMP3:{o}")
produce("bmp", "gm", "gm convert in.ppm {o}")
produce("bmp", "ffmpeg", "ffmpeg -v error -i in.ppm -y {o}")
produce("tif", "convert lzw", "convert in.ppm -compress lzw {o}", "tif")
produce("tif", "convert zip big endian", "convert in.ppm -compress zip -endian MSB {o}", "tif")
produce("tif", "convert jpeg multipage", "convert in.ppm in.ppm -compress jpeg {o}", "tif")
produce("tif", "gm", "gm convert in.ppm {o}", "tif")
produce("tif", "ffmpeg", "ffmpeg -v error -i in.ppm -y {o}", "tif")
produce("tif", "tiffcp strips", "sh -c 'convert in.ppm -compress none t0.tif && tiffcp -c packbits -r 16 t0.tif {o}'", "tif")
produce("tif", "tiffcp tiles", "sh -c 'convert in.ppm -compress none t1.tif && tiffcp -c lzw -t -w 64 -l 64 t1.tif {o}'", "tif")
produce("tif", "exiftool tagged", "sh -c 'convert in.ppm -compress lzw {o} && exiftool -q -overwrite_original "
        "-Artist=someone -ImageDescription=\"$(head -c 4000 in.txt | tr -d \\\"\\n\\047)\" {o}'", "tif")
produce("webp", "cwebp lossy", "cwebp -quiet -q 70 in.png -o {o}")
produce("webp", "cwebp lossless", "cwebp -quiet -lossless in.png -o {o}")
produce("webp", "cwebp alpha metadata", "sh -c 'convert in.ppm -alpha on -channel A -evaluate set 50% a.png && "
        "cwebp -quiet -metadata all a.png -o {o}'")
produce("webp", "img2webp animated", "sh -c 'convert in.ppm -resize 80x60 w1.png && convert in.ppm -resize 80x60 "
        "-negate w2.png && img2webp -loop 0 w1.png -lossy w2.png -o {o}'")
produce("webp", "ffmpeg", "ffmpeg -v error -i in.ppm -y {o}")
produce("webp", "convert", "convert in.ppm {o}")
produce("ico", "convert sizes", "convert in.ppm -define icon:auto-resize=64,48,32,16 {o}")
produce("ico", "convert png inside", "convert in.ppm -resize 256x256 {o}")
produce("ico", "ffmpeg", "ffmpeg -v error -i in.ppm -vf scale=32:32 -y {o}")
produce("psd", "convert", "convert in.ppm {o}")
produce("psd", "convert layers", "convert in.ppm \\( in.ppm -negate \\) {o}")

# PDF
produce("pdf", "ghostscript prepress", "sh -c 'enscript -q -p g.ps in.txt && gs -q -dBATCH -dNOPAUSE "
        "-sDEVICE=pdfwrite -dPDFSETTINGS=/prepress -sOutputFile={o} g.ps'")
produce("pdf", "enscript ps2pdf", "sh -c 'enscript -q -p - in.txt | ps2pdf - {o}'")
produce("pdf", "qpdf linearized", "sh -c 'enscript -q -p - in.txt | ps2pdf - l.pdf && qpdf --linearize l.pdf {o}'")
produce("pdf", "qpdf object streams", "sh -c 'enscript -q -p - in.txt | ps2pdf - s.pdf && "
        "qpdf --object-streams=generate s.pdf {o}'")
produce("pdf", "qpdf qdf", "sh -c 'enscript -q -p - in.txt | ps2pdf - q.pdf && qpdf --qdf q.pdf {o}'")
produce("pdf", "exiftool incremental", "sh -c 'enscript -q -p - in.txt | ps2pdf - {o} && exiftool -q "
        "-overwrite_original -Title=one {o} && exiftool -q -overwrite_original -Author=two {o}'")
produce("pdf", "qpdf linearized then exiftool", "sh -c 'enscript -q -p - in.txt | ps2pdf - m.pdf && qpdf --linearize "
        "m.pdf {o} && exiftool -q -overwrite_original -Title=updated {o}'")
produce("pdf", "gm image", "gm convert in.ppm {o}")
produce("pdf", "qpdf encrypted", "sh -c 'enscript -q -p - in.txt | ps2pdf - e.pdf && qpdf --encrypt u o 256 -- e.pdf {o}'")
produce("pdf", "ghostscript pdf 1.3", "sh -c 'enscript -q -p h.ps in.txt && gs -q -dBATCH -dNOPAUSE "
        "-sDEVICE=pdfwrite -dCompatibilityLevel=1.3 -sOutputFile={o} h.ps'")
produce("pdf", "libreoffice writer", "sh -c 'soffice --headless -env:UserInstallation=file://$PWD/lo-profile --convert-to pdf --outdir lo in.txt > /dev/null && mv lo/in.pdf {o}'")

# ZIP and the formats built on it
produce("zip", "zip deflate", "zip -q -9 {o} in.txt in.ppm")
produce("zip", "zip stored comment", "sh -c 'zip -q -0 {o} in.txt in.png && echo comment line | zip -q -z {o}'")
produce("zip", "zip streamed", "sh -c 'cat in.txt | zip -q - - > {o}'")
produce("zip", "zip zip64", "sh -c 'zip -q -fz {o} in.txt in.ppm'")
produce("zip", "zip recursive tree", "sh -c 'mkdir -p tree/a/b && cp in.txt tree/a/b/ && cp in.png tree/a/ && "
        "zip -q -r {o} tree'")
produce("zip", "zip with inner zip", "sh -c 'zip -q inner.zip in.txt && zip -q -0 {o} inner.zip in.png'")
produce("zip", "7z zip", "7z a -bd -tzip {o} in.txt in.ppm")
produce("zip", "7z zip stored", "7z a -bd -tzip -mx0 {o} in.txt in.png")
produce("zip", "7z zip bzip2", "7z a -bd -tzip -mm=BZip2 {o} in.txt")

def python_zip(compression, stream=False, comment=b""):
    def make(out):
        target = open(out, "wb")
        if stream:
            class Unseekable:
                def __init__(self, f): self.f = f
                def write(self, b): return self.f.write(b)
                def flush(self): self.f.flush()
            target = Unseekable(target)
        with zipfile.ZipFile(target, "w", compression) as z:
            z.write(os.path.join(w, "in.txt"), "in.txt")
            z.writestr("dir/note.txt", "a note\n" * 100)
            z.comment = comment
        if stream: target.f.close()
        else: target.close()
    return make
produce("zip", "python zipfile deflated", python_zip(zipfile.ZIP_DEFLATED, comment=b"python comment"))
produce("zip", "python zipfile stored", python_zip(zipfile.ZIP_STORED))
produce("zip", "python zipfile lzma", python_zip(zipfile.ZIP_LZMA))
produce("zip", "python zipfile streamed descriptors", python_zip(zipfile.ZIP_DEFLATED, stream=True))

def ooxml(kind):
    main = {"docx": ("word/document.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"),
            "xlsx": ("xl/workbook.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"),
            "pptx": ("ppt/presentation.xml", "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml")}[kind]
    def make(out):
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/'
                       f'package/2006/content-types"><Override PartName="/{main[0]}" ContentType="{main[1]}"/></Types>')
            z.writestr("_rels/.rels", '<?xml version="1.0"?><Relationships/>')
            z.writestr(main[0], "<?xml version=\"1.0\"?><root>" + text[:3000].replace("<", "") + "</root>")
    return make
for kind in ("docx", "xlsx", "pptx"):
    produce(kind, "python zipfile", ooxml(kind))
produce("docx", "libreoffice", "sh -c 'soffice --headless -env:UserInstallation=file://$PWD/lo-profile --convert-to docx --outdir lo in.txt > /dev/null && mv lo/in.docx {o}'")
produce("docx", "pandoc", "pandoc in.txt -o {o}")
produce("odt", "pandoc", "pandoc in.txt -o {o}")
produce("odt", "libreoffice", "sh -c 'soffice --headless -env:UserInstallation=file://$PWD/lo-profile --convert-to odt --outdir lo in.txt > /dev/null && mv lo/in.odt {o}'")
produce("epub", "pandoc", "pandoc in.txt --metadata title=unseen -o {o}")
def epub(out):
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
        z.writestr("META-INF/container.xml", '<?xml version="1.0"?><container/>', zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/text.xhtml", "<html>" + text[:5000].replace("<", "") + "</html>", zipfile.ZIP_DEFLATED)
produce("epub", "python zipfile", epub)
open(os.path.join(w, "in.csv"), "w").write("".join(f"{k},{k * k},{k * 3.5}\n" for k in range(500)))
produce("xlsx", "libreoffice", "sh -c 'soffice --headless -env:UserInstallation=file://$PWD/lo-profile --convert-to xlsx --outdir lo in.csv > /dev/null && mv lo/in.xlsx {o}'")
produce("ods", "libreoffice", "sh -c 'soffice --headless -env:UserInstallation=file://$PWD/lo-profile --convert-to ods --outdir lo in.csv > /dev/null && mv lo/in.ods {o}'")
produce("pptx", "pandoc", "sh -c 'printf \"# one\\n\\ntext\\n\\n# two\\n\\nmore\\n\" > slides.md && pandoc slides.md -o slides.pptx && cp slides.pptx {o}'")
produce("pptx", "libreoffice", "sh -c 'soffice --headless -env:UserInstallation=file://$PWD/lo-profile --convert-to pptx --outdir lo slides.pptx > /dev/null && mv lo/slides.pptx {o}'")
produce("odp", "libreoffice", "sh -c 'soffice --headless -env:UserInstallation=file://$PWD/lo-profile --convert-to odp --outdir lo slides.pptx > /dev/null && mv lo/slides.odp {o}'")
produce("doc", "libreoffice", "sh -c 'soffice --headless -env:UserInstallation=file://$PWD/lo-profile --convert-to doc --outdir lo in.txt > /dev/null && mv lo/in.doc {o}'")
produce("xls", "libreoffice", "sh -c 'soffice --headless -env:UserInstallation=file://$PWD/lo-profile --convert-to xls --outdir lo in.csv > /dev/null && mv lo/in.xls {o}'")
produce("ppt", "libreoffice", "sh -c 'soffice --headless -env:UserInstallation=file://$PWD/lo-profile --convert-to ppt --outdir lo slides.pptx > /dev/null && mv lo/slides.ppt {o}'")
produce("rtf", "libreoffice", "sh -c 'soffice --headless -env:UserInstallation=file://$PWD/lo-profile --convert-to rtf --outdir lo in.txt > /dev/null && mv lo/in.rtf {o}'")
produce("rtf", "pandoc", "pandoc -s in.txt -o {o}")
produce("rtf", "enscript", "enscript -q -w rtf -p {o} in.txt")
def jar(out):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nCreated-By: carving\r\n\r\n")
        z.writestr("org/example/Main.class", bytes.fromhex("cafebabe00000034") + bytes(200))
produce("jar", "python zipfile", jar)
jars = sorted(p for p in subprocess.run("find /usr/share -name '*.jar' -size -3M -type f", shell=True,
              capture_output=True, text=True).stdout.split())
for path in random.Random(seed).sample(jars, min(3, len(jars))):
    produce("jar", f"debian {os.path.basename(path)}", f"cp {path} {{o}}")

# Archives
produce("7z", "7z lzma2", "7z a -bd {o} in.txt in.ppm")
produce("7z", "7z stored", "7z a -bd -mx0 {o} in.txt in.png")
produce("7z", "7z ppmd", "7z a -bd -m0=PPMd {o} in.txt")
produce("7z", "7z encrypted headers", "7z a -bd -pkey -mhe=on {o} in.txt")
produce("7z", "7z bzip2 non-solid", "7z a -bd -m0=BZip2 -ms=off {o} in.txt in.ppm")
produce("gz", "gzip", "sh -c 'gzip -c in.txt > {o}'")
produce("gz", "gzip -n -1", "sh -c 'gzip -n -1 -c in.ppm > {o}'")
produce("gz", "pigz", "sh -c 'pigz -c in.ppm > {o}'")
produce("gz", "zopfli", "sh -c 'cp in.txt z.txt && zopfli z.txt && mv z.txt.gz {o}'")
produce("gz", "two members", "sh -c 'gzip -c in.txt > {o} && gzip -c in.png >> {o}'")
def gz_extra(out):
    body = gzip.compress(text.encode(), mtime=0)
    # FEXTRA and FCOMMENT and FHCRC set by hand over a deflate stream from zlib
    import zlib
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    data = c.compress(text.encode()) + c.flush()
    header = bytearray(b"\x1f\x8b\x08\x1e" + struct.pack("<I", 0) + b"\x00\x03")
    header += struct.pack("<H", 6) + b"AB\x02\x00hi"
    header += b"name.txt\x00" + b"a comment\x00"
    header += struct.pack("<H", zlib.crc32(bytes(header)) & 0xFFFF)
    open(out, "wb").write(bytes(header) + data + struct.pack("<II", zlib.crc32(text.encode()), len(text.encode())))
produce("gz", "python extra comment hcrc", gz_extra)
produce("gz", "tar gz", "tar -czf {o} in.txt in.ppm")
gzs = sorted(p for p in subprocess.run("find /usr/share/doc /usr/share/man -name '*.gz' -size +8k -size -2M -type f",
             shell=True, capture_output=True, text=True).stdout.split())
for path in random.Random(seed + 1).sample(gzs, min(4, len(gzs))):
    produce("gz", f"debian {os.path.basename(path)}", f"cp {path} {{o}}")
produce("bz2", "bzip2", "sh -c 'bzip2 -c in.txt > {o}'")
produce("bz2", "bzip2 -1 large", "sh -c 'bzip2 -1 -c in.ppm > {o}'")
produce("bz2", "lbzip2", "sh -c 'lbzip2 -c in.ppm > {o}'")
produce("bz2", "pbzip2", "sh -c 'pbzip2 -c -b1 in.ppm > {o}'")
produce("bz2", "python bz2", lambda out: open(out, "wb").write(bz2.compress(text.encode(), 3)))
produce("bz2", "two streams", "sh -c 'bzip2 -c in.txt > {o} && bzip2 -c in.png >> {o}'")
produce("xz", "xz", "sh -c 'xz -c in.txt > {o}'")
produce("xz", "xz extreme sha256", "sh -c 'xz -e -C sha256 -c in.ppm > {o}'")
produce("xz", "xz no check", "sh -c 'xz -C none -c in.txt > {o}'")
produce("xz", "xz threads blocks", "sh -c 'xz -T2 --block-size=65536 -c in.ppm > {o}'")
produce("xz", "two streams", "sh -c 'xz -c in.txt > {o} && xz -c in.png >> {o}'")
produce("xz", "python lzma crc32", lambda out: open(out, "wb").write(lzma.compress(text.encode(), check=lzma.CHECK_CRC32)))
produce("zst", "zstd", "sh -c 'zstd -q -c in.txt > {o}'")
produce("zst", "zstd streamed no size", "sh -c 'cat in.ppm | zstd -q -c > {o}'")
produce("zst", "zstd no check 19", "sh -c 'zstd -q -19 --no-check -c in.txt > {o}'")
produce("zst", "zstd two frames", "sh -c 'zstd -q -c in.txt > {o} && zstd -q -c in.png >> {o}'")
produce("zst", "zstd long threads", "sh -c 'zstd -q -T2 --long -c in.ppm > {o}'")
produce("tar", "gnu tar", "tar -cf {o} in.txt in.ppm")
produce("tar", "posix pax long names", "sh -c 'mkdir -p " + "d" * 60 + "/" + "e" * 60 + " && cp in.txt " + "d" * 60 + "/"
        + "e" * 60 + "/" + "f" * 90 + ".txt && tar --format=posix -cf {o} " + "d" * 60 + "'")
produce("tar", "ustar", "tar --format=ustar -cf {o} in.txt in.png")
produce("tar", "gnu sparse", "sh -c 'truncate -s 2M sparse.bin && printf data | dd of=sparse.bin bs=1 seek=1000000 "
        "conv=notrunc status=none && tar -S -cf {o} sparse.bin in.txt'")
def python_tar(out):
    with tarfile.open(out, "w", format=tarfile.PAX_FORMAT) as archive:
        archive.add(os.path.join(w, "in.txt"), "in.txt")
produce("tar", "python tarfile pax", python_tar)
produce("tar", "tar blocking 1", "tar -b 1 -cf {o} in.txt")
produce("cab", "gcab", "gcab -c {o} in.txt in.png")
produce("cab", "gcab mszip", "gcab -c -z {o} in.txt in.ppm")

# Databases
def sqlite_db(page, wal=False):
    def make(out):
        db = sqlite3.connect(out)
        db.execute(f"PRAGMA page_size={page}")
        if wal: db.execute("PRAGMA journal_mode=WAL")
        db.execute("CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT)")
        db.executemany("INSERT INTO t(v) VALUES (?)", [(text[k:k + 300],) for k in range(0, 30000, 100)])
        db.commit()
        if wal: db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        db.close()
    return make
produce("sqlite", "python 512", sqlite_db(512))
produce("sqlite", "python 4096", sqlite_db(4096))
produce("sqlite", "python 65536", sqlite_db(65536))
produce("sqlite", "python wal mode", sqlite_db(4096, wal=True))
produce("sqlite", "sqlite3 vacuum", "sh -c 'sqlite3 {o} \"PRAGMA page_size=1024; CREATE TABLE a(x); "
        "INSERT INTO a VALUES(randomblob(5000)); INSERT INTO a SELECT randomblob(3000) FROM a; VACUUM;\"'")
def wal_file(page):
    def make(out):
        base = out + ".db"
        db = sqlite3.connect(base)
        db.execute(f"PRAGMA page_size={page}")
        db.execute("PRAGMA journal_mode=WAL")
        db.execute("PRAGMA wal_autocheckpoint=0")
        db.execute("CREATE TABLE t(v TEXT)")
        for k in range(20):
            db.execute("INSERT INTO t VALUES (?)", (text[k * 500:k * 500 + 2000],))
            db.commit()
        shutil.copy(base + "-wal", out)
        db.close()
    return make
produce("wal", "python sqlite 4096", wal_file(4096))
produce("wal", "python sqlite 1024", wal_file(1024))

# Audio
produce("wav", "sox", "sox in.wav {o}")
produce("wav", "sox 24 bit mono", "sox in.wav -b 24 -c 1 {o}")
produce("wav", "sox float", "sox in.wav -e floating-point -b 32 {o}")
produce("wav", "ffmpeg list info", "ffmpeg -v error -i in.wav -metadata title=unseen -y {o}")
produce("wav", "ffmpeg ulaw", "ffmpeg -v error -i in.wav -c:a pcm_mulaw -y {o}")
produce("wav", "ffmpeg adpcm", "ffmpeg -v error -i in.wav -c:a adpcm_ms -y {o}")
produce("mp3", "lame cbr", "lame --quiet -b 128 in.wav {o}")
produce("mp3", "lame vbr id3", "lame --quiet -V 4 --tt title --ta artist --add-id3v2 in.wav {o}")
produce("mp3", "lame id3v1 only", "lame --quiet --id3v1-only --tt title in.wav {o}")
produce("mp3", "lame mono 8k", "lame --quiet -m m --resample 8 -b 16 in.wav {o}")
produce("mp3", "ffmpeg", "ffmpeg -v error -i in.wav -c:a libmp3lame -y {o}")
produce("mp3", "exiftool-free ffmpeg cover", "ffmpeg -v error -i in.wav -i thumb.jpg -map 0 -map 1 -c:a libmp3lame "
        "-c:v copy -id3v2_version 3 -y {o}")
produce("flac", "flac", "flac -s -o {o} in.wav")
produce("flac", "flac no seektable best", "flac -s -8 --no-seektable -o {o} in.wav")
produce("flac", "flac picture tags", "flac -s --picture=thumb.jpg -T TITLE=unseen --padding=10000 -o {o} in.wav")
produce("flac", "ffmpeg", "ffmpeg -v error -i in.wav -y {o}")
produce("flac", "sox 24 bit", "sox in.wav -b 24 {o}")
produce("ogg", "oggenc", "oggenc -Q -o {o} in.wav")
produce("ogg", "oggenc low quality comments", "oggenc -Q -q 0 -t title -a artist -o {o} in.wav")
produce("ogg", "opusenc", "opusenc --quiet in.wav {o}", "ogg")
produce("ogg", "ffmpeg vorbis", "ffmpeg -v error -i in.wav -c:a libvorbis -y {o}")
produce("ogg", "ffmpeg opus", "ffmpeg -v error -i in.wav -c:a libopus -f ogg -y {o}")
produce("ogg", "ffmpeg theora", "ffmpeg -v error -i in.avi -c:v libtheora -c:a libvorbis -f ogg -y {o}")
produce("ogg", "sox", "sox in.wav {o}")
produce("ogg", "speexenc", "sh -c 'sox in.wav -r 16000 -c 1 sp.wav && speexenc sp.wav {o} 2>/dev/null'")
produce("ogg", "ffmpeg flac in ogg", "ffmpeg -v error -i in.wav -c:a flac -f ogg -y {o}")
produce("aac", "ffmpeg adts", "ffmpeg -v error -i in.wav -c:a aac -f adts -y {o}")
produce("aac", "ffmpeg adts mono low", "ffmpeg -v error -i in.wav -ac 1 -b:a 32k -c:a aac -f adts -y {o}")

# Video and ISO media
produce("mp4", "ffmpeg h264", "ffmpeg -v error -i in.avi -c:v libx264 -c:a aac -y {o}")
produce("mp4", "ffmpeg faststart", "ffmpeg -v error -i in.avi -c:v libx264 -c:a aac -movflags +faststart -y {o}")
produce("mp4", "ffmpeg fragmented", "ffmpeg -v error -i in.avi -c:v libx264 -c:a aac "
        "-movflags frag_keyframe+empty_moov -f mp4 -y {o}")
produce("mp4", "ffmpeg mpeg4 part 2", "ffmpeg -v error -i in.avi -c:v mpeg4 -c:a aac -y {o}")
produce("mp4", "ffmpeg hevc", "ffmpeg -v error -i in.avi -c:v libx265 -x265-params log-level=none -an -y {o}")
produce("mp4", "ffmpeg av1", "ffmpeg -v error -i in.avi -c:v libaom-av1 -cpu-used 8 -an -y {o}")
produce("mp4", "ffmpeg dash fragments", "ffmpeg -v error -i in.avi -c:v libx264 -an "
        "-movflags frag_keyframe+empty_moov+default_base_moof -frag_duration 500000 -f mp4 -y {o}")
produce("mov", "ffmpeg", "ffmpeg -v error -i in.avi -c:v mjpeg -c:a pcm_s16le -y {o}")
produce("mov", "ffmpeg h264 faststart", "ffmpeg -v error -i in.avi -c:v libx264 -an -movflags +faststart -y {o}")
produce("m4a", "ffmpeg aac", "ffmpeg -v error -i in.wav -c:a aac -y {o}")
produce("m4a", "ffmpeg alac", "ffmpeg -v error -i in.wav -c:a alac -y {o}")
produce("m4v", "ffmpeg", "ffmpeg -v error -i in.avi -c:v libx264 -an -f ipod -y {o}", "m4v")
produce("3gp", "ffmpeg h263", "ffmpeg -v error -i in.avi -c:v h263 -s 176x144 -an -y {o}")
produce("heic", "heif-enc", "heif-enc -q 50 in.png -o {o}")
produce("avif", "heif-enc avif", "heif-enc -A -q 50 in.png -o {o}")
produce("avif", "ffmpeg", "ffmpeg -v error -i in.ppm -c:v libaom-av1 -still-picture 1 -cpu-used 8 -f avif -y {o}")
produce("avi", "ffmpeg mjpeg", "ffmpeg -v error -i in.avi -c:v mjpeg -c:a pcm_s16le -y {o}")
produce("avi", "ffmpeg mpeg4 mp3", "ffmpeg -v error -i in.avi -c:v mpeg4 -c:a libmp3lame -y {o}")
produce("avi", "ffmpeg msmpeg4 no index", "ffmpeg -v error -i in.avi -c:v msmpeg4 -an -y {o}")
produce("mkv", "ffmpeg", "ffmpeg -v error -i in.avi -c:v libx264 -c:a libvorbis -y {o}")
produce("mkv", "ffmpeg streamed live", "sh -c 'ffmpeg -v error -i in.avi -c:v mpeg4 -c:a mp2 -f matroska - > {o}'")
produce("mkv", "mkvmerge", "sh -c 'ffmpeg -v error -i in.avi -c:v mpeg4 -an -y mm.avi && mkvmerge -q -o {o} mm.avi in.wav'")
produce("mkv", "mkvmerge attachment", "sh -c 'ffmpeg -v error -i in.avi -c:v mpeg4 -an -y ma.avi && mkvmerge -q -o {o} "
        "--attach-file thumb.jpg ma.avi'")
produce("webm", "ffmpeg vp8 vorbis", "ffmpeg -v error -i in.avi -c:v libvpx -c:a libvorbis -y {o}")
produce("webm", "ffmpeg vp9 opus", "ffmpeg -v error -i in.avi -c:v libvpx-vp9 -deadline realtime -c:a libopus -y {o}")
produce("webm", "ffmpeg streamed", "sh -c 'ffmpeg -v error -i in.avi -c:v libvpx -c:a libopus -f webm - > {o}'")
produce("wmv", "ffmpeg", "ffmpeg -v error -i in.avi -c:v wmv2 -c:a wmav2 -y {o}")
produce("wma", "ffmpeg", "ffmpeg -v error -i in.wav -c:a wmav2 -y {o}")
produce("wmv", "ffmpeg streamed", "sh -c 'ffmpeg -v error -i in.avi -c:v msmpeg4 -c:a wmav2 -f asf - > {o}'")
produce("ts", "ffmpeg", "ffmpeg -v error -i in.avi -c:v mpeg2video -c:a mp2 -f mpegts -y {o}")
produce("ts", "ffmpeg h264 aac", "ffmpeg -v error -i in.avi -c:v libx264 -c:a aac -f mpegts -y {o}")
produce("m2ts", "ffmpeg m2ts mode", "ffmpeg -v error -i in.avi -c:v libx264 -c:a ac3 -f mpegts -mpegts_m2ts_mode 1 -y {o}")
produce("flv", "ffmpeg", "ffmpeg -v error -i in.avi -c:v flv -c:a libmp3lame -ar 22050 -y {o}")
produce("flv", "ffmpeg h264 aac", "ffmpeg -v error -i in.avi -c:v libx264 -c:a aac -y -f flv {o}")
produce("flv", "ffmpeg streamed", "sh -c 'ffmpeg -v error -i in.avi -c:v flv -an -f flv - > {o}'")

# Programs
for path in ("/usr/bin/ls", "/usr/bin/sox", "/usr/bin/zstd", "/usr/lib/x86_64-linux-gnu/libz.so.1",
             "/usr/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/crt1.o"):
    if os.path.exists(path):
        produce("elf", f"debian {os.path.basename(path)}", f"cp -L {path} {{o}}")
src = "hello.c"
open(os.path.join(w, src), "w").write('#include <stdio.h>\nint main(void){puts("hello");return 0;}\n')
produce("elf", "gcc static stripped", "sh -c 'gcc -static -s -O2 -o {o} hello.c'")
produce("elf", "gcc object", "gcc -c -o {o} hello.c")
produce("elf", "strip all", "sh -c 'gcc -o {o} hello.c && strip --strip-all {o}'")
produce("exe", "mingw console", "x86_64-w64-mingw32-gcc -O2 -o {o} hello.c")
produce("exe", "mingw stripped", "x86_64-w64-mingw32-gcc -s -o {o} hello.c")
open(os.path.join(w, "lib.c"), "w").write("__declspec(dllexport) int add(int a, int b) { return a + b; }\n")
produce("dll", "mingw dll", "x86_64-w64-mingw32-gcc -shared -o {o} lib.c")

# Mail
def eml(out):
    m = EmailMessage()
    m["From"] = "a@example.org"; m["To"] = "b@example.org"; m["Subject"] = "unseen"
    m["Date"] = "Mon, 13 Nov 2023 10:00:00 +0000"; m["Message-ID"] = "<1@example.org>"
    m.set_content(text[:4000])
    m.add_attachment(open(os.path.join(w, "thumb.jpg"), "rb").read(), maintype="image", subtype="jpeg",
                     filename="thumb.jpg")
    open(out, "wb").write(bytes(m))
produce("eml", "python email", eml)
def mbox(out):
    box = mailbox.mbox(out)
    for k in range(5):
        m = EmailMessage()
        m["From"] = f"u{k}@example.org"; m["To"] = "b@example.org"; m["Subject"] = f"message {k}"
        m["Date"] = "Mon, 13 Nov 2023 10:00:00 +0000"
        m.set_content(text[k * 500:k * 500 + 1500])
        box.add(m)
    box.flush(); box.close()
produce("mbox", "python mailbox", mbox)

# Disk images
produce("vhd", "qemu-img fixed", "qemu-img create -q -f vpc -o subformat=fixed {o} 4M")
produce("vhd", "qemu-img dynamic", "sh -c 'qemu-img convert -O vpc in.ppm {o}'")
produce("vmdk", "qemu-img sparse", "sh -c 'qemu-img convert -O vmdk in.ppm {o}'")
produce("vmdk", "qemu-img stream optimized", "sh -c 'qemu-img convert -O vmdk -o subformat=streamOptimized in.ppm {o}'")
produce("qcow2", "qemu-img v3", "sh -c 'qemu-img convert -O qcow2 in.ppm {o}'")
produce("qcow2", "qemu-img v2 compressed", "sh -c 'qemu-img convert -c -O qcow2 -o compat=0.10 in.ppm {o}'")
produce("iso", "xorriso", "sh -c 'mkdir -p isotree && cp in.txt isotree/ && xorriso -as mkisofs -quiet -o {o} isotree'")
produce("iso", "genisoimage joliet rock", "sh -c 'mkdir -p isotree2 && cp in.txt in.png isotree2/ && "
        "genisoimage -quiet -J -R -o {o} isotree2'")

# More producers and shapes of the same kinds.
produce("jpg", "jpegtran arithmetic", "sh -c 'cjpeg in.ppm | jpegtran -arithmetic > {o}'")
produce("jpg", "cjpeg quality 100 422", "cjpeg -quality 100 -sample 2x1 -outfile {o} in.ppm")
produce("jpg", "ffmpeg yuvj444p", "ffmpeg -v error -i in.ppm -pix_fmt yuvj444p -huffman 0 -y {o}")
produce("jpg", "gm cmyk progressive", "gm convert in.ppm -colorspace CMYK -interlace Plane {o}")
produce("png", "convert no compression itxt", "convert in.ppm -define png:compression-level=0 "
        "-set comment \"$(head -c 20000 in.txt | tr -d \\\"\\047)\" {o}")
produce("png", "pngcrush small idat", "pngcrush -q -max 2000 in.png {o}")
produce("png", "ffmpeg rgb48", "ffmpeg -v error -i in.ppm -pix_fmt rgb48be -y {o}")
produce("png", "gm 16 bit grey", "gm convert in.ppm -colorspace gray -depth 16 {o}")
produce("gif", "convert gif87", "convert in.ppm GIF87:{o}")
produce("gif", "gifsicle optimized", "sh -c 'convert -delay 10 in.ppm -negate in.ppm -loop 0 g.gif && "
        "gifsicle -O3 --comment note g.gif > {o}'")
produce("bmp", "convert bmp2 os2", "convert in.ppm BMP2:{o}")
produce("bmp", "convert 32 bit alpha", "convert in.ppm -alpha on -define bmp:format=bmp4 {o}")
produce("bmp", "convert 16 bit", "convert in.ppm -define bmp:subtype=RGB565 {o}")
produce("psd", "convert psb", "convert in.ppm PSB:{o}", "psd")
produce("tif", "convert bigtiff", "convert in.ppm -compress lzw TIFF64:{o}", "tif")
produce("tif", "tiffcp big endian", "sh -c 'convert in.ppm -compress none t2.tif && tiffcp -B -c zip t2.tif {o}'", "tif")
produce("pdf", "pdftocairo", "sh -c 'enscript -q -p - in.txt | ps2pdf - c.pdf && pdftocairo -pdf c.pdf {o}'")
produce("pdf", "qpdf attachment uncompressed", "sh -c 'enscript -q -p - in.txt | ps2pdf - outer.pdf && "
        "enscript -q -p - hello.c | ps2pdf - inner.pdf && qpdf outer.pdf --add-attachment inner.pdf -- "
        "--stream-data=uncompress {o}'")
produce("pdf", "qpdf linearized object streams", "sh -c 'enscript -q -p - in.txt | ps2pdf - lo.pdf && "
        "qpdf --linearize --object-streams=generate lo.pdf {o}'")
produce("zip", "zip encrypted", "zip -q -P secret {o} in.txt in.png")
produce("zip", "7z zip aes", "7z a -bd -tzip -pkey -mem=AES256 {o} in.txt")
produce("zip", "bsdtar zip", "bsdtar --format zip -cf {o} in.txt in.png")
produce("zip", "python comment with end record", python_zip(zipfile.ZIP_DEFLATED, comment=b"xPK\x05\x06y" * 3))
produce("jar", "openjdk jar", "sh -c 'mkdir -p jarsrc/org && cp hello.c jarsrc/org/ && jar cf {o} -C jarsrc .'")
produce("7z", "7z uncompressed header", "7z a -bd -mhc=off {o} in.txt in.png")
produce("7z", "7z empty file", "sh -c ': > empty.txt && 7z a -bd {o} empty.txt in.txt'")
produce("gz", "gzip rsyncable", "sh -c 'gzip --rsyncable -c in.ppm > {o}'")
produce("gz", "pigz independent", "sh -c 'pigz -i -c in.ppm > {o}'")
produce("gz", "bgzip", "sh -c 'bgzip -c in.txt > {o}'")
produce("gz", "dictzip", "sh -c 'cp in.txt dz.txt && dictzip dz.txt && mv dz.txt.dz {o}'")
produce("gz", "gzip empty", "sh -c ': | gzip -c > {o}'")
produce("zst", "pzstd", "sh -c 'pzstd -q -c -p 2 in.ppm > {o}'")
produce("zst", "zstd dictionary", "sh -c 'mkdir -p train && split -b 400 in.txt train/s && "
        "zstd -q --train train/* --maxdict=4096 -o dict && zstd -q -D dict -c in.txt > {o}'")
produce("xz", "xz x86 filter", "sh -c 'xz --x86 --lzma2 -c /usr/bin/ls > {o}'")
produce("tar", "bsdtar pax", "bsdtar --format pax -cf {o} in.txt in.png")
produce("tar", "bsdtar ustar", "bsdtar --format ustar -cf {o} in.txt")
produce("tar", "gnu oldgnu", "tar --format=oldgnu -cf {o} in.txt")
produce("wav", "sox 8 bit odd samples", "sox in.wav -b 8 -c 1 -r 8000 {o} trim 0 0.000125 pad 0 0.3")
produce("wav", "ffmpeg odd title", "ffmpeg -v error -i in.wav -ac 1 -metadata title=odd -y {o}")
produce("mp3", "ffmpeg id3v2.4 and v1", "ffmpeg -v error -i in.wav -c:a libmp3lame -id3v2_version 4 -write_id3v1 1 "
        "-metadata title=unseen -y {o}")
produce("mp3", "lame free bitrate", "lame --quiet -b 128 --nores in.wav {o}")
produce("mp4", "ffmpeg ismv", "ffmpeg -v error -i in.avi -c:v libx264 -c:a aac -f ismv -y {o}", "mp4")
produce("mp4", "ffmpeg f4v", "ffmpeg -v error -i in.avi -c:v libx264 -c:a aac -f f4v -y {o}", "mp4")
produce("3gp", "ffmpeg 3g2", "ffmpeg -v error -i in.avi -c:v h263 -s 176x144 -an -f 3g2 -y {o}", "3gp")
produce("mkv", "mkvmerge short clusters", "sh -c 'ffmpeg -v error -i in.avi -c:v mpeg4 -an -y mc.avi && "
        "mkvmerge -q --cluster-length 2 -o {o} mc.avi'")
produce("mkv", "ffmpeg audio only", "ffmpeg -v error -i in.wav -c:a flac -f matroska -y {o}")
produce("webm", "ffmpeg cues to front", "ffmpeg -v error -i in.avi -c:v libvpx -an -cues_to_front 1 "
        "-reserve_index_space 2048 -y {o}")
produce("ts", "ffmpeg resend headers", "ffmpeg -v error -i in.avi -c:v mpeg2video -c:a mp2 -mpegts_flags resend_headers "
        "-f mpegts -y {o}")
produce("ogg", "oggenc two channels long comments", "oggenc -Q -c \"COMMENT=$(head -c 3000 in.txt | tr -d \\\"\\n\\047)\" "
        "-o {o} in.wav")
produce("flac", "flac with id3 none", "flac -s --no-padding -o {o} in.wav")
produce("exe", "mingw 32-bit", "i686-w64-mingw32-gcc -o {o} hello.c")
produce("exe", "mingw signed", "sh -c 'x86_64-w64-mingw32-gcc -s -o unsigned.exe hello.c && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -days 1 -subj /CN=unseen 2>/dev/null && "
        "osslsigncode sign -certs c.pem -key k.pem -in unsigned.exe -out {o} > /dev/null'")
for path in sorted(subprocess.run("ls /usr/lib/gcc/x86_64-w64-mingw32/*-posix/*.dll", shell=True, capture_output=True,
                                  text=True).stdout.split())[:3]:
    produce("dll", f"debian {os.path.basename(path)}", f"cp {path} {{o}}")
produce("elf", "gcc static pie", "gcc -static-pie -o {o} hello.c")
produce("elf", "gcore core dump", "sh -c 'sleep 30 & p=$!; gcore -o core $p > /dev/null 2>&1; kill $p; mv core.$p {o}'")
produce("sqlite", "python auto vacuum deletes", lambda out: (lambda db: (
        db.execute("PRAGMA auto_vacuum=FULL"), db.execute("CREATE TABLE t(v)"),
        db.executemany("INSERT INTO t VALUES (?)", [(text[:2000],)] * 200), db.commit(),
        db.execute("DELETE FROM t WHERE rowid % 3 = 0"), db.commit(), db.close()))(sqlite3.connect(out)))
produce("qcow2", "qemu-img snapshot", "sh -c 'qemu-img convert -O qcow2 in.ppm {o} && qemu-img snapshot -c one {o}'")
produce("qcow2", "qemu-img 2M clusters metadata", "qemu-img create -q -f qcow2 -o cluster_size=2M,preallocation=metadata {o} 8M")
produce("vmdk", "qemu-img sparse compat6", "sh -c 'qemu-img convert -O vmdk -o compat6 in.ppm {o}'")
produce("iso", "xorriso hybrid boot", "sh -c 'mkdir -p isotree3 && cp in.txt isotree3/ && "
        "xorriso -as mkisofs -quiet -J -r -no-pad -o {o} isotree3'")

# Still more: containers of several images, objects of other platforms, resources.
produce("heic", "heif-enc two images thumbnail", "sh -c 'convert in.ppm -negate neg.png && "
        "heif-enc -q 40 -t 64 in.png neg.png -o {o}'")
produce("avif", "heif-enc avif lossless", "heif-enc -A -L in.png -o {o}")
produce("iso", "genisoimage udf bridge", "sh -c 'mkdir -p isotree4 && cp in.txt isotree4/ && "
        "genisoimage -quiet -udf -o {o} isotree4'")
open(os.path.join(w, "add.c"), "w").write("int add(int a, int b) { return a + b; }\nint main(void) { return add(1, 2); }\n")
produce("macho", "clang x86_64 object", "clang-14 -target x86_64-apple-macos11 -c -o {o} add.c")
produce("macho", "clang arm64 object", "clang-14 -target arm64-apple-macos11 -O2 -c -o {o} add.c")
produce("macho", "llvm-lipo universal", "sh -c 'clang-14 -target x86_64-apple-macos11 -c -o mx.o add.c && "
        "clang-14 -target arm64-apple-macos11 -c -o ma.o add.c && llvm-lipo-14 -create mx.o ma.o -output {o}'")
produce("7z", "7z bcj2", "7z a -bd -m0=BCJ2 -m1=LZMA:d25 -m2=LZMA:d19 -m3=LZMA:d19 -mb0:1 -mb0s1:2 -mb0s2:3 {o} /usr/bin/ls")
produce("7z", "7z many files", "sh -c 'mkdir -p many && for k in $(seq 60); do echo file $k > many/f$k.txt; done && "
        "7z a -bd {o} many'")
produce("zip", "zip long comment", "sh -c 'zip -q {o} in.txt && head -c 60000 in.txt | zip -q -z {o}'")
produce("zip", "zip no extra fields", "zip -q -X {o} in.txt in.png")
open(os.path.join(w, "res.rc"), "w").write('1 VERSIONINFO\nFILEVERSION 1,2,3,4\nBEGIN\nEND\n'
                                             'STRINGTABLE\nBEGIN\n1 "unseen"\nEND\n')
produce("exe", "mingw with resources", "sh -c 'x86_64-w64-mingw32-windres res.rc -O coff -o res.o && "
        "x86_64-w64-mingw32-gcc -o {o} hello.c res.o'")
produce("exe", "mingw windows gui", "x86_64-w64-mingw32-gcc -mwindows -o {o} hello.c")
produce("wav", "sox wavpcm extensible", "sox in.wav -t wavpcm -e signed -b 24 -c 4 {o} remix 1 2 1 2", "wav")
produce("gif", "ffmpeg paletted single", "ffmpeg -v error -i in.ppm -y {o}")
produce("webp", "cwebp tiny lossless", "sh -c 'convert in.ppm -resize 3x3 t3.png && cwebp -quiet -lossless t3.png -o {o}'")
produce("mp4", "ffmpeg mov text subtitles", "sh -c 'printf \"1\\n00:00:00,000 --> 00:00:01,000\\nhello\\n\" > s.srt && "
        "ffmpeg -v error -i in.avi -i s.srt -c:v libx264 -c:a aac -c:s mov_text -y {o}'")
produce("m4a", "ffmpeg cover chapters", "ffmpeg -v error -i in.wav -i thumb.jpg -map 0 -map 1 -c:a aac -c:v copy "
        "-disposition:v attached_pic -y {o}")

# Files Debian ships
def shipped(pattern, kind, count, cap="-4M"):
    paths = sorted(p for p in subprocess.run(f"find /usr/share -name '{pattern}' -size +1k -size {cap} -type f",
                   shell=True, capture_output=True, text=True).stdout.split())
    for path in random.Random(f"{seed}{pattern}").sample(paths, min(count, len(paths))):
        produce(kind, f"debian {path}", f"cp {path} {{o}}")
shipped("*.png", "png", 12)
shipped("*.jpg", "jpg", 4)
shipped("*.gif", "gif", 4)
shipped("*.pdf", "pdf", 3, "-8M")
shipped("*.ico", "ico", 3)
shipped("*.bmp", "bmp", 2)

# The layout: a third alone in the filler, the rest in runs of two to five next to each other, one at the end.
open(producers_out, "w").write("".join(line + "\n" for line in log))
files = [(kind, producer, open(path, "rb").read()) for kind, producer, path in made]
layout = random.Random(seed)
layout.shuffle(files)
last = files.pop()
sector = 512
# A copy of each file cut short, as an overwritten or partly reused file leaves it: never to be claimed whole.
# They go in an image of their own, so that a copy claimed too long passes over none of the whole files.
cuts = []
for kind, producer, body in files:
    if len(body) >= 4096:
        length = len(body) * layout.randrange(30, 90) // 100
        length += 1 if length % sector == 0 else 0
        cuts.append((kind, producer, body[:length]))


def write_image(path, groups, last=None):
    """Random filler, as a used disk leaves it, with the groups planted one after another; returns the rows."""
    total = sum(len(body) for group in groups for _, _, body in group)
    pieces = sum(len(group) for group in groups)
    # Room for every file, a sector of slack each and a gap of up to 256 sectors before each run, in whole
    # 16 MiB pieces of filler.
    size = (total + pieces * 258 * sector + (1 << 20) + (1 << 24) - 1) >> 24 << 24
    filler = random.Random(seed + 11)
    rows = []
    with open(path, "wb") as out:
        for _ in range(size >> 24):
            out.write(filler.randbytes(1 << 24))
        free = 0
        for group in groups:
            at = (free // sector + layout.randrange(1, 257)) * sector
            for kind, producer, body in group:
                out.seek(at)
                out.write(body)
                end = at + len(body)
                if layout.random() < 0.25:  # zeros to the sector's end, as a file system leaves the last one
                    out.write(bytes(-len(body) % sector))
                rows.append((at, len(body), hashlib.sha256(body).hexdigest(), kind, producer))
                at = (end + sector - 1) // sector * sector
            free = at + sector
            if free > size - (1 << 20):
                sys.exit("the files do not fit in the image")
        if last:
            # The last file ends the image: in its last sector, the filler after it to the sector's end.
            kind, producer, body = last
            out.seek(size)
            out.write(body + filler.randbytes(-len(body) % sector))
            out.truncate(size + len(body) + (-len(body) % sector))
            rows.append((size, len(body), hashlib.sha256(body).hexdigest(), kind, producer + " (at the end)"))
    return rows


def write_manifest(path, rows):
    with open(path, "w") as m:
        m.write("offset\tlength\tsha256\tkind\tproducer\n")
        for row in sorted(rows):
            m.write("\t".join(str(v) for v in row) + "\n")


groups = []
# Two files of one kind next to each other, for every kind with two: a chain of frames or packets must not
# run on into the next file of its kind.
by_kind = {}
for entry in files:
    by_kind.setdefault(entry[0], []).append(entry)
paired = set()
for kind in sorted(by_kind):
    if len(by_kind[kind]) >= 2:
        groups.append(by_kind[kind][:2])
        paired.update(id(entry) for entry in by_kind[kind][:2])
rest = [entry for entry in files if id(entry) not in paired]
k = 0
while k < len(rest):
    n = 1 if layout.random() < 0.35 else layout.randrange(2, 6)
    groups.append(rest[k:k + n]); k += n
layout.shuffle(groups)
rows = write_image(image, groups, last)
write_manifest(manifest, rows)
write_manifest(cut_manifest, write_image(cut_image, [[cut] for cut in cuts]))
print(f"carve-unseen: {len(rows)} files of {len(set(r[3] for r in rows))} kinds planted in "
      f"{os.path.getsize(image) / (1 << 20):.0f} MiB, {len(cuts)} copies cut short in "
      f"{os.path.getsize(cut_image) / (1 << 20):.0f} MiB; {sum(1 for l in log if not l.startswith('made'))} "
      "producers skipped")
PY
echo "$seed" > "$dir/carve-unseen.seed"
