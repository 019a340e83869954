#!/usr/bin/env python3
"""Regenerates assets/app_icon.png and assets/favicon.ico from the vector artwork below.

Only needed when the artwork changes; the generated files are committed and the
build never runs this. Needs python3 and the `vips` command (libvips-tools).
Fails with a non-zero exit and leaves the existing files untouched on any error.
"""
import os
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
ASSETS = os.path.join(ROOT, "assets")
ICO_SIZES = (16, 32, 48, 64, 128, 256)

# 512 x 512 artwork: a rounded gradient tile, a stack of film frames (the batch)
# with a small landscape in the front frame, and a spark at its corner.
SVG = """<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512">
  <defs>
    <linearGradient id="tile" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#6D5BFF"/>
      <stop offset="0.55" stop-color="#3F6BEA"/>
      <stop offset="1" stop-color="#0FB5C9"/>
    </linearGradient>
    <linearGradient id="sheen" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#FFFFFF" stop-opacity="0.22"/>
      <stop offset="0.5" stop-color="#FFFFFF" stop-opacity="0"/>
    </linearGradient>
    <linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#1E1B5C"/>
      <stop offset="1" stop-color="#2D4FB8"/>
    </linearGradient>
    <radialGradient id="glow" cx="0.5" cy="0.5" r="0.5">
      <stop offset="0" stop-color="#FFF6C8" stop-opacity="0.9"/>
      <stop offset="1" stop-color="#FFF6C8" stop-opacity="0"/>
    </radialGradient>
    <filter id="shadow" x="-20%" y="-20%" width="140%" height="150%">
      <feGaussianBlur in="SourceAlpha" stdDeviation="10"/>
      <feOffset dy="10" result="b"/>
      <feComponentTransfer><feFuncA type="linear" slope="0.35"/></feComponentTransfer>
      <feMerge><feMergeNode/><feMergeNode in="SourceGraphic"/></feMerge>
    </filter>
    <clipPath id="window"><rect x="124" y="224" width="264" height="124" rx="14"/></clipPath>
  </defs>

  <rect x="20" y="20" width="472" height="472" rx="108" fill="url(#tile)"/>
  <rect x="20" y="20" width="472" height="472" rx="108" fill="url(#sheen)"/>

  <!-- frames further back in the batch -->
  <rect x="150" y="118" width="212" height="200" rx="26" fill="#FFFFFF" fill-opacity="0.34"/>
  <rect x="128" y="142" width="256" height="200" rx="28" fill="#FFFFFF" fill-opacity="0.6"/>

  <!-- front frame: a strip of film with sprocket holes -->
  <g filter="url(#shadow)">
    <rect x="106" y="176" width="300" height="220" rx="32" fill="#FFFFFF"/>
  </g>
  <g fill="#4A4FD8">
    <rect x="136" y="190" width="30" height="18" rx="6"/>
    <rect x="196" y="190" width="30" height="18" rx="6"/>
    <rect x="256" y="190" width="30" height="18" rx="6"/>
    <rect x="316" y="190" width="30" height="18" rx="6"/>
    <rect x="136" y="364" width="30" height="18" rx="6"/>
    <rect x="196" y="364" width="30" height="18" rx="6"/>
    <rect x="256" y="364" width="30" height="18" rx="6"/>
    <rect x="316" y="364" width="30" height="18" rx="6"/>
  </g>
  <g clip-path="url(#window)">
    <rect x="124" y="224" width="264" height="124" fill="url(#sky)"/>
    <circle cx="322" cy="264" r="17" fill="#FFD66B"/>
    <path d="M124 348 L124 320 L184 270 L226 304 L262 278 L330 330 L388 300 L388 348 Z" fill="#18C3CF"/>
    <path d="M124 348 L124 336 L200 306 L262 330 L318 316 L388 338 L388 348 Z" fill="#6CF0D8"/>
  </g>

  <!-- spark -->
  <circle cx="398" cy="146" r="58" fill="url(#glow)"/>
  <path d="M398 94 C403 128 410 139 446 146 C410 153 403 164 398 198 C393 164 386 153 350 146 C386 139 393 128 398 94 Z"
        fill="#FFE27A" stroke="#FFFFFF" stroke-width="6" stroke-linejoin="round"/>
</svg>
"""


