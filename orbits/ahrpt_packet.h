#pragma once
// Source packets of the Metop AHRPT downlink, one application process identifier (APID) per
// instrument stream. CAHRPTCPPDU is the bare packet (6-byte primary header, 2-byte packet
// error control word at the end) with the mission's error control; CAHRPTPacket adds the
// secondary header (a level-1 day-segmented time code), the instrument layout and the
// scan-line timing; one class per instrument stream fixes its sizes and nominal period.
//
// Data field: time code (8 bytes), ancillary data (the on-board time first), instrument
// ("source") data. Without headers the buffer holds the data field alone.
#include <cstddef>
#include <cstdint>

#include "orbits/avhrr_line.h"
#include "orbits/scan_line_timing.h"
#include "transport/source_packet.h"

namespace halvarn {

class CCCSDSLevel1TimeCode;
class CSBT;

// CRC-16, polynomial 0x1021, initial value 0xFFFF, neither reflected nor inverted.
class CAHRPTCPPDUCRC : public CCRC16CCITT {};

class CAHRPTCPPDU : public CCPPDU {
public:
    CAHRPTCPPDU(uint64_t maxDataField) : CCPPDU(6, maxDataField, 2) {}
    CAHRPTCPPDU(uint64_t maxDataField, const void* bytes, uint64_t length, bool final)
        : CCPPDU(6, maxDataField, 2, bytes, length, final) {}
    ~CAHRPTCPPDU() override;

    // The value for the packet's APID over every byte but the last two (0 when no check
    // applies or the APID or the whole packet cannot be read). Missing objects are made for
    // the call.
    uint16_t ComputeErrorControl(const CAHRPTCPPDUCRC* crc, const CVPC* vpc);
    // True when the APID has no check (GOME-2 is never checked) or the last two bytes,
    // big-endian, hold the computed value; false when the packet cannot be read.
    bool CheckErrorControl(const CAHRPTCPPDUCRC* crc, const CVPC* vpc);

    enum ErrorControl { kNoErrorControl, kVPC, kCRC };
    static ErrorControl ErrorControlOf(int apid);

private:
    bool ErrorControlBytes(const uint8_t** data, uint64_t* length);
};

// Sizes and timing of one instrument stream.
struct TAHRPTPacketLayout {
    uint64_t ancillarySize;
    uint64_t dataSize;
    TScanPeriod period;  // numerator 0: the stream has no nominal period
};

class CAHRPTPacket : public CAHRPTCPPDU {
public:
    // Primary header, time code and trailer around the ancillary and instrument data.
    static constexpr uint64_t kOverhead = 6 + 8 + 2;

    CAHRPTPacket(const TAHRPTPacketLayout& layout, bool headers);
    CAHRPTPacket(const TAHRPTPacketLayout& layout, bool headers, const void* bytes, uint64_t length, bool final);
    ~CAHRPTPacket() override;

    bool ReadFile(int handle) override;
    bool ReadSource(CByteSource* source) override;
    bool IsComplete() const override;

    bool GetVersion(uint8_t* version) const override;
    bool SetVersion(uint8_t version) override;
    bool GetType(uint8_t* type) const override;
    bool SetType(uint8_t type) override;
    bool GetSecondaryHeaderFlag(bool* flag) const override;
    bool SetSecondaryHeaderFlag(bool flag) override;
    bool GetAPID(uint16_t* apid) const override;
    bool SetAPID(uint16_t apid) override;
    bool GetSequenceFlags(uint8_t* flags) const override;
    bool SetSequenceFlags(uint8_t flags) override;
    bool GetSequenceCounter(uint16_t* counter) const override;
    bool SetSequenceCounter(uint16_t counter) override;
    bool GetDataLength(uint16_t* length) const override;
    bool SetDataLength(uint16_t length) override;
    bool GetDataField(uint8_t** field, uint64_t* size, bool includeTrailer) override;
    bool GetDataFieldSize(uint64_t* size, bool includeTrailer) const override;
    uint64_t GetMaxDataFieldSize(bool includeTrailer) const override;
    bool ReadErrorControl(void* value, uint64_t size) const override;
    bool WriteErrorControl(uint64_t value, uint64_t size) override;

    // The first 8 bytes of the data field.
    virtual bool GetTimeCode(CCCSDSLevel1TimeCode* code) const;
    // The 6 bytes after the time code.
    virtual bool GetOnboardTime(CSBT* time) const;
    virtual bool GetAncillaryData(const uint8_t** data, uint64_t* size) const;
    // From behind the ancillary data to the end of the data field; false when nothing is left.
    virtual bool GetSourceData(const uint8_t** data, uint64_t* size) const;
    // -1: no limit.
    virtual int GetMaxLines() const { return -1; }

    // Milliseconds from the reference to this packet; 0 when either time code is missing,
    // kNoInterval when more than a day apart.
    double GetInterval(const CCCSDSLevel1TimeCode& reference) const;
    double GetInterval(const CAHRPTPacket& reference) const;
    // The nearest scan line counted from the reference, -1 for none.
    int GetLineFromTime(const CCCSDSLevel1TimeCode& reference) const;
    int GetLineFromTime(const CAHRPTPacket& reference) const;
    int GetLinesSince(const CCCSDSLevel1TimeCode& reference) const;
    int GetLinesSince(const CAHRPTPacket& reference) const;
    // True unless the interval lies within 5 ms of the period.
    bool IsIntervalIrregular(const CCCSDSLevel1TimeCode& reference) const;
    bool IsIntervalIrregular(const CAHRPTPacket& reference) const;

