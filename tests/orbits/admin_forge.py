#!/usr/bin/python3
"""Forges Metop admin message packets (APID 6): an XML message compressed with Python's bz2,
its attitude corrections as xml.etree reads them, a binary-form message, a message that
expands past 1 MiB and a cut one.

usage: admin_forge.py OUTDIR"""
import bz2
import sys
import xml.etree.ElementTree as ET

out = sys.argv[1]
XML = """<?xml version="1.0" encoding="UTF-8"?>
<admin-message>
  <generated>2010-06-01T12:30:45.123Z</generated>
  <navigation>
    <attitude-bias><pitch>0.125</pitch><roll>-0.0625</roll><yaw>1.5e-3</yaw></attitude-bias>
    <yaw-steering-coefficients><pitch-cx>0.25</pitch-cx><roll-cy>-0.5</roll-cy><yaw-cz>0.75</yaw-cz></yaw-steering-coefficients>
  </navigation>
  <processing>
    <instrument version="3" name="IASI"><attitude-bias><pitch>9</pitch><roll>9</roll><yaw>9</yaw></attitude-bias></instrument>
    <instrument version="7" name="AVHRR"><attitude-bias><pitch>0.011</pitch><roll>-0.022</roll><yaw>0.033</yaw></attitude-bias></instrument>
  </processing>
  <count>-1234567890123</count>
</admin-message>
"""


def packet(message, counter=1, data=None):
    data = bytes(27) + message if data is None else data
    field = (7453).to_bytes(2, "big") + (1000).to_bytes(4, "big") + (0).to_bytes(2, "big") + bytes(6) + data
    length = len(field) + 2 - 1
    header = bytes([0x08, 6, 0xC0, counter, length >> 8, length & 0xFF])
    return header + field + b"\x00\x00"


root = ET.fromstring(XML)
nav = root.find("navigation")
bias = nav.find("attitude-bias")
avhrr = [i for i in root.find("processing").findall("instrument") if i.get("name").lower() == "avhrr"][0]
abias = avhrr.find("attitude-bias")
ysc = nav.find("yaw-steering-coefficients")
with open(f"{out}/admin_expected.txt", "w") as f:
    f.write(" ".join(repr(float(abias.find(k).text)) for k in ("pitch", "roll", "yaw")) + "\n")
    f.write(" ".join(repr(float(ysc.find(k).text)) for k in ("pitch-cx", "roll-cy", "yaw-cz")) + "\n")
open(f"{out}/admin_xml.bin", "wb").write(packet(bz2.compress(XML.encode())))
open(f"{out}/admin_xml.txt", "wb").write(XML.encode())
# binary form: values at 23 and 31 of the instrument data, texts at 51, 566, 1081
data = bytearray(1600)
data[23:31] = (0x0102030405060708).to_bytes(8, "big")
data[31:39] = (0xFFEEDDCCBBAA9988).to_bytes(8, "big")
for at, text in ((51, b"first text"), (566, b"second"), (1081, b"x" * 503)):
    data[at:at + len(text)] = text
open(f"{out}/admin_binary.bin", "wb").write(packet(b"", data=bytes(data)))
bomb = bz2.compress(b"<?xml " + b" " * (1048576 - 5))
open(f"{out}/admin_bomb.bin", "wb").write(packet(bomb))
open(f"{out}/admin_fits.bin", "wb").write(packet(bz2.compress(b"<?xml " + b" " * (1048576 - 6))))
good = bz2.compress(XML.encode())
open(f"{out}/admin_cut.bin", "wb").write(packet(good[:len(good) // 2]))
