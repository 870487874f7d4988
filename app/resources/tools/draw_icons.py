#!/usr/bin/python3
"""Draws the images of the report sheet and the folder tree as PNG files.

Usage: draw_icons.py OUTPUT_DIR [--eps EPS_DIR]

Every image is built from a few simple shapes (circles, rounded rectangles,
polygons, thick lines), rasterised with 4 x 4 supersampling and written as
8-bit RGBA PNG with zlib. With --eps the report images are also written as
EPS (flattened on white) for the user guide. The output is the same on every
run, so the committed images can be checked against this script.
"""

import math
import os
import struct
import sys
import zlib

SS = 4  # subsamples per pixel along each axis


class Canvas:
    def __init__(self, size):
        self.size = size
        # premultiplied RGBA, floats 0..1
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(size * size)]

    def fill(self, shape, paint):
        """Composites paint (a colour tuple or a function x, y -> colour) over
        the pixels that the shape covers, source-over."""
        x0, y0, x1, y1 = shape.bbox()
        n = self.size
        x0 = max(0, int(math.floor(x0)))
        y0 = max(0, int(math.floor(y0)))
        x1 = min(n, int(math.ceil(x1)))
        y1 = min(n, int(math.ceil(y1)))
        inv = 1.0 / (SS * SS)
        offs = [(i + 0.5) / SS for i in range(SS)]
        for y in range(y0, y1):
            for x in range(x0, x1):
                hits = 0
                for oy in offs:
                    for ox in offs:
                        if shape.inside(x + ox, y + oy):
                            hits += 1
                if not hits:
                    continue
                cov = hits * inv
                c = paint(x + 0.5, y + 0.5) if callable(paint) else paint
                a = (c[3] if len(c) > 3 else 1.0) * cov
                p = self.px[y * n + x]
                k = 1.0 - a
                p[0] = c[0] * a + p[0] * k
                p[1] = c[1] * a + p[1] * k
                p[2] = c[2] * a + p[2] * k
                p[3] = a + p[3] * k

    def rows(self, pixel):
        """The image's rows as bytes, each pixel made by pixel(r, g, b, a)
        from its premultiplied colour."""
        n = self.size
        return [b"".join(pixel(*self.px[y * n + x]) for x in range(n)) for y in range(n)]

    def rgba_rows(self):
        def straight(r, g, b, a):
            return bytes((q(r / a), q(g / a), q(b / a), q(a))) if a > 0.0 else b"\0\0\0\0"
        return self.rows(straight)

    def rgb_on_white_rows(self):
        return self.rows(lambda r, g, b, a: bytes((q(r + 1 - a), q(g + 1 - a), q(b + 1 - a))))


def q(v):
    return max(0, min(255, int(round(v * 255.0))))


def hexcolour(h, alpha=1.0):
    h = h.lstrip("#")
    return (int(h[0:2], 16) / 255.0, int(h[2:4], 16) / 255.0, int(h[4:6], 16) / 255.0, alpha)


def vgradient(top, bottom, y0, y1):
    t0, b0 = hexcolour(top), hexcolour(bottom)

    def paint(_x, y):
        t = min(1.0, max(0.0, (y - y0) / float(y1 - y0)))
        return tuple(t0[i] + (b0[i] - t0[i]) * t for i in range(4))

    return paint


# ---- shapes -------------------------------------------------------------

class Circle:
    def __init__(self, cx, cy, r):
        self.cx, self.cy, self.r = cx, cy, r

    def bbox(self):
        return (self.cx - self.r, self.cy - self.r, self.cx + self.r, self.cy + self.r)

    def inside(self, x, y):
        return (x - self.cx) ** 2 + (y - self.cy) ** 2 <= self.r * self.r


class Ring(Circle):
    def __init__(self, cx, cy, r, width):
        super().__init__(cx, cy, r)
        self.inner = r - width

    def inside(self, x, y):
        d = (x - self.cx) ** 2 + (y - self.cy) ** 2
        return self.inner * self.inner <= d <= self.r * self.r


