#!/bin/sh
# Runs the image engine benchmark's default job (12-megapixel photos to width
# 1080, beside vipsthumbnail) on one core and, on the same generated sources in
# the same run, the same job through ImageMagick and a full-resolution Pillow
# decode/resize/save, one image at a time; prints seconds per image of each and
# the engine's speed-up over it.
#
# Usage: bench/compare_images.sh [path/to/bench_images] [work folder] [image count]
# Tools that are not installed are reported and left out.
set -eu

BENCH=${1:-build/bin/bench_images}
DIR=${2:-${TMPDIR:-/tmp}/corvanta_bench}
COUNT=${3:-16}

mkdir -p "$DIR"
"$BENCH" --dir "$DIR" --photos "$COUNT" --cores 1 --jobs photo_12mp_to_1080 | tee "$DIR/engine.txt"
engine=$(sed -n 's/^ *1 core  engine=\([0-9.]*\)s.*/\1/p' "$DIR/engine.txt" | head -n 1)
engine=$(awk -v s="$engine" -v n="$COUNT" 'BEGIN { printf "%.4f", s / n }')

now() { date +%s.%N; }

# Seconds per image of a command run once per source: time_tool NAME COMMAND...
# (the source path and the output path are appended to the command).
time_tool() {
    name=$1
    shift
    out="$DIR/out_$name"
    rm -rf "$out"
    mkdir -p "$out"
    start=$(now)
    n=0
    for f in "$DIR"/photos_12mp/*.jpg; do
        [ "$n" -lt "$COUNT" ] || break
        "$@" "$f" "$out/$(basename "$f")"
        n=$((n + 1))
    done
    end=$(now)
    awk -v s="$start" -v e="$end" -v n="$n" -v eng="$engine" -v name="$name" \
        'BEGIN { per = (e - s) / n; printf "%-28s seconds_per_image=%.4f engine_speedup=%.2fx\n", name, per, per / eng }'
}

magick_convert() {
    MAGICK_THREAD_LIMIT=1 "$CONVERT" "$1" -auto-orient -filter Lanczos -resize 1080x -quality 82 \
        -sampling-factor 4:2:0 "$2"
}

echo "--- one core, one image at a time (engine: ${engine} s per image) ---"
CONVERT=""
if [ -x /usr/bin/convert ]; then CONVERT=/usr/bin/convert; elif command -v convert >/dev/null 2>&1; then CONVERT=convert; fi
if [ -n "$CONVERT" ] && "$CONVERT" -version 2>/dev/null | grep -q ImageMagick; then
    time_tool imagemagick magick_convert
else
    echo "imagemagick                  not installed"
fi
PYTHON=""
for p in /usr/bin/python3 python3; do
    if command -v "$p" >/dev/null 2>&1 && "$p" -c "import PIL" 2>/dev/null; then PYTHON=$p; break; fi
done
if [ -n "$PYTHON" ]; then
    # One interpreter for all files, so that only decode, resize and save are timed.
    start=$(now)
    "$PYTHON" - "$DIR" "$COUNT" <<'EOF'
import glob, os, sys
from PIL import Image, ImageOps
folder, count = sys.argv[1], int(sys.argv[2])
out = os.path.join(folder, "out_pillow")
os.makedirs(out, exist_ok=True)
for path in sorted(glob.glob(os.path.join(folder, "photos_12mp", "*.jpg")))[:count]:
    with Image.open(path) as im:
        im = ImageOps.exif_transpose(im.convert("RGB"))
        h = int(im.height * (1080 / im.width))
        im.resize((1080, h), Image.LANCZOS).save(os.path.join(out, os.path.basename(path)), quality=82)
EOF
    end=$(now)
    n=$(ls "$DIR"/out_pillow | wc -l)
    awk -v s="$start" -v e="$end" -v n="$n" -v eng="$engine" \
        'BEGIN { per = (e - s) / n; printf "%-28s seconds_per_image=%.4f engine_speedup=%.2fx\n", "pillow_full_resolution", per, per / eng }'
else
    echo "pillow_full_resolution       not installed"
fi
