"""Ogg pages as the end-to-end runs damage them: checksums made right again
after bytes were changed, so that the damage reaches the decoder."""
import struct


def crc(data):
    c = 0
    for b in data:
        c ^= b << 24
        for _ in range(8):
            c = ((c << 1) ^ 0x04C11DB7 if c & 0x80000000 else c << 1) & 0xFFFFFFFF
    return c


def repair(data):
    """Every page's checksum made right again, as far as pages can be
    followed from the start."""
    data = bytearray(data)
    at = 0
    while at + 27 <= len(data) and data[at:at + 4] == b"OggS":
        segments = data[at + 26]
        size = 27 + segments + sum(data[at + 27:at + 27 + segments])
        data[at + 22:at + 26] = bytes(4)
        data[at + 22:at + 26] = struct.pack("<I", crc(data[at:at + size]))
        at += size
    return bytes(data)