class RoundRect:
    def __init__(self, x0, y0, x1, y1, r):
        self.x0, self.y0, self.x1, self.y1, self.r = x0, y0, x1, y1, r

    def bbox(self):
        return (self.x0, self.y0, self.x1, self.y1)

    def inside(self, x, y):
        if x < self.x0 or x > self.x1 or y < self.y0 or y > self.y1:
            return False
        r = self.r
        cx = min(max(x, self.x0 + r), self.x1 - r)
        cy = min(max(y, self.y0 + r), self.y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


class Polygon:
    def __init__(self, points):
        self.pts = points

    def bbox(self):
        xs = [p[0] for p in self.pts]
        ys = [p[1] for p in self.pts]
        return (min(xs), min(ys), max(xs), max(ys))

    def inside(self, x, y):
        inside = False
        pts = self.pts
        j = len(pts) - 1
        for i in range(len(pts)):
            xi, yi = pts[i]
            xj, yj = pts[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                inside = not inside
            j = i
        return inside


class Stroke:
    """A polyline of the given width with round joins and caps."""

    def __init__(self, points, width):
        self.pts = points
        self.h = width / 2.0

    def bbox(self):
        xs = [p[0] for p in self.pts]
        ys = [p[1] for p in self.pts]
        return (min(xs) - self.h, min(ys) - self.h, max(xs) + self.h, max(ys) + self.h)

    def inside(self, x, y):
        h2 = self.h * self.h
        for (ax, ay), (bx, by) in zip(self.pts, self.pts[1:]):
            dx, dy = bx - ax, by - ay
            ll = dx * dx + dy * dy
            t = 0.0 if ll == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / ll))
            ex, ey = ax + t * dx - x, ay + t * dy - y
            if ex * ex + ey * ey <= h2:
                return True
        return False


class Union:
    def __init__(self, *shapes):
        self.shapes = shapes

    def bbox(self):
        boxes = [s.bbox() for s in self.shapes]
        return (min(b[0] for b in boxes), min(b[1] for b in boxes),
                max(b[2] for b in boxes), max(b[3] for b in boxes))

    def inside(self, x, y):
        return any(s.inside(x, y) for s in self.shapes)


class Minus:
    def __init__(self, shape, hole):
        self.shape, self.hole = shape, hole

    def bbox(self):
        return self.shape.bbox()

    def inside(self, x, y):
        return self.shape.inside(x, y) and not self.hole.inside(x, y)


class Offset:
    def __init__(self, shape, dx, dy):
        self.shape, self.dx, self.dy = shape, dx, dy

    def bbox(self):
        b = self.shape.bbox()
        return (b[0] + self.dx, b[1] + self.dy, b[2] + self.dx, b[3] + self.dy)

    def inside(self, x, y):
        return self.shape.inside(x - self.dx, y - self.dy)


SHADOW = (0.0, 0.0, 0.0, 0.22)


def plate(c, outer, edge, inner, paint):
    """A raised shape: its drop shadow, its edge colour, then its face."""
    c.fill(Offset(outer, 0, 1.5 * c.size / 64.0), SHADOW)
    c.fill(outer, hexcolour(edge))
    c.fill(inner, paint)


def scaled(points, s):
    return [(x * s, y * s) for x, y in points]


# ---- report images (drawn on a 128 grid) -------------------------------------

def badge_circle(c, top, bottom, edge):
    s = c.size / 128.0
    c.fill(Offset(Circle(64 * s, 64 * s, 58 * s), 0, 3 * s), SHADOW)
    c.fill(Circle(64 * s, 64 * s, 58 * s), hexcolour(edge))
    c.fill(Circle(64 * s, 64 * s, 54 * s), vgradient(top, bottom, 10 * s, 118 * s))


def draw_success(c):
    s = c.size / 128.0
    badge_circle(c, "5fd35f", "1e8e32", "17702a")
    c.fill(Stroke(scaled([(36, 66), (56, 86), (93, 44)], s), 14 * s), hexcolour("ffffff"))


def draw_fatal_error(c):
    s = c.size / 128.0
    badge_circle(c, "f0625a", "b3171d", "8f1116")
    white = hexcolour("ffffff")
    c.fill(Stroke(scaled([(42, 42), (86, 86)], s), 14 * s), white)
    c.fill(Stroke(scaled([(86, 42), (42, 86)], s), 14 * s), white)


def octagon(cx, cy, r):
    return [(cx + r * math.cos(math.pi / 8 + k * math.pi / 4),
             cy + r * math.sin(math.pi / 8 + k * math.pi / 4)) for k in range(8)]


def draw_cancel(c):
    s = c.size / 128.0
    c.fill(Offset(Polygon(scaled(octagon(64, 64, 61), s)), 0, 3 * s), SHADOW)
    c.fill(Polygon(scaled(octagon(64, 64, 61), s)), hexcolour("a8520a"))
    c.fill(Polygon(scaled(octagon(64, 64, 57), s)), vgradient("ffb347", "e06a00", 8 * s, 120 * s))
    c.fill(Stroke(scaled([(38, 64), (90, 64)], s), 16 * s), hexcolour("ffffff"))


