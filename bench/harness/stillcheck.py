"""The floor's bytes against the unit's: one still frame, the same one for both, rendered by
`tessel_floor --source ... --result ...` and by `tessel render` of the same composition, and the
two results compared byte by byte. The floor is only a floor if it gives the unit's bytes (within
1 in a byte, the rounding of float arithmetic done in a different order)."""

import os
import struct
import subprocess
import tempfile
import zlib

from harness import measure
from harness.contenders import ROOT


def pattern_bgra(width, height):
    """B, G, R, A rows without padding: colour ramps, the lower half translucent down to
    transparent so that the alpha paths are compared too."""
    rows = []
    for y in range(height):
        alpha = [255] * width if y < height // 2 else [(x * 3 + y) & 255 for x in range(width)]
        row = bytearray(width * 4)
        row[0::4] = bytes((x * 7) & 255 for x in range(width))
        row[1::4] = bytes([(y * 3) & 255]) * width
        row[2::4] = bytes(((x + y) * 5) & 255 for x in range(width))
        row[3::4] = bytes(alpha)
        rows.append(bytes(row))
    return b"".join(rows)


def pattern_2vuy(width, height):
    """Cb Y0 Cr Y1 rows of video-range values without padding (width even)."""
    rows = []
    pairs = width // 2
    for y in range(height):
        row = bytearray(width * 2)
        row[0::4] = bytes(16 + (x * 6 + y) % 225 for x in range(pairs))
        row[1::4] = bytes(16 + (x * 2 + y * 2) % 220 for x in range(pairs))
        row[2::4] = bytes(16 + (y * 5 + x * 2 // 3) % 225 for x in range(pairs))
        row[3::4] = bytes(16 + (x * 4 + y + 7) % 220 for x in range(pairs))
        rows.append(bytes(row))
    return b"".join(rows)


def write_png(path, bgra, width, height):
    """An 8-bit RGBA PNG of B, G, R, A rows."""
    raw = bytearray()
    stride = width * 4
    for y in range(height):
        row = bytearray(bgra[y * stride:(y + 1) * stride])
        row[0::4], row[2::4] = row[2::4], row[0::4]
        raw += b"\0" + row

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 1)) +
                   chunk(b"IEND", b""))


def write_y4m_422(path, uyvy, width, height):
    """One 4:2:2 video-range Y4M frame holding exactly the '2vuy' bytes."""
    with open(path, "wb") as file:
        file.write(b"YUV4MPEG2 W%d H%d F30:1 Ip A1:1 C422\nFRAME\n" % (width, height))
        file.write(uyvy[1::2])
        file.write(uyvy[0::4])
        file.write(uyvy[2::4])


def compare(first, second):
    """(bytes that differ, the largest difference)."""
    if first == second:
        return 0, 0
    differing = 0
    largest = 0
    for a, b in zip(first, second):
        if a != b:
            differing += 1
            largest = max(largest, abs(a - b))
    return differing, largest


def check(commands, work, width, height, keep_dir=None):
    """Renders the same still frame through the floor and the unit; a line of text saying how
    they compare, and whether they are within 1 in a byte."""
    with tempfile.TemporaryDirectory(prefix="floor-check-") as scratch:
        folder = keep_dir or scratch
        size = "%dx%d" % (width, height)
        source_raw = os.path.join(folder, "%s-%s-source.raw" % (work.key, size))
        floor_result = os.path.join(folder, "%s-%s-floor.bgra" % (work.key, size))
        unit_png = os.path.join(folder, "%s-%s-unit.png" % (work.key, size))
        unit_result = os.path.join(folder, "%s-%s-unit.bgra" % (work.key, size))
        if work.effect == "2vuy":
            source = pattern_2vuy(width, height)
            unit_source = os.path.join(folder, "%s-%s-source.y4m" % (work.key, size))
            write_y4m_422(unit_source, source, width, height)
        else:
            source = pattern_bgra(width, height)
            unit_source = os.path.join(folder, "%s-%s-source.png" % (work.key, size))
            write_png(unit_source, source, width, height)
        with open(source_raw, "wb") as file:
            file.write(source)
        measure.run_measured(commands.floor_command(work, size, 1, ["--source", source_raw, "--result",
                                                                      floor_result]))
        measure.run_measured([commands.tessel, "render", "-q", "-c", os.path.join(ROOT, work.composition),
                              "-i", unit_source, "-o", unit_png], commands.env)
        measure.run_measured([commands.ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i",
                              unit_png, "-f", "rawvideo", "-pix_fmt", "bgra", unit_result])
        with open(floor_result, "rb") as file:
            floor_bytes = file.read()
        with open(unit_result, "rb") as file:
            unit_bytes = file.read()
        if len(floor_bytes) != len(unit_bytes):
            return False, "the floor gave %d bytes, the unit %d" % (len(floor_bytes), len(unit_bytes))
        differing, largest = compare(floor_bytes, unit_bytes)
        passed = largest <= 1
        return passed, "floor against unit, %s %s: %d of %d bytes differ, by at most %d%s" % (
            size, work.title, differing, len(unit_bytes), largest, "" if passed else ": NOT the unit's bytes")

