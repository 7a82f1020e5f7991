#pragma once
// Records of an xRIT file's header part that the generic reader keeps as they stand (mission
// record types and the key header): found by type, so they work whichever class reads the
// file. The GK-2A key header (type 7) names the key that enciphered the data field; key
// number 0 means the data field is not enciphered.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvarn {

class CXRITFile;

// Offset of the first kept record of the type that is at least minLength long; false when
// there is none (or the records are damaged before it).
bool FindKeptXRITRecord(const std::vector<uint8_t>& records, uint8_t type, uint16_t minLength, size_t* offset);

struct TGK2AKeyHeader {
    static constexpr uint8_t kType = 7;
    static constexpr uint16_t kLength = 7;
    uint32_t keyNumber = 0;
};

// The image segmentation record of the COMS/GK-2A and JMA files (type 128).
struct TXRITImageSegmentation {
    static constexpr uint8_t kType = 128;
    static constexpr uint16_t kLength = 7;
    uint8_t headerType = 0;
    uint16_t recordLength = 0;  // 0: the file has no such record
    uint8_t sequenceNumber = 0;
    uint8_t segmentCount = 0;
    uint16_t firstLine = 0;  // the segment's first line in the whole image, from 1
};

// False, with the record zeroed, when the file has none.
bool ReadXRITImageSegmentation(const CXRITFile& file, TXRITImageSegmentation* record);

bool ReadGK2AKeyHeader(const CXRITFile& file, TGK2AKeyHeader* header);
// Sets the key number in the kept record; false without the record.
bool SetGK2AKeyNumber(CXRITFile& file, uint32_t keyNumber);

}  // namespace halvarn
