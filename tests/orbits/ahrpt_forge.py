#!/usr/bin/python3
"""Forges Metop AHRPT source packets independently of the C++ classes: headers, level-1 time
codes, instrument data, and the packet error control (CRC-16 by crcmod, the VPC by its closed
form: the XOR of the bytes an even and an odd number of places before the end).

usage: ahrpt_forge.py OUTDIR classes    -- one packet per class: classes.bin, classes.txt
       ahrpt_forge.py OUTDIR avhrr N    -- an AVHRR stream of N lines: stream.bin, stream.txt"""
import sys
import numpy as np
import crcmod.predefined

out, what = sys.argv[1], sys.argv[2]
crc16 = crcmod.predefined.mkCrcFun("crc-ccitt-false")
# apid: (ancillary, instrument data)
CLASSES = {1: (6, 524), 2: (6, 140), 3: (6, 44), 6: (6, 8012), 34: (6, 1286), 35: (6, 7440), 37: (6, 640),
           38: (6, 2304), 39: (6, 2080), 40: (6, 1120), 103: (6, 12944), 130: (306, 8638), 141: (36, 6150),
           160: (66, 59318), 180: (126, 882), 211: (132, 512), 214: (132, 512), 240: (72, 11048),
           384: (962, 17760), 448: (6, 65530), 36: (6, 100), 150: (36, 6150)}
VPC = set(range(34, 36)) | set(range(37, 41)) | set(range(64, 71)) | {103, 104} | set(range(208, 214)) | \
    set(range(216, 222)) | set(range(224, 230)) | set(range(232, 238)) | set(range(240, 246)) | set(range(248, 254))
CRC = {130, 135, 140, 145, 150, 160, 180, 384}


def vpc(body):
    b = np.frombuffer(body, np.uint8)
    low = np.bitwise_xor.reduce(b[::-1][0::2]) if len(b) else 0
    high = np.bitwise_xor.reduce(b[::-1][1::2]) if len(b) > 1 else 0
    return int(low) | (int(high) << 8)


def pec(apid, body):
    if apid in VPC:
        return vpc(body)
    if apid in CRC:
        return crc16(body)
    return 0


def packet(apid, counter, day, ms, us, ancillary, data):
    field = day.to_bytes(2, "big") + ms.to_bytes(4, "big") + us.to_bytes(2, "big") + ancillary + data
    length = len(field) + 2 - 1
    header = bytes([0x08 | (apid >> 8), apid & 0xFF, 0xC0 | (counter >> 8), counter & 0xFF, length >> 8, length & 0xFF])
    body = header + field
    return body + pec(apid, body).to_bytes(2, "big"), pec(apid, body)


def pack_words(words):
    words = np.asarray(words, np.int64)
    bits = ((words[:, None] >> np.arange(9, -1, -1)) & 1).astype(np.uint8).ravel()
    return np.packbits(bits).tobytes()


rng = np.random.default_rng(108)
if what == "classes":
    with open(f"{out}/classes.bin", "wb") as f, open(f"{out}/classes.txt", "w") as t:
        for apid, (anc, size) in CLASSES.items():
            ancillary = bytes(rng.integers(0, 256, anc, dtype=np.uint8))
            # the data length field caps a packet at 65542 bytes (GRAS measurements fill it)
            data = bytes(rng.integers(0, 256, min(size, 65536 - 8 - anc - 2), dtype=np.uint8))
            p, value = packet(apid, apid * 3, 7453, 45045123, 456, ancillary, data)
            f.write(p)
            t.write(f"{apid} {len(p)} {value} {anc} {size}\n")
    # one AVHRR line: the words of its instrument data and the samples numpy reads from them
    words = rng.integers(0, 1024, 12944 * 8 // 10, dtype=np.int64)
    data = pack_words(words)
    data += bytes(12944 - len(data))
    p, _ = packet(103, 5, 7453, 1000, 0, bytes(6), data)
    open(f"{out}/avhrr.bin", "wb").write(p)
    samples = words[55:55 + 5 * 2048].reshape(2048, 5)
    samples.T.astype("<u2").tofile(f"{out}/avhrr_samples.bin")  # channel by channel
    words[10295:10295 + 60].astype("<u2").tofile(f"{out}/avhrr_tail.bin")
elif what == "avhrr":
    # N lines from 23:50 on day 7452 across midnight: line 100 lost, line 200 sent twice.
    n = int(sys.argv[3])
    words = rng.integers(0, 1024, 12944 * 8 // 10, dtype=np.int64)
    data = pack_words(words)
    data += bytes(12944 - len(data))
    start_us = (23 * 3600 + 50 * 60) * 1000000
    with open(f"{out}/stream.bin", "wb") as f, open(f"{out}/stream.txt", "w") as t:
        counter = 0
        for line in range(n):
            if line == 100:
                continue
            for repeat in range(2 if line == 200 else 1):
                at = start_us + (line * 500000) // 3  # 6 lines a second, whole microseconds
                day, rest = 7452 + at // 86400000000, at % 86400000000
                p, _ = packet(103, counter & 0x3FFF, day, rest // 1000, rest % 1000, bytes(6), data)
                f.write(p)
                counter += 1
        t.write(f"{n} {start_us}\n")
    words[55:55 + 5 * 2048].reshape(2048, 5).T.astype("<u2").tofile(f"{out}/stream_samples0.bin")
