/*
 * Reads and patches two GOES header records inside the record bytes an xRIT file object keeps. The
 * readers accept a null header, which makes them a plain test for presence.
 */
#include "transport/goes_lrit_records.h"

#include "transport/xrit_file.h"

namespace halvarn {

bool ReadGOESNOAAHeader(const CXRITFile& file, TGOESNOAAHeader* header) {
    const uint8_t* r = file.FindOtherHeader(TGOESNOAAHeader::kType, TGOESNOAAHeader::kLength);
    if (!r) return false;
    if (header) header->compression = r[13];
    return true;
}

bool ReadGOESRiceHeader(const CXRITFile& file, TGOESRiceHeader* header) {
    const uint8_t* r = file.FindOtherHeader(TGOESRiceHeader::kType, TGOESRiceHeader::kLength);
    if (!r) return false;
    if (header) {
        // The mask is stored high byte first: bytes 0x01 and 0x20 give 0x0120. It is joined by
        // hand so the result does not depend on the machine's byte order.
        header->flags = static_cast<uint16_t>(r[3] << 8 | r[4]);
        header->pixelsPerBlock = r[5];
        header->scanLinesPerPacket = r[6];
    }
    return true;
}

bool SetGOESCompressionCode(CXRITFile& file, uint8_t code) {
    uint8_t* r = file.FindOtherHeader(TGOESNOAAHeader::kType, TGOESNOAAHeader::kLength);
    if (!r) return false;
    r[13] = code;
    return true;
}

}  // namespace halvarn
