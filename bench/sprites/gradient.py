# Writes the sprites' 32 x 32 texture as a 24-bit BMP: the colour LOVE's
# program maps each pixel to (red x/32, green y/32, blue 0.5, opaque), each
# channel rounded to 8 bits as LOVE stores it.
import struct
import sys

rows = b""
for y in reversed(range(32)):  # BMP rows run bottom-up
    for x in range(32):
        r, g, b = (int(c * 255 + 0.5) for c in (x / 32, y / 32, 0.5))
        rows += bytes((b, g, r))
header = b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54)
info = struct.pack("<IiiHHIIiiII", 40, 32, 32, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
with open(sys.argv[1], "wb") as f:
    f.write(header + info + rows)
