#pragma once
// Mission-style xRIT files for forge streams: GOES LRIT images whose image packets carry
// one Rice-compressed line each (libaec's encoder), GOES text and DCS files, and GK-2A LRIT
// images and texts. Each answers a forge Input whose `bytes` are the file the receiver must
// assemble (headers, then the image lines uncompressed).
#include <cstdint>
#include <string>

#include "forge/stream_forge.h"

namespace halvarn::forge {

// An image of `columns` x `lines` samples of `bits` bits (two bytes big-endian above 8). With
// rice, a NOAA header with compression 1, a Rice header (options 0x31, 16 pixels per block,
// one line per packet) and one compressed line per packet; otherwise cut like any file.
Input GOESImage(uint8_t vcid, uint16_t apid, uint16_t fileCounter, const std::string& name, int columns, int lines,
                int bits, bool rice, int seed);
// A file of type `fileType` (2 text, 130 DCS, ...) with a NOAA header (no compression).
Input GOESFile(uint8_t vcid, uint16_t apid, uint16_t fileCounter, const std::string& name, uint8_t fileType,
               size_t size, int seed);
// A GK-2A LRIT image (uncompressed, annotated like the satellite's files) or other file.
Input GK2AImage(uint8_t vcid, uint16_t apid, uint16_t fileCounter, const std::string& name, int columns, int lines,
                int seed);
Input GK2AFile(uint8_t vcid, uint16_t apid, uint16_t fileCounter, const std::string& name, uint8_t fileType,
               size_t size, int seed);

}  // namespace halvarn::forge
