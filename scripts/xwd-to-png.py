#!/usr/bin/env python3
"""xwd-to-png.py - converts an X window dump (xwd, 24/32-bit TrueColor, as
`xwd -root` writes it on an Xvfb screen) to a PNG, with the Python
standard library alone.  Used for the README's picture of a detection run
in GTKWave:

    Xvfb :77 -screen 0 1280x560x24 &
    DISPLAY=:77 gtkwave --script=view.tcl detect.vcd &
    DISPLAY=:77 xwd -root -silent > shot.xwd
    scripts/xwd-to-png.py shot.xwd docs/detection-vcd.png
"""
import struct
import sys
import zlib


def main(src, dst):
    data = open(src, 'rb').read()
    header = struct.unpack('>25I', data[:100])
    header_size, width, height = header[0], header[4], header[5]
    byte_order, bpp, bytes_per_line, ncolors = header[7], header[11], header[12], header[19]
    if bpp not in (24, 32):
        sys.exit('xwd-to-png: only 24/32-bit TrueColor dumps')
    pixels = data[header_size + 12 * ncolors:]
    step = bpp // 8
    rows = []
    for y in range(height):
        line = pixels[y * bytes_per_line:y * bytes_per_line + width * step]
        out = bytearray([0])   # PNG filter: none
        for x in range(0, width * step, step):
            px = line[x:x + step]
            b, g, r = (px[0], px[1], px[2]) if byte_order == 0 else (px[-1], px[-2], px[-3])
            out += bytes((r, g, b))
        rows.append(bytes(out))

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(b''.join(rows), 9)) + chunk(b'IEND', b'')
    open(dst, 'wb').write(png)


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit('usage: xwd-to-png.py IN.xwd OUT.png')
    main(sys.argv[1], sys.argv[2])
