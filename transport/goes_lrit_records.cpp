#include "transport/goes_lrit_records.h"

#include "transport/xrit_file.h"

namespace halvarn {

namespace {

// The first kept record of the type that is at least minLength long; null when none.
const uint8_t* FindRecord(const std::vector<uint8_t>& records, uint8_t type, uint16_t minLength) {
    size_t at = 0;
    while (at + 3 <= records.size()) {
        const uint16_t length = static_cast<uint16_t>(records[at + 1] << 8 | records[at + 2]);
        if (length < 3 || at + length > records.size()) return nullptr;
        if (records[at] == type) return length >= minLength ? records.data() + at : nullptr;
        at += length;
    }
    return nullptr;
}

}  // namespace

bool ReadGOESNOAAHeader(const CXRITFile& file, TGOESNOAAHeader* header) {
    const uint8_t* r = FindRecord(file.m_otherHeaders, TGOESNOAAHeader::kType, TGOESNOAAHeader::kLength);
    if (!r) return false;
    if (header) header->compression = r[13];
    return true;
}

bool ReadGOESRiceHeader(const CXRITFile& file, TGOESRiceHeader* header) {
    const uint8_t* r = FindRecord(file.m_otherHeaders, TGOESRiceHeader::kType, TGOESRiceHeader::kLength);
    if (!r) return false;
    if (header) {
        header->flags = static_cast<uint16_t>(r[3] << 8 | r[4]);
        header->pixelsPerBlock = r[5];
        header->scanLinesPerPacket = r[6];
    }
    return true;
}

bool SetGOESCompressionCode(CXRITFile& file, uint8_t code) {
    const uint8_t* r = FindRecord(file.m_otherHeaders, TGOESNOAAHeader::kType, TGOESNOAAHeader::kLength);
    if (!r) return false;
    file.m_otherHeaders[static_cast<size_t>(r - file.m_otherHeaders.data()) + 13] = code;
    return true;
}

}  // namespace halvarn
