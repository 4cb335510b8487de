#!/usr/bin/env python3
"""Draws the application icon and writes every form the build and the packages use.

The artwork: a purple hexagon outline holding three rising bars, on a dark square with rounded
corners. Shapes are signed distance fields in a 32-unit square, so every size is drawn from the
same geometry with one-pixel antialiasing. Standard library only.

Writes app/icons/{32x32.png,128x128.png,128x128@2x.png,icon.icns,icon.ico}, the window icon's
32 x 32 RGBA pixels as app/src/manifest/window_icon_pixels.inc, and the two front-end images
src/assets/logo.svg and src/assets/icon-48.png. Run from anywhere; output is deterministic.
"""
import math
import pathlib
import struct
import zlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
UNITS = 32.0

# Corner radii (top-left, top-right, bottom-right, bottom-left): the tile leans like a leaf, its
# rising diagonal rounder. At 32 px this leaves exactly 18 pixels fully transparent.
CORNERS = (6.8, 5.2, 6.8, 5.2)
TILE_TOP, TILE_BOTTOM = (0x26, 0x1F, 0x3B), (0x13, 0x10, 0x1F)
HEX_CENTER, HEX_RADIUS, HEX_STROKE = (16.0, 16.2), 11.6, 2.3
HEX_TOP, HEX_BOTTOM = (0xB3, 0x8A, 0xFF), (0x7B, 0x4B, 0xF0)
BAR_WIDTH, BAR_BOTTOM, BAR_ROUND = 3.0, 21.8, 0.7
BARS = ((11.5, 17.6), (16.0, 14.4), (20.5, 11.2))  # (centre x, top y)
BAR_COLOR = (0xEC, 0xE4, 0xFF)
WINDOW_ICON_TRANSPARENT = 18


def hexagon_vertices():
    cx, cy = HEX_CENTER
    return [(cx + HEX_RADIUS * math.cos(math.radians(a)), cy + HEX_RADIUS * math.sin(math.radians(a)))
            for a in (-90, -30, 30, 90, 150, 210)]


def hexagon_edges():
    vs = hexagon_vertices()
    edges = []
    for i, (ax, ay) in enumerate(vs):
        bx, by = vs[(i + 1) % len(vs)]
        # Outward normal of a clockwise (screen y down) polygon edge.
        nx, ny = by - ay, ax - bx
        n = math.hypot(nx, ny)
        edges.append((nx / n, ny / n, (nx * ax + ny * ay) / n))
    return edges


HEX_EDGES = hexagon_edges()


def sd_tile(x, y):
    left, top = x < UNITS / 2, y < UNITS / 2
    r = CORNERS[0 if left and top else 1 if top else 3 if left else 2]
    qx = abs(x - UNITS / 2) - UNITS / 2 + r
    qy = abs(y - UNITS / 2) - UNITS / 2 + r
    return min(max(qx, qy), 0.0) + math.hypot(max(qx, 0.0), max(qy, 0.0)) - r


def sd_hex_outline(x, y):
    inside = max(nx * x + ny * y - d for nx, ny, d in HEX_EDGES)
    return abs(inside) - HEX_STROKE / 2


def sd_bars(x, y):
    best = 1e9
    for cx, top in BARS:
        hx, hy = BAR_WIDTH / 2 - BAR_ROUND, (BAR_BOTTOM - top) / 2 - BAR_ROUND
        qx = abs(x - cx) - hx
        qy = abs(y - (top + BAR_BOTTOM) / 2) - hy
        d = min(max(qx, qy), 0.0) + math.hypot(max(qx, 0.0), max(qy, 0.0)) - BAR_ROUND
        best = min(best, d)
    return best


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def render(size):
    """RGBA bytes, rows from the top."""
    scale = size / UNITS
    out = bytearray()
    for j in range(size):
        y = (j + 0.5) / scale
        t = min(max(y / UNITS, 0.0), 1.0)
        tile_rgb, hex_rgb = mix(TILE_TOP, TILE_BOTTOM, t), mix(HEX_TOP, HEX_BOTTOM, t)
        for i in range(size):
            x = (i + 0.5) / scale
            # Premultiplied colour, painted back to front.
            r = g = b = a = 0.0
            for sd, rgb in ((sd_tile, tile_rgb), (sd_hex_outline, hex_rgb), (sd_bars, BAR_COLOR)):
                cov = min(max(0.5 - sd(x, y) * scale, 0.0), 1.0)
                if cov <= 0.0:
                    if sd is sd_tile:
                        break  # nothing lies outside the tile
                    continue
                r, g, b = (rgb[0] * cov + r * (1 - cov), rgb[1] * cov + g * (1 - cov),
                           rgb[2] * cov + b * (1 - cov))
                a = cov + a * (1 - cov)
            if a <= 0.0:
                out += b"\0\0\0\0"
            else:
                out += bytes(min(255, round(c / a)) for c in (r, g, b)) + bytes((round(a * 255),))
    return bytes(out)


