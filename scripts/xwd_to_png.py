#!/usr/bin/env python3
"""Writes a PNG of a rectangle of an X screen dump in XWD form (the file Xvfb -fbdir keeps).

    scripts/xwd_to_png.py <screen.xwd> <out.png> [x y width height]

Only the standard library: the screen of a 24-bit Xvfb is ZPixmap, 32 bits a pixel, true colour.
Without a rectangle the whole screen is written.
"""
import struct
import sys
import zlib

HEADER_FIELDS = 25


def read_screen(path):
    with open(path, "rb") as handle:
        data = handle.read()
    if len(data) < HEADER_FIELDS * 4:
        raise SystemExit(f"xwd_to_png: {path} is too short for an XWD header")
    fields = struct.unpack(">25I", data[: HEADER_FIELDS * 4])
    header_size, version, pixmap_format = fields[0], fields[1], fields[2]
    width, height = fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
    colormap_entries = fields[19]
    if version != 7 or pixmap_format != 2 or bits_per_pixel != 32:
        raise SystemExit(f"xwd_to_png: {path} is not a 32-bit ZPixmap XWD dump (version {version}, "
                         f"format {pixmap_format}, {bits_per_pixel} bits a pixel)")
    if (red_mask, green_mask, blue_mask) != (0xFF0000, 0x00FF00, 0x0000FF):
        raise SystemExit(f"xwd_to_png: {path} has colour masks this script does not read")
    start = header_size + colormap_entries * 12
    pixels = data[start : start + bytes_per_line * height]
    if len(pixels) < bytes_per_line * height:
        raise SystemExit(f"xwd_to_png: {path} holds less than its {width}x{height} pixels")
    return width, height, bytes_per_line, byte_order, pixels


def rgb_rows(screen, x, y, width, height):
    screen_width, screen_height, stride, byte_order, pixels = screen
    if x < 0 or y < 0 or width <= 0 or height <= 0 or x + width > screen_width or y + height > screen_height:
        raise SystemExit(f"xwd_to_png: {width}x{height}+{x}+{y} is not inside the {screen_width}x{screen_height} screen")
    # LSBFirst (0): blue, green, red, pad; MSBFirst: pad, red, green, blue.
    order = (2, 1, 0) if byte_order == 0 else (1, 2, 3)
    for row in range(y, y + height):
        line = pixels[row * stride + x * 4 : row * stride + (x + width) * 4]
        out = bytearray(width * 3)
        out[0::3] = line[order[0] :: 4]
        out[1::3] = line[order[1] :: 4]
        out[2::3] = line[order[2] :: 4]
        yield bytes(out)


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def write_png(path, width, height, rows):
    raw = bytearray()
    previous = bytes(width * 3)
    for row in rows:
        # Filter "up": a row minus the one above; flat window surfaces then compress to little.
        raw.append(2)
        raw.extend(bytes((a - b) & 0xFF for a, b in zip(row, previous)))
        previous = row
    body = chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    body += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    body += chunk(b"IEND", b"")
    with open(path, "wb") as handle:
        handle.write(b"\x89PNG\r\n\x1a\n" + body)


def main(argv):
    if len(argv) not in (3, 7):
        raise SystemExit("usage: xwd_to_png.py <screen.xwd> <out.png> [x y width height]")
    screen = read_screen(argv[1])
    if len(argv) == 7:
        x, y, width, height = (int(value) for value in argv[3:7])
    else:
        x, y, width, height = 0, 0, screen[0], screen[1]
    write_png(argv[2], width, height, rgb_rows(screen, x, y, width, height))


if __name__ == "__main__":
    main(sys.argv)
