#include "transport/xrit_kept_records.h"

#include "transport/xrit_file.h"

namespace halvarn {

bool FindKeptXRITRecord(const std::vector<uint8_t>& records, uint8_t type, uint16_t minLength, size_t* offset) {
    size_t at = 0;
    while (at + 3 <= records.size()) {
        const uint16_t length = static_cast<uint16_t>(records[at + 1] << 8 | records[at + 2]);
        if (length < 3 || at + length > records.size()) return false;
        if (records[at] == type) {
            if (length < minLength) return false;
            if (offset) *offset = at;
            return true;
        }
        at += length;
    }
    return false;
}

bool ReadXRITImageSegmentation(const CXRITFile& file, TXRITImageSegmentation* record) {
    if (record) *record = {};
    const uint8_t* r = file.FindOtherHeader(TXRITImageSegmentation::kType, TXRITImageSegmentation::kLength);
    if (!r) return false;
    if (record) {
        record->headerType = r[0];
        record->recordLength = static_cast<uint16_t>(r[1] << 8 | r[2]);
        record->sequenceNumber = r[3];
        record->segmentCount = r[4];
        record->firstLine = static_cast<uint16_t>(r[5] << 8 | r[6]);
    }
    return true;
}

bool ReadGK2AKeyHeader(const CXRITFile& file, TGK2AKeyHeader* header) {
    size_t at = 0;
    if (!FindKeptXRITRecord(file.m_otherHeaders, TGK2AKeyHeader::kType, TGK2AKeyHeader::kLength, &at)) return false;
    const uint8_t* r = file.m_otherHeaders.data() + at;
    if (header) header->keyNumber = uint32_t{r[3]} << 24 | uint32_t{r[4]} << 16 | uint32_t{r[5]} << 8 | r[6];
    return true;
}

bool SetGK2AKeyNumber(CXRITFile& file, uint32_t keyNumber) {
    size_t at = 0;
    if (!FindKeptXRITRecord(file.m_otherHeaders, TGK2AKeyHeader::kType, TGK2AKeyHeader::kLength, &at)) return false;
    for (int i = 0; i < 4; ++i) file.m_otherHeaders[at + 3 + i] = static_cast<uint8_t>(keyNumber >> (24 - 8 * i));
    return true;
}

}  // namespace halvarn