def png(size, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    stride = size * 4
    raw = b"".join(b"\0" + rgba[row * stride:(row + 1) * stride] for row in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def icns(pngs):
    # PNG-based entries: type -> pixel size.
    kinds = ((b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256),
             (b"ic09", 512), (b"ic11", 32), (b"ic12", 64), (b"ic13", 256), (b"ic14", 512))
    body = b"".join(k + struct.pack(">I", 8 + len(pngs[s])) + pngs[s] for k, s in kinds)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def bmp_dib(size, rgba):
    """32-bit BGRA DIB as an icon entry holds it: height doubled, rows from the bottom, AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for row in range(size - 1, -1, -1):
        line = bytearray()
        for i in range(size):
            r, g, b, a = rgba[(row * size + i) * 4:(row * size + i) * 4 + 4]
            line += bytes((b, g, r, a))
        rows.append(bytes(line))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in range(size - 1, -1, -1):
        bits = bytearray(mask_stride)
        for i in range(size):
            if rgba[(row * size + i) * 4 + 3] == 0:
                bits[i // 8] |= 0x80 >> (i % 8)
        mask += bits
    return header + b"".join(rows) + bytes(mask)


def ico(images):
    """images: list of (size, rgba, png bytes); 256 px as PNG, smaller as DIB, all 32-bit."""
    entries, blobs = [], []
    offset = 6 + 16 * len(images)
    for size, rgba, png_bytes in images:
        blob = png_bytes if size >= 256 else bmp_dib(size, rgba)
        dim = 0 if size >= 256 else size
        entries.append(struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset))
        blobs.append(blob)
        offset += len(blob)
    return struct.pack("<HHH", 0, 1, len(images)) + b"".join(entries) + b"".join(blobs)


def svg():
    pts = " ".join(f"{x:.2f},{y:.2f}" for x, y in hexagon_vertices())
    tl, tr, br, bl = CORNERS
    tile = (f"M{tl} 0H{32 - tr}A{tr} {tr} 0 0 1 32 {tr}V{32 - br}A{br} {br} 0 0 1 {32 - br} 32"
            f"H{bl}A{bl} {bl} 0 0 1 0 {32 - bl}V{tl}A{tl} {tl} 0 0 1 {tl} 0Z")
    hexc = lambda c: "#%02x%02x%02x" % c
    bars = "\n".join(
        f'    <rect x="{cx - BAR_WIDTH / 2}" y="{top}" width="{BAR_WIDTH}" '
        f'height="{BAR_BOTTOM - top:.1f}" rx="{BAR_ROUND}"/>' for cx, top in BARS)
    return f"""<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 32 32">
  <title>Orvane Keltor Tessarine</title>
  <defs>
    <linearGradient id="tile" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="{hexc(TILE_TOP)}"/>
      <stop offset="1" stop-color="{hexc(TILE_BOTTOM)}"/>
    </linearGradient>
    <linearGradient id="hex" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="{hexc(HEX_TOP)}"/>
      <stop offset="1" stop-color="{hexc(HEX_BOTTOM)}"/>
    </linearGradient>
  </defs>
  <path d="{tile}" fill="url(#tile)"/>
  <polygon points="{pts}" fill="none" stroke="url(#hex)" stroke-width="{HEX_STROKE}"/>
  <g fill="{hexc(BAR_COLOR)}">
{bars}
  </g>
</svg>
"""


def c_array(rgba):
    lines = []
    for row in range(0, len(rgba), 16):
        lines.append(" ".join(f"0x{b:02x}," for b in rgba[row:row + 16]))
    return ("// Generated by scripts/make-icons.py: the 32 x 32 window icon, RGBA, rows from the top.\n"
            + "\n".join(lines) + "\n")


def main():
    sizes = (16, 24, 32, 48, 64, 128, 256, 512)
    rgba = {s: render(s) for s in sizes}
    pngs = {s: png(s, rgba[s]) for s in sizes}

    transparent = sum(1 for p in range(32 * 32) if rgba[32][p * 4 + 3] == 0)
    if len(rgba[32]) != 4096 or transparent != WINDOW_ICON_TRANSPARENT:
        raise SystemExit(f"32 px icon has {transparent} transparent pixels, "
                         f"want {WINDOW_ICON_TRANSPARENT}")

    icons = ROOT / "app" / "icons"
    icons.mkdir(parents=True, exist_ok=True)
    (icons / "32x32.png").write_bytes(pngs[32])
    (icons / "128x128.png").write_bytes(pngs[128])
    (icons / "128x128@2x.png").write_bytes(pngs[256])
    (icons / "icon.icns").write_bytes(icns(pngs))
    (icons / "icon.ico").write_bytes(
        ico([(s, rgba[s], pngs[s]) for s in (16, 24, 32, 48, 64, 256)]))
    (ROOT / "app" / "src" / "manifest" / "window_icon_pixels.inc").write_text(c_array(rgba[32]))

    assets = ROOT / "src" / "assets"
    assets.mkdir(parents=True, exist_ok=True)
    (assets / "logo.svg").write_text(svg())
    (assets / "icon-48.png").write_bytes(pngs[48])


if __name__ == "__main__":
    main()
