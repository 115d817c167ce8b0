#!/usr/bin/env python3
"""Rewrite a little-endian baseline TIFF (one directory, uncompressed strips) so
that its first image file directory sits at offset 8, right after the header,
followed by the out-of-line tag values and then the strips.  The pixels, the tags
and their values are unchanged; only the file layout and the offsets that point
into it move.  ImageMagick writes the directory after the pixel data; readers
accept either order.

usage: relayout_tiff.py in.tif out.tif
"""
import struct
import sys

TYPE_SIZE = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8}


def main(src, dst):
    d = open(src, 'rb').read()
    assert d[:4] == b'II*\0', 'not a little-endian TIFF'
    (ifd,) = struct.unpack_from('<I', d, 4)
    (n,) = struct.unpack_from('<H', d, ifd)
    entries = [list(struct.unpack_from('<HHII', d, ifd + 2 + 12 * i)) for i in range(n)]
    (next_ifd,) = struct.unpack_from('<I', d, ifd + 2 + 12 * n)
    assert next_ifd == 0, 'only single-image files are supported'

    def values(e):
        tag, typ, count, value = e
        size = TYPE_SIZE[typ] * count
        if size <= 4:
            return struct.pack('<I', value)[:size]
        return d[value:value + size]

    def ints(e):
        tag, typ, count, value = e
        fmt = {3: 'H', 4: 'I'}[typ]
        return list(struct.unpack('<%d%s' % (count, fmt), values(e)))

    by_tag = {e[0]: e for e in entries}
    offsets, counts = ints(by_tag[273]), ints(by_tag[279])
    strips = [d[o:o + c] for o, c in zip(offsets, counts)]

    out_of_line_start = 8 + 2 + 12 * n + 4
    extra = bytearray()
    placed = {}
    for e in entries:
        if TYPE_SIZE[e[1]] * e[2] > 4 and e[0] != 273:
            placed[e[0]] = out_of_line_start + len(extra)
            extra += values(e)
            if len(extra) % 2:
                extra += b'\0'
    strip_offsets_at = None
    if len(strips) > 1:  # the strip offsets themselves are out of line
        strip_offsets_at = out_of_line_start + len(extra)
        extra += b'\0' * (4 * len(strips))
    pixel_start = out_of_line_start + len(extra)
    new_offsets, o = [], pixel_start
    for s in strips:
        new_offsets.append(o)
        o += len(s)

    out = bytearray(b'II*\0' + struct.pack('<I', 8) + struct.pack('<H', n))
    for e in entries:
        tag, typ, count, value = e
        if tag == 273:
            if len(strips) == 1:
                out += struct.pack('<HHII', tag, 4, 1, new_offsets[0])
            else:
                out += struct.pack('<HHII', tag, 4, count, strip_offsets_at)
        elif tag in placed:
            out += struct.pack('<HHII', tag, typ, count, placed[tag])
        else:
            out += struct.pack('<HHII', tag, typ, count, value)
    out += struct.pack('<I', 0)
    if strip_offsets_at is not None:
        rel = strip_offsets_at - out_of_line_start
        extra[rel:rel + 4 * len(strips)] = struct.pack('<%dI' % len(strips), *new_offsets)
    out += extra
    for s in strips:
        out += s
    open(dst, 'wb').write(out)


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
