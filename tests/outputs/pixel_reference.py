#!/usr/bin/python3
# Expected image-output pixel values, worked out with numpy from the bytes alone:
# pixel_reference.py DATA CASES OUT. DATA is a data field; each line of CASES is
# "bits_per_pixel significant_bits output_bits big_endian invert valid_bits"; OUT receives, per
# case, the values (little-endian uint16) of every pixel whose first bit lies below valid_bits.
# Pixels are packed most significant bit first; a little-endian field is read as 16-bit words
# whose two bytes are swapped first. Bits past the end of the field are zero.
import sys
import numpy as np

data_path, cases_path, out_path = sys.argv[1:4]
raw = np.fromfile(data_path, dtype=np.uint8)
out = []
for line in open(cases_path):
    if not line.strip():
        continue
    nb, sig, outbits, big, invert, valid = map(int, line.split())
    field = raw
    if len(field) % 2:
        field = np.append(field, np.uint8(0))
    if not big:
        field = field.reshape(-1, 2)[:, ::-1].reshape(-1)
    bits = np.unpackbits(field)
    count = (valid + nb - 1) // nb
    bits = np.concatenate([bits, np.zeros(count * nb + 32, dtype=np.uint8)])
    weights = (1 << np.arange(nb - 1, -1, -1)).astype(np.uint32)
    pixels = bits[: count * nb].reshape(count, nb).astype(np.uint32) @ weights
    keep = min(outbits, sig)
    mask = (1 << keep) - 1
    values = (pixels >> max(0, sig - outbits)) & mask
    if invert:
        values = (~values) & mask
    out.append(values.astype("<u2"))
np.concatenate(out).tofile(out_path)
