#pragma once
// CDMSPFrame: one 20-byte frame of the DMSP scanner's real-time stream. Byte 0 is '+', byte 1
// 0x3E or 0x3F (bit 0 set: the fine samples are thermal). An image frame carries 15 fine
// samples (upper 6 bits of bytes 2 to 16), 3 smooth samples of 8 bits spread as 2-bit pieces
// over the low bits of bytes 2-5, 7-10 and 12-15, and a phase counter in byte 17. The first
// frame of a scan (the line-sync frame) carries the scan's phase, code, direction and angle
// offset.
#include <cstdint>
#include <string>

#include "foundation/data_unit.h"

namespace halvarn {

class CDMSPFrame : public CDataUnit {
public:
    static constexpr int kFrameSize = 20;
    static constexpr int kFineSamples = 15;
    static constexpr int kSmoothSamples = 3;
    enum Kind : int {
        kBlank = 0,
        kSubsync = 1,
        kLinesync = 2,
        kImage = 3,
        kInvalid = 4,
        kUnclassified = 5,
        kUserSearch = 6,
    };

    CDMSPFrame();
    CDMSPFrame(const void* bytes, uint64_t length);
    ~CDMSPFrame() override;

    void Reset() override;

    // At least 20 bytes held, with the frame's two start bytes.
    bool IsValid() const;
    // The kind by the frame's patterns (0 to 4 only).
    int Classify() const;
    // Classifies and keeps the kind; either output may be null.
    void UpdateKind(int* kind, std::string* name);
    bool SetFrame(const void* bytes, uint64_t length);
    int GetKind() const { return m_nKind; }
    static std::string KindName(int kind);

    int GetUserValue() const { return m_nUserValue; }
    void SetUserValue(int value) { m_nUserValue = value; }

    // Bytes 2 to 19 are the fixed pattern of a line-sync frame.
    bool MatchesLinesyncFrame() const;
    // Swaps the bytes of the first nine byte pairs, then copies byte 16 into byte 18.
    bool SwapBytes();
    // With 20 bytes held copies min(length, bytes held); answers the kept kind (4 otherwise).
    int CopyTo(void* buffer, uint64_t length) const;

    // Image-frame fields; false (outputs untouched) when fewer than 20 bytes are held.
    bool GetFineSamples(uint8_t samples[kFineSamples]) const;
    bool GetSmoothSamples(uint8_t samples[kSmoothSamples]) const;
    bool GetPhaseCounter(uint8_t* counter) const;
    // Fine-channel bit of byte 1 (1: thermal); -1 without byte 1.
    int GetFineChannelBit() const;

    // Line-sync fields of a frame's bytes (at least 17 bytes). Direction 0, 1, or -1 for none;
    // the angle offset is in quarter steps of the signed 6-bit field.
    static int LinesyncPhase(const uint8_t* bytes);
    static int LinesyncCode(const uint8_t* bytes);
    static int ScanDirection(const uint8_t* bytes);
    static double AngleOffset(const uint8_t* bytes);
    // The smooth sample spread over the low 2 bits of four bytes, first byte's bits highest.
    static uint8_t SmoothSample(const uint8_t* fourBytes);

private:
    int m_nKind = kUnclassified;
    int m_nUserValue = 0;
};

}  // namespace halvarn
