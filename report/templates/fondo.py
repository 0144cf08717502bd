#!/usr/bin/env python3
# Draws the projection report's page background (a pale watermark, 720 x 960, 32-bit uncompressed BMP)
# and writes it into the Background attribute of Page1 in frxReporte.xml.
import base64, math, pathlib, re, struct

W, H = 720, 960


def pixel(x, y):
    r, g, b = 253, 253, 249  # a warm off-white, light enough for any text over it
    cx, cy = W / 2, H / 2
    d = math.hypot(x - cx, y - cy)
    a = math.atan2(y - cy, x - cx)
    # Rosette: a ring of petals and two guilloche rings, faint green like the header fill.
    petal = 150 + 22 * math.cos(12 * a)
    ink = 0.0
    if abs(d - petal) < 1.6:
        ink = 1.0
    for radius, waves in ((205, 36), (230, 48)):
        if abs(d - (radius + 5 * math.sin(waves * a))) < 1.2:
            ink = max(ink, 0.8)
    if d < 60 and abs((x - cx) + (y - cy)) % 14 < 1.5:
        ink = max(ink, 0.6)
    # A thin double border near the edge of the sheet.
    edge = min(x, y, W - 1 - x, H - 1 - y)
    if edge in (14, 18):
        ink = max(ink, 0.7)
    # Very faint diagonal hatching over the whole sheet.
    if (x + 2 * y) % 48 == 0:
        ink = max(ink, 0.25)
    return (int(r - 20 * ink), int(g - 12 * ink), int(b - 30 * ink))


def bmp():
    rows = []
    for y in range(H - 1, -1, -1):  # bottom-up rows
        row = bytearray()
        for x in range(W):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r, 255))
        rows.append(bytes(row))
    data = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 32, 0, len(data), 3780, 3780, 0, 0)
    return header + info + data


if __name__ == "__main__":
    template = pathlib.Path(__file__).with_name("frxReporte.xml")
    text = template.read_text(encoding="utf-8")
    encoded = base64.b64encode(bmp()).decode("ascii")
    text, n = re.subn(r'(<Page Name="Page1"[^>]*?Background=")[^"]*(")', lambda m: m.group(1) + encoded + m.group(2), text)
    assert n == 1, "Page1 has no Background attribute"
    template.write_text(text, encoding="utf-8")
