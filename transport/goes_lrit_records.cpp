#include "transport/goes_lrit_records.h"

#include "transport/xrit_file.h"
#include "transport/xrit_kept_records.h"

namespace halvarn {

namespace {

const uint8_t* FindRecord(const std::vector<uint8_t>& records, uint8_t type, uint16_t minLength) {
    size_t at = 0;
    return FindKeptXRITRecord(records, type, minLength, &at) ? records.data() + at : nullptr;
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
