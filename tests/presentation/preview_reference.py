#!/usr/bin/python3
# The expected preview of a segmented xRIT image, worked out with numpy from the data fields
# alone: reference.py OUT COLUMNS LINES_PER_SEGMENT SEGMENTS NB SIG BYTE_ORDER THERMAL FILE...
# where each FILE is "segment_number:path_of_data_field". Missing segments stay 32.
import sys
import numpy as np

out, columns, lines, segments, nb, sig, order, thermal = sys.argv[1:9]
columns, lines, segments, nb, sig, thermal = map(int, (columns, lines, segments, nb, sig, thermal))
preview = np.full((lines * segments, columns), 32, dtype=np.uint8)
for item in sys.argv[9:]:
    number, path = item.split(":", 1)
    raw = np.fromfile(path, dtype=np.uint8)
    count = columns * lines
    if nb == 1:
        samples = np.unpackbits(raw)[:count].astype(np.uint32) * 255
    elif nb == 8:
        samples = raw[:count].astype(np.uint32)
    else:
        samples = np.frombuffer(raw.tobytes(), dtype=">u2" if order == "1" else "<u2")[:count].astype(np.uint32)
        samples = (samples >> (sig - 8)) & 0xFF
    image = samples.reshape(lines, columns).astype(np.uint8)
    if thermal:
        image = 255 - image
    row = (int(number) - 1) * lines
    preview[row:row + lines] = image
preview.tofile(out)