def draw_error(c):
    s = c.size / 128.0
    tri = [(64, 8), (122, 112), (6, 112)]
    c.fill(Offset(Stroke(scaled(tri + [tri[0]], s), 12 * s), 0, 3 * s), SHADOW)
    c.fill(Offset(Polygon(scaled(tri, s)), 0, 3 * s), SHADOW)
    c.fill(Union(Polygon(scaled(tri, s)), Stroke(scaled(tri + [tri[0]], s), 12 * s)), hexcolour("b07d00"))
    inner = [(64, 16), (113, 106), (15, 106)]
    c.fill(Union(Polygon(scaled(inner, s)), Stroke(scaled(inner + [inner[0]], s), 8 * s)),
           vgradient("ffe066", "f5b400", 12 * s, 110 * s))
    dark = hexcolour("3b2f00")
    c.fill(Stroke(scaled([(64, 44), (64, 76)], s), 12 * s), dark)
    c.fill(Circle(64 * s, 94 * s, 7.5 * s), dark)


# ---- tree icons (drawn on a 64 grid) ------------------------------------------

def folder_shape(s):
    back = Union(RoundRect(4 * s, 10 * s, 28 * s, 24 * s, 3 * s), RoundRect(4 * s, 14 * s, 60 * s, 54 * s, 4 * s))
    front = RoundRect(4 * s, 21 * s, 60 * s, 56 * s, 4 * s)
    return back, front


def draw_folder_with(c, back_colour, top, bottom, edge):
    s = c.size / 64.0
    back, front = folder_shape(s)
    c.fill(Offset(front, 0, 1.5 * s), SHADOW)
    c.fill(back, hexcolour(edge))
    c.fill(RoundRect(5 * s, 11 * s, 27 * s, 23 * s, 2.5 * s), hexcolour(back_colour))
    c.fill(RoundRect(5 * s, 15 * s, 59 * s, 53 * s, 3.5 * s), hexcolour(back_colour))
    c.fill(front, hexcolour(edge))
    c.fill(RoundRect(5 * s, 22 * s, 59 * s, 55 * s, 3.5 * s), vgradient(top, bottom, 22 * s, 55 * s))
    c.fill(RoundRect(6 * s, 23 * s, 58 * s, 24.5 * s, 0.7 * s), (1.0, 1.0, 1.0, 0.45))


def draw_folder(c):
    # mail folders: blue
    draw_folder_with(c, "8fbcef", "7db4f0", "3d7fd6", "2a63b0")


def envelope(c, x0, y0, x1, y1, paper, line, s):
    c.fill(RoundRect(x0, y0, x1, y1, 1.5 * s), hexcolour(line))
    c.fill(RoundRect(x0 + 1.2 * s, y0 + 1.2 * s, x1 - 1.2 * s, y1 - 1.2 * s, 1 * s), hexcolour(paper))
    mx = (x0 + x1) / 2.0
    c.fill(Stroke([(x0 + 1.5 * s, y0 + 1.5 * s), (mx, y0 + (y1 - y0) * 0.58), (x1 - 1.5 * s, y0 + 1.5 * s)],
                  1.8 * s), hexcolour(line))


def draw_asset_folder(c):
    # ordinary folders: manila, with a small envelope
    s = c.size / 64.0
    draw_folder_with(c, "f3d58a", "ffe19a", "e9b64a", "b98a25")
    envelope(c, 22 * s, 30 * s, 46 * s, 47 * s, "ffffff", "9a7020", s)


def draw_calendar(c):
    s = c.size / 64.0
    plate(c, RoundRect(6 * s, 9 * s, 58 * s, 58 * s, 6 * s), "9a9a9a",
          RoundRect(7 * s, 10 * s, 57 * s, 57 * s, 5 * s), hexcolour("ffffff"))
    top = Minus(RoundRect(7 * s, 10 * s, 57 * s, 57 * s, 5 * s), RoundRect(0, 24 * s, 64 * s, 64 * s, 0))
    c.fill(top, vgradient("f26b5b", "d0342c", 10 * s, 24 * s))
    for x in (19, 45):
        c.fill(RoundRect((x - 3) * s, 4 * s, (x + 3) * s, 17 * s, 3 * s), hexcolour("4a4a4a"))
    grey = hexcolour("b9c2cc")
    mark = hexcolour("d0342c")
    for row in range(3):
        for col in range(5):
            x = 11.5 + col * 8.5
            y = 28.5 + row * 9
            colour = mark if (row, col) == (1, 2) else grey
            c.fill(RoundRect(x * s, y * s, (x + 6) * s, (y + 6) * s, 1.2 * s), colour)


