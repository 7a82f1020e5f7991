#pragma once
// Records of an xRIT file's header part that the generic reader keeps as they stand (mission
// record types and the key header): found by type, so they work whichever class reads the
// file. The GK-2A key header (type 7) names the key that enciphered the data field; key
// number 0 means the data field is not enciphered.
#include <cstddef>
#include <cstdint>
#include <string>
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

// The segment identification record of the Meteosat and Electro-L files (type 128).
struct TXRITSegmentIdentification {
    static constexpr uint8_t kType = 128;
    static constexpr uint16_t kLength = 13;
    uint8_t headerType = 0;
    uint16_t recordLength = 0;  // 0: the file has no such record
    uint16_t spacecraftId = 0;
    uint8_t spectralChannelId = 0;
    uint16_t segmentSequenceNumber = 0;
    uint16_t plannedStartSegment = 0;
    uint16_t plannedEndSegment = 0;
    uint8_t dataFieldRepresentation = 0;  // 0 none, 1 JPEG, 2 T4, 3 wavelet
};

// One entry of their image segment line quality record (type 129): a line each, after the
// record's 3-byte prefix.
struct TXRITSegmentLineQuality {
    static constexpr uint8_t kType = 129;
    static constexpr uint16_t kLength = 13;
    int32_t lineNumber = 0;
    uint16_t meanAcquisitionDay = 0;            // CCSDS day segmented time code
    uint32_t meanAcquisitionMilliseconds = 0;   // of the day
    uint8_t validity = 0;
    uint8_t radiometricQuality = 0;
    uint8_t geometricQuality = 0;
};

// The record from its kLength bytes, and back.
TXRITSegmentIdentification DecodeXRITSegmentIdentification(const uint8_t* bytes);
void AppendXRITSegmentIdentification(std::string& out, const TXRITSegmentIdentification& record);
// One line quality entry from its kLength bytes, and back.
TXRITSegmentLineQuality DecodeXRITSegmentLineQuality(const uint8_t* bytes);
void AppendXRITSegmentLineQuality(std::string& out, const TXRITSegmentLineQuality& entry);

// From the kept records: false, with the record zeroed, when the file has none.
bool ReadXRITSegmentIdentification(const CXRITFile& file, TXRITSegmentIdentification* record);
// The entries of the kept line quality record (as many whole entries as its length holds);
// empty without one.
std::vector<TXRITSegmentLineQuality> ReadXRITSegmentLineQuality(const CXRITFile& file);

bool ReadGK2AKeyHeader(const CXRITFile& file, TGK2AKeyHeader* header);
// Sets the key number in the kept record; false without the record.
bool SetGK2AKeyNumber(CXRITFile& file, uint32_t keyNumber);

}  // namespace halvarn