# Simplified artwork for the smallest icon sizes, laid out on the 32 px pixel grid
# (16 units a pixel) so edges land on whole pixels; `holes` drops the sprocket
# holes and the frame behind, which only smear at 16 px.
def small_svg(holes):
    back = ('<rect x="112" y="80" width="288" height="96" rx="32" fill="#FFFFFF" fill-opacity="0.55"/>'
            if holes else "")
    window_y, window_h = (176, 192) if holes else (176, 208)
    sprockets = "".join(
        f'<rect x="{x}" y="{y}" width="32" height="16" rx="4"/>'
        for x in (144, 240, 336) for y in (144, 384)) if holes else ""
    sun = '<circle cx="336" cy="224" r="28" fill="#FFD66B"/>' if holes else ""
    # A four-point star centred on (cx, cy) with arms of length r.
    cx, cy, r = (432, 112, 80) if holes else (408, 120, 96)
    k, j = r * 0.7, r * 0.15
    spark = (f"M{cx} {cy - r} C{cx + j} {cy - k} {cx + 2 * j} {cy - j} {cx + r} {cy} "
             f"C{cx + 2 * j} {cy + j} {cx + j} {cy + k} {cx} {cy + r} "
             f"C{cx - j} {cy + k} {cx - 2 * j} {cy + j} {cx - r} {cy} "
             f"C{cx - 2 * j} {cy - j} {cx - j} {cy - k} {cx} {cy - r} Z")
    return f"""<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512">
  <defs>
    <linearGradient id="tile" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#6D5BFF"/>
      <stop offset="0.55" stop-color="#3F6BEA"/>
      <stop offset="1" stop-color="#0FB5C9"/>
    </linearGradient>
    <clipPath id="window"><rect x="96" y="{window_y}" width="320" height="{window_h}" rx="16"/></clipPath>
  </defs>
  <rect x="16" y="16" width="480" height="480" rx="112" fill="url(#tile)"/>
  {back}
  <rect x="64" y="128" width="384" height="288" rx="48" fill="#FFFFFF"/>
  <g fill="#4A4FD8">{sprockets}</g>
  <g clip-path="url(#window)">
    <rect x="96" y="{window_y}" width="320" height="{window_h}" fill="#25267A"/>
    {sun}
    <path d="M96 400 L96 320 L192 256 L272 320 L336 288 L416 336 L416 400 Z" fill="#22C9D2"/>
  </g>
  <path d="{spark}" fill="#FFE27A" stroke="#FFFFFF" stroke-width="16" stroke-linejoin="round"/>
</svg>
"""


def run(*args):
    subprocess.run(args, check=True)


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise ValueError("not a PNG")
    return struct.unpack(">II", data[16:24])


def ico_bytes(pngs):
    """An ICO container whose entries are the given PNG images (one per size)."""
    header = struct.pack("<HHH", 0, 1, len(pngs))
    offset = len(header) + 16 * len(pngs)
    entries, blobs = b"", b""
    for data in pngs:
        w, h = png_size(data)
        # Width and height 0 in a directory entry mean 256.
        entries += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return header + entries + blobs


def render(work, name, svg_text, size):
    src = os.path.join(work, name + ".svg")
    out = os.path.join(work, name + ".png")
    with open(src, "w", encoding="utf-8") as f:
        f.write(svg_text)
    # Render the vector art at each size directly so small icons stay crisp.
    run("vips", "svgload", src, out + "[compression=9,strip]", "--scale", str(size / 512))
    with open(out, "rb") as f:
        data = f.read()
    if png_size(data) != (size, size):
        raise RuntimeError(f"rendered {png_size(data)} for {size} px")
    return data


def install(files):
    """Writes each (name, bytes) under assets/ via a temporary file, replacing the old one."""
    for name, data in files:
        final = os.path.join(ASSETS, name)
        tmp = final + ".tmp"
        try:
            with open(tmp, "wb") as f:
                f.write(data)
            os.replace(tmp, final)
        finally:
            if os.path.exists(tmp):
                os.remove(tmp)


def main():
    os.makedirs(ASSETS, exist_ok=True)
    variants = {16: small_svg(holes=False), 32: small_svg(holes=True)}
    with tempfile.TemporaryDirectory() as work:
        big = render(work, "app_icon", SVG, 512)
        pngs = [render(work, f"icon_{size}", variants.get(size, SVG), size) for size in ICO_SIZES]
    install([("app_icon.png", big), ("favicon.ico", ico_bytes(pngs))])
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (OSError, subprocess.CalledProcessError, ValueError, RuntimeError) as e:
        print(f"make_icon: {e}", file=sys.stderr)
        sys.exit(1)