def draw_contact(c):
    s = c.size / 64.0
    plate(c, RoundRect(4 * s, 8 * s, 60 * s, 56 * s, 6 * s), "7a6a55",
          RoundRect(5 * s, 9 * s, 59 * s, 55 * s, 5 * s), vgradient("fbf4e6", "eadcc0", 9 * s, 55 * s))
    person = hexcolour("3d7fd6")
    c.fill(Circle(22 * s, 26 * s, 7.5 * s), person)
    body = Minus(Circle(22 * s, 50 * s, 14 * s), RoundRect(0, 47 * s, 64 * s, 64 * s, 0))
    c.fill(body, person)
    line = hexcolour("a8977a")
    for y in (22, 30, 38):
        c.fill(Stroke([(40 * s, y * s), (53 * s, y * s)], 3 * s), line)


def draw_store(c):
    # the archive's local folders: a computer screen
    s = c.size / 64.0
    plate(c, RoundRect(4 * s, 8 * s, 60 * s, 46 * s, 4 * s), "3a3f47",
          RoundRect(8 * s, 12 * s, 56 * s, 42 * s, 1.5 * s), vgradient("7fc1ff", "2f6fd0", 12 * s, 42 * s))
    c.fill(Polygon(scaled([(26, 46), (38, 46), (41, 54), (23, 54)], s)), hexcolour("8a9099"))
    c.fill(RoundRect(17 * s, 53 * s, 47 * s, 58 * s, 2.5 * s), hexcolour("5a6069"))
    c.fill(Polygon(scaled([(8, 12), (40, 12), (8, 32)], s)), (1.0, 1.0, 1.0, 0.18))


def draw_office_logo(c):
    # an opened archive: a blue badge holding an envelope
    s = c.size / 64.0
    plate(c, RoundRect(3 * s, 3 * s, 61 * s, 61 * s, 12 * s), "17407f",
          RoundRect(4.5 * s, 4.5 * s, 59.5 * s, 59.5 * s, 10.5 * s), vgradient("3f8ff0", "1a56b0", 4 * s, 60 * s))
    envelope(c, 13 * s, 18 * s, 51 * s, 46 * s, "ffffff", "1a4c96", s)


def draw_close(c):
    s = c.size / 40.0
    c.fill(Circle(20 * s, 20 * s, 18 * s), hexcolour("8e8e93"))
    white = hexcolour("ffffff")
    c.fill(Stroke([(13.5 * s, 13.5 * s), (26.5 * s, 26.5 * s)], 4 * s), white)
    c.fill(Stroke([(26.5 * s, 13.5 * s), (13.5 * s, 26.5 * s)], 4 * s), white)


IMAGES = [
    # name, size in pixels, drawing, also as EPS for the user guide
    ("Success", 128, draw_success, True),
    ("Cancel", 128, draw_cancel, True),
    ("FatalError", 128, draw_fatal_error, True),
    ("Error", 128, draw_error, True),
    ("Calendar", 64, draw_calendar, True),
    ("Contact", 64, draw_contact, True),
    ("AssetFolder", 64, draw_asset_folder, True),
    ("Store", 64, draw_store, True),
    ("OfficeLogo", 64, draw_office_logo, True),
    ("Folder", 64, draw_folder, True),
    ("Close", 40, draw_close, True),
]


# ---- writers -------------------------------------------------------------

def png_bytes(size, rows):
    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + r for r in rows)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def eps_bytes(size, rows, points):
    out = ["%!PS-Adobe-3.0 EPSF-3.0",
           "%%BoundingBox: 0 0 {0} {0}".format(points),
           "%%EndComments",
           "gsave",
           "{0} {0} scale".format(points),
           "/line {0} string def".format(size * 3),
           "{0} {0} 8 [{0} 0 0 -{0} 0 {0}]".format(size),
           "{currentfile line readhexstring pop} false 3 colorimage"]
    body = []
    for r in rows:
        h = r.hex()
        for i in range(0, len(h), 78):
            body.append(h[i:i + 78])
    return ("\n".join(out) + "\n" + "\n".join(body) + "\ngrestore\nshowpage\n%%EOF\n").encode("ascii")


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    outdir = argv[1]
    epsdir = argv[argv.index("--eps") + 1] if "--eps" in argv else None
    os.makedirs(outdir, exist_ok=True)
    if epsdir:
        os.makedirs(epsdir, exist_ok=True)
    for name, size, draw, as_eps in IMAGES:
        c = Canvas(size)
        draw(c)
        with open(os.path.join(outdir, name + ".png"), "wb") as f:
            f.write(png_bytes(size, c.rgba_rows()))
        if epsdir and as_eps:
            with open(os.path.join(epsdir, name + ".eps"), "wb") as f:
                f.write(eps_bytes(size, c.rgb_on_white_rows(), 24 if size <= 64 else 36))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
