#pragma once
// The GOES records of an xRIT file's header part that the transport layer reads: the NOAA
// LRIT header (type 129: agency, product, sub-product, parameter, compression code) and the
// Rice compression header (type 131: options mask, pixels per block, scan lines per packet).
// They are found among the records the generic xRIT reader keeps as they stand, so they work
// whichever class reads the file.
#include <cstdint>

namespace halvarn {

class CXRITFile;

struct TGOESNOAAHeader {
    static constexpr uint8_t kType = 129;
    static constexpr uint16_t kLength = 14;
    uint8_t compression = 0;  // 0 none, 1 Rice, 2-6 picture formats, 10 PKZip
};

struct TGOESRiceHeader {
    static constexpr uint8_t kType = 131;
    static constexpr uint16_t kLength = 7;
    uint16_t flags = 0;  // SZIP options mask
    uint8_t pixelsPerBlock = 0;
    uint8_t scanLinesPerPacket = 0;
};

bool ReadGOESNOAAHeader(const CXRITFile& file, TGOESNOAAHeader* header);
bool ReadGOESRiceHeader(const CXRITFile& file, TGOESRiceHeader* header);
// Sets the NOAA header's compression code in the kept record; false without the record.
bool SetGOESCompressionCode(CXRITFile& file, uint8_t code);

}  // namespace halvarn
