#pragma once
// CSEVIRIPrologue: the level 1.5 header record of an MSG repeat cycle, read from the data field
// of the cycle's prologue file into one buffer in host byte order. The buffer has the header
// record's layout; its one-byte version field, which the prologue file does not carry, stays 0,
// and so does the IMPF configuration section at its end, which is not read.
//
// The SEVIRI calibration takes the channels' slopes and offsets from it, the MSG navigation
// its image description (the HRV windows).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "transport/structured_file.h"

namespace halvarn {

class CSEVIRIPrologue : public CStructuredFile {
public:
    // Sections of the header record as the prologue file carries them, one after another.
    static constexpr size_t kSatelliteStatusOffset = 1;
    static constexpr size_t kImageDescriptionOffset = 386893;
    static constexpr size_t kImageDescriptionLength = 101;
    static constexpr size_t kRadiometricProcessingOffset = 386994;
    static constexpr size_t kCalibrationOffset = 387066;  // 12 x (slope, offset), 8-byte reals
    static constexpr size_t kGeometricProcessingOffset = 407809;
    // Everything read: from the satellite status to the end of the geometric processing.
    static constexpr size_t kDataLength = 425461;
    static constexpr size_t kRecordLength = 445248;
    static constexpr int kChannels = 12;

    CSEVIRIPrologue() = default;
    ~CSEVIRIPrologue() override;

    // A deep copy; an empty copy when the memory can't be had.
    CStructuredFile& CopyFrom(const CStructuredFile& other) override;
    bool Close() override;
    // Reads the record from the data field starting at offset. The file's real size bounds
    // what is read: a data field shorter than the record's sections is truncated, and fails
    // (GetProblem says why). The file is closed again in every case.
    bool Open(const std::string& path, uint64_t offset) override;
    // The same from bytes in memory (the data field as received).
    bool Read(const uint8_t* data, size_t size);
    void Reset();

    int32_t GetStatus() const { return m_nStatus; }
    bool IsRead() const { return !m_buffer.empty(); }
    const std::vector<uint8_t>& GetBuffer() const { return m_buffer; }
    // Level 1.5 calibration of channel index 0-11 (radiance = offset + slope x count, in
    // mW m-2 sr-1 (cm-1)-1); false before a read and for other indexes.
    bool GetCalibration(int channel, double* slope, double* offset) const;
    // The 101-byte image description record (host byte order); false before a read.
    bool GetImageDescription(uint8_t (&record)[kImageDescriptionLength]) const;
    // Why the last Open or Read failed; empty after a success.
    const std::string& GetProblem() const { return m_strProblem; }

private:
    int32_t m_nStatus = 0;
    std::vector<uint8_t> m_buffer;
    std::string m_strProblem;
};

}  // namespace halvarn