    bool HasHeaders() const { return headers_; }
    uint64_t GetAncillarySize() const { return layout_.ancillarySize; }
    uint64_t GetInstrumentDataSize() const { return layout_.dataSize; }
    double GetPeriod() const { return layout_.period.Milliseconds(); }

    static constexpr double kNoInterval = 1.7976931348623157e308;

protected:
    // The data field (whole buffer without headers), as held.
    bool Field(const uint8_t** data, uint64_t* size) const;

private:
    const TAHRPTPacketLayout& layout_;
    bool headers_;
};

#define HALVARN_AHRPT_PACKET_CLASS(Name)                                                   \
    class Name : public CAHRPTPacket {                                                     \
    public:                                                                                \
        explicit Name(bool headers = true);                                                \
        Name(bool headers, const void* bytes, uint64_t length, bool final);                \
        ~Name() override;                                                                  \
    };
HALVARN_AHRPT_PACKET_CLASS(CAHRPTSatellitePacket)
HALVARN_AHRPT_PACKET_CLASS(CAHRPTGRASNavigationRealTimePacket)
HALVARN_AHRPT_PACKET_CLASS(CAHRPTGRASNavigationReducedPacket)
HALVARN_AHRPT_PACKET_CLASS(CAHRPTMHSPacket)
HALVARN_AHRPT_PACKET_CLASS(CAHRPTADCSPacket)
HALVARN_AHRPT_PACKET_CLASS(CAHRPTSEMPacket)
HALVARN_AHRPT_PACKET_CLASS(CAHRPTHIRS4Packet)
HALVARN_AHRPT_PACKET_CLASS(CAHRPTAMSUA1Packet)
HALVARN_AHRPT_PACKET_CLASS(CAHRPTAMSUA2Packet)
HALVARN_AHRPT_PACKET_CLASS(CAHRPTIASISpectrumPacket)
HALVARN_AHRPT_PACKET_CLASS(CAHRPTIASIImagePacket)
HALVARN_AHRPT_PACKET_CLASS(CAHRPTIASISpectrumVerificationPacket)
HALVARN_AHRPT_PACKET_CLASS(CAHRPTIASIAuxiliaryPacket)
HALVARN_AHRPT_PACKET_CLASS(CAHRPTASCATNominalEchoPacket)
HALVARN_AHRPT_PACKET_CLASS(CAHRPTASCATNominalNoisePacket)
HALVARN_AHRPT_PACKET_CLASS(CAHRPTASCATRawPacket)
HALVARN_AHRPT_PACKET_CLASS(CAHRPTGOME2Packet)
HALVARN_AHRPT_PACKET_CLASS(CAHRPTGRASMeasurementPacket)
#undef HALVARN_AHRPT_PACKET_CLASS

// One AVHRR scan line at full resolution: 5 channels of 2048 samples, the instrument data a
// stream of 10-bit words, most significant bit first; sample s of channel c is word
// 55 + 5s + c. The line operations read the words from the start of the source data.
class CAHRPTAVHRRHRPacket : public CAHRPTPacket, public TAVHRRLineOperations<CAHRPTAVHRRHRPacket> {
public:
    static constexpr int kMaxLines = 5440;
    static constexpr int kFirstSampleWord = 55;

    explicit CAHRPTAVHRRHRPacket(bool headers = true);
    CAHRPTAVHRRHRPacket(bool headers, const void* bytes, uint64_t length, bool final);
    ~CAHRPTAVHRRHRPacket() override;

    int GetMaxLines() const override { return kMaxLines; }
    int GetChannelCount() const override { return 5; }
    int GetSamplesPerChannel() const override { return 2048; }
    // Counts all 2048 samples of up to five channels into the first count entries.
    bool AddChannelStatistics(CChannelStatistics* statistics, int count) const;

    // The source data when it holds every sample word, else null.
    const uint8_t* SampleData() const;
    int RawSample(const uint8_t* data, int sample, int channel) const;
};

class CAHRPTAdminPacket;

// Words of a 10-bit word stream (most significant bit first) of size bytes; -1 when the
// stream does not hold the word. The Plus variants read words 10295 + n and 10305 + n.
int ReadTenBitWord(const uint8_t* data, uint64_t size, int n);
int ReadTenBitWordPlus10295(const uint8_t* data, uint64_t size, int n);
int ReadTenBitWordPlus10305(const uint8_t* data, uint64_t size, int n);

// A new empty packet of the class of an APID, with or without headers; null for an APID not
// in the table (or when memory runs out).
CAHRPTPacket* CreateAHRPTPacket(int apid, bool headers);
// The same holding a copy of the bytes (final).
CAHRPTPacket* CreateAHRPTPacketFromBytes(int apid, const void* bytes, uint64_t length, bool headers);

}  // namespace halvarn
