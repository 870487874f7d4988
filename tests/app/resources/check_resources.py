#!/usr/bin/python3
"""Checks the resources that the build copies beside the executables.

Usage: check_resources.py RESOURCE_DIR SOURCE_DIR

RESOURCE_DIR is the build's bin/resources, SOURCE_DIR is app/resources.
Every resource the desktop program asks for by name must be there and
readable: the defaults as a property list with the licence not yet agreed,
the guides as complete PDF files, the images as PNG that decode to the same
pixels that the drawing script makes today (so an image is never left
behind when its drawing changes).
"""

import os
import plistlib
import struct
import sys
import tempfile
import unittest
import zlib

sys.dont_write_bytecode = True  # the drawing script is imported from the source tree

RESOURCE_DIR = None
SOURCE_DIR = None

GUIDES = {
    "Help - Menvara.pdf": "Menvara User Guide",
    "Apple Import Guide.pdf": "Importing into Apple Mail, Contacts and Calendar",
    "Outlook Import Guide.pdf": "Importing into Outlook",
    "Thunderbird Import Guide EML.pdf": "Importing into Thunderbird",
}
REPORT_IMAGES = ["Success", "Cancel", "FatalError", "Error"]
TREE_IMAGES = ["Calendar", "Contact", "AssetFolder", "Store", "OfficeLogo", "Folder", "Close"]


def decode_png(data):
    """Answers (width, height, RGBA bytes) of an 8-bit RGBA PNG, checking
    every chunk's CRC and undoing the row filters."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("no PNG signature")
    pos, idat, header = 8, b"", None
    while True:
        if pos + 8 > len(data):
            raise ValueError("truncated chunk")
        length, tag = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 4:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(body) & 0xFFFFFFFF != crc:
            raise ValueError("bad CRC in " + tag.decode("ascii", "replace"))
        chunk = body[4:]
        if tag == b"IHDR":
            header = struct.unpack(">IIBBBBB", chunk)
        elif tag == b"IDAT":
            idat += chunk
        elif tag == b"IEND":
            break
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        raise ValueError("not 8-bit RGBA without interlace")
    raw = zlib.decompress(idat)
    stride = width * 4
    out = bytearray()
    prev = bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if f == 1:
                line[i] = (line[i] + a) & 0xFF
            elif f == 2:
                line[i] = (line[i] + b) & 0xFF
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
            elif f != 0:
                raise ValueError("unknown filter")
        out += line
        prev = line
    return width, height, bytes(out)


class Resources(unittest.TestCase):
    def path(self, name):
        return os.path.join(RESOURCE_DIR, name)

    def test_defaults_start_without_agreement(self):
        with open(self.path("UserDefaults.plist"), "rb") as f:
            defaults = plistlib.load(f)
        self.assertIs(defaults["licenseAgreed"], False)
        self.assertEqual(defaults["NSInitialToolTipDelay"], 250)

    def test_guides_are_complete_pdfs_with_their_titles(self):
        for name, title in GUIDES.items():
            with self.subTest(name=name):
                with open(self.path(name), "rb") as f:
                    data = f.read()
                self.assertTrue(data.startswith(b"%PDF-1."))
                self.assertIn(b"%%EOF", data[-32:])
                self.assertIn(("/Title(" + title + ")").encode("ascii"), data.replace(b"/Title (", b"/Title("))

    def test_images_decode_and_match_their_drawing(self):
        sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
        import draw_icons
        with tempfile.TemporaryDirectory() as fresh:
            draw_icons.main(["draw_icons.py", fresh])
            for name in REPORT_IMAGES + TREE_IMAGES:
                with self.subTest(image=name):
                    with open(self.path(name + ".png"), "rb") as f:
                        w, h, pixels = decode_png(f.read())
                    with open(os.path.join(fresh, name + ".png"), "rb") as f:
                        fw, fh, fpixels = decode_png(f.read())
                    self.assertEqual((w, h), (fw, fh))
                    self.assertGreaterEqual(w, 40)
                    self.assertEqual(pixels, fpixels, "stale image: run app/resources/tools/make_resources")
                    alphas = pixels[3::4]
                    self.assertEqual(alphas[0], 0, "corner must be transparent")
                    self.assertEqual(alphas[(h // 2) * w + w // 2], 255, "centre must be opaque")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        sys.exit(2)
    RESOURCE_DIR, SOURCE_DIR = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
