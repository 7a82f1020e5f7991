/*
 * Finds single records in the kept bytes of an xRIT file's header part, decodes their big-endian
 * fields into structs and encodes them back. Kept records lie end to end, and each starts with a
 * type byte and a two-byte length that counts these three bytes too. The readers have the minimum
 * length checked before they decode, because the Decode functions take a bare pointer and check
 * nothing. SetGK2AKeyNumber changes the kept bytes in place, so a later read sees the new number.
 */
#include "transport/xrit_kept_records.h"

#include <new>

#include "transport/xrit_bytes.h"
#include "transport/xrit_file.h"

namespace halvarn {

// Steps from record to record by their lengths: with records of 7 and 13 bytes the starts are 0
// and 7. The offset may be null when only presence matters.
bool FindKeptXRITRecord(const std::vector<uint8_t>& records, uint8_t type, uint16_t minLength, size_t* offset) {
    size_t at = 0;
    while (at + 3 <= records.size()) {
        const uint16_t length = XRITGet16(records.data() + at + 1);
        // A length below 3 cannot cover its own prefix, and 0 would hold the loop on one record
        // for ever. A length past the end would let callers read outside the vector.
        if (length < 3 || at + length > records.size()) return false;
        if (records[at] == type) {
            // A first match that is too short ends the search; a longer record of the same type
            // behind it is not tried.
            if (length < minLength) return false;
            if (offset) *offset = at;
            return true;
        }
        at += length;
    }
    return false;
}

// Type 128 is shared with the segment identification record, whose 13 bytes also pass the minimum
// of 7 here, so the caller must know the mission.
bool ReadXRITImageSegmentation(const CXRITFile& file, TXRITImageSegmentation* record) {
    if (record) *record = {};
    const uint8_t* r = file.FindOtherHeader(TXRITImageSegmentation::kType, TXRITImageSegmentation::kLength);
    if (!r) return false;
    if (record) {
        record->headerType = r[0];
        record->recordLength = XRITGet16(r + 1);
        record->sequenceNumber = r[3];
        record->segmentCount = r[4];
        record->firstLine = XRITGet16(r + 5);
    }
    return true;
}

// Needs 13 readable bytes at b; the last one used is b[12].
TXRITSegmentIdentification DecodeXRITSegmentIdentification(const uint8_t* b) {
    TXRITSegmentIdentification record;
    record.headerType = b[0];
    record.recordLength = XRITGet16(b + 1);
    record.spacecraftId = XRITGet16(b + 3);
    record.spectralChannelId = b[5];
    record.segmentSequenceNumber = XRITGet16(b + 6);
    record.plannedStartSegment = XRITGet16(b + 8);
    record.plannedEndSegment = XRITGet16(b + 10);
    record.dataFieldRepresentation = b[12];
    return record;
}

// Appends 13 bytes in the order the decoder reads them. The record length is written as it stands,
// so the caller must have set it.
void AppendXRITSegmentIdentification(std::string& out, const TXRITSegmentIdentification& record) {
    out += static_cast<char>(record.headerType);
    XRITPut16(out, record.recordLength);
    XRITPut16(out, record.spacecraftId);
    out += static_cast<char>(record.spectralChannelId);
    XRITPut16(out, record.segmentSequenceNumber);
    XRITPut16(out, record.plannedStartSegment);
    XRITPut16(out, record.plannedEndSegment);
    out += static_cast<char>(record.dataFieldRepresentation);
}

TXRITSegmentLineQuality DecodeXRITSegmentLineQuality(const uint8_t* b) {
    TXRITSegmentLineQuality entry;
    // The cast keeps the bit pattern, so FF FF FF FF becomes line -1.
    entry.lineNumber = static_cast<int32_t>(XRITGet32(b));
    entry.meanAcquisitionDay = XRITGet16(b + 4);
    entry.meanAcquisitionMilliseconds = XRITGet32(b + 6);
    entry.validity = b[10];
    entry.radiometricQuality = b[11];
    entry.geometricQuality = b[12];
    return entry;
}

// Appends the entry alone; the record's 3-byte prefix is the caller's to write.
void AppendXRITSegmentLineQuality(std::string& out, const TXRITSegmentLineQuality& entry) {
    XRITPut32(out, static_cast<uint32_t>(entry.lineNumber));
    XRITPut16(out, entry.meanAcquisitionDay);
    XRITPut32(out, entry.meanAcquisitionMilliseconds);
    out += static_cast<char>(entry.validity);
    out += static_cast<char>(entry.radiometricQuality);
    out += static_cast<char>(entry.geometricQuality);
}

bool ReadXRITSegmentIdentification(const CXRITFile& file, TXRITSegmentIdentification* record) {
    if (record) *record = {};
    const uint8_t* r = file.FindOtherHeader(TXRITSegmentIdentification::kType, TXRITSegmentIdentification::kLength);
    if (!r) return false;
    if (record) *record = DecodeXRITSegmentIdentification(r);
    return true;
}

std::vector<TXRITSegmentLineQuality> ReadXRITSegmentLineQuality(const CXRITFile& file) {
    std::vector<TXRITSegmentLineQuality> entries;
    // A minimum of 3 admits a record without entries and keeps the subtraction below from
    // wrapping.
    const uint8_t* r = file.FindOtherHeader(TXRITSegmentLineQuality::kType, 3);
    if (!r) return entries;
    // The record was kept whole: its length says how many entries it holds.
    const size_t count = (XRITGet16(r + 1) - 3u) / TXRITSegmentLineQuality::kLength;
    // A record of 40 bytes has 37 behind its prefix: two entries of 13, with the last 11 bytes
    // ignored. When memory runs out, the entries decoded so far are returned.
    try {
        for (size_t i = 0; i < count; ++i)
            entries.push_back(DecodeXRITSegmentLineQuality(r + 3 + i * TXRITSegmentLineQuality::kLength));
    } catch (const std::bad_alloc&) {
    }
    return entries;
}

// Unlike the readers above, this leaves the header untouched on failure.
bool ReadGK2AKeyHeader(const CXRITFile& file, TGK2AKeyHeader* header) {
    size_t at = 0;
    if (!FindKeptXRITRecord(file.m_otherHeaders, TGK2AKeyHeader::kType, TGK2AKeyHeader::kLength, &at)) return false;
    const uint8_t* r = file.m_otherHeaders.data() + at;
    if (header) header->keyNumber = XRITGet32(r + 3);
    return true;
}

bool SetGK2AKeyNumber(CXRITFile& file, uint32_t keyNumber) {
    size_t at = 0;
    if (!FindKeptXRITRecord(file.m_otherHeaders, TGK2AKeyHeader::kType, TGK2AKeyHeader::kLength, &at)) return false;
    // Highest byte first: 0x01020304 is stored as 1, 2, 3, 4 at offsets 3 to 6 of the record.
    for (int i = 0; i < 4; ++i) file.m_otherHeaders[at + 3 + i] = static_cast<uint8_t>(keyNumber >> (24 - 8 * i));
    return true;
}

}  // namespace halvarn
