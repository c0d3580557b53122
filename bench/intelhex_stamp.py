#!/usr/bin/python3
"""The serial number stamped with the intelhex library, as a user would do it
without snstamp: load the image, set data bytes 4 to 7, write it back."""
import sys

from intelhex import IntelHex

source, serial, target = sys.argv[1], int(sys.argv[2], 16), sys.argv[3]
image = IntelHex(source)
for i in range(4):
    image[4 + i] = (serial >> (24 - 8 * i)) & 0xFF
with open(target, "w", newline="\r\n") as out:
    image.write_hex_file(out, byte_count=16)
