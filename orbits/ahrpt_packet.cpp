/*
 * Cuts Metop AHRPT packets into time code, ancillary and instrument data, verifies their error
 * control word and turns the time between two packets into scan-line numbers. A constant layout
 * per stream sizes the packet at construction, then tells the accessors where the instrument data
 * begins and the timing methods which period applies. Field finds the data field for the
 * accessors, and the timing methods build on GetTimeCode. The headers flag, fixed at construction,
 * decides whether an override defers to CCPPDU or treats the whole buffer as data field. Accessors
 * fail until enough bytes are held.
 */
#include "orbits/ahrpt_packet.h"

#include <new>

#include "foundation/image_statistics.h"
#include "orbits/hrpt_frame.h"
#include "orbits/polar_time_codes.h"

namespace halvarn {

namespace {

// The period is a fraction of microseconds, numerator over denominator, so Ms(6400) gives
// 6400000/1.
constexpr TScanPeriod Ms(int64_t ms) { return {ms * 1000, 1}; }

// Ancillary size, instrument data size, nominal period (exact, in microseconds).
constexpr TAHRPTPacketLayout kSatellite{6, 524, Ms(1000)};
constexpr TAHRPTPacketLayout kGRASNavigationRealTime{6, 140, Ms(16000)};
constexpr TAHRPTPacketLayout kGRASNavigationReduced{6, 44, Ms(16000)};
// Handed out through AdminPacketLayout, because the constant itself is visible only inside this
// unnamed namespace.
constexpr TAHRPTPacketLayout kAdmin{6, 8012, Ms(32000)};
// Written as a fraction because 8 s / 3 = 2666.666... ms has no exact decimal form; a rounded
// period would drift as lines are counted over a long interval.
constexpr TAHRPTPacketLayout kMHS{6, 1286, {8000000, 3}};
constexpr TAHRPTPacketLayout kADCS{6, 7440, Ms(8000)};
constexpr TAHRPTPacketLayout kSEM{6, 640, Ms(32000)};
constexpr TAHRPTPacketLayout kHIRS4{6, 2304, Ms(6400)};
constexpr TAHRPTPacketLayout kAMSUA1{6, 2080, Ms(8000)};
constexpr TAHRPTPacketLayout kAMSUA2{6, 1120, Ms(8000)};
// 500000/3 microseconds is 166.666... ms, six lines per second.
constexpr TAHRPTPacketLayout kAVHRRHR{6, 12944, {500000, 3}};
// A zero numerator marks a stream without nominal period: GetLineFromTime then answers -1 and
// IsIntervalIrregular answers true.
constexpr TAHRPTPacketLayout kIASISpectrum{306, 8638, {0, 1}};
constexpr TAHRPTPacketLayout kIASIImage{36, 6150, {0, 1}};
constexpr TAHRPTPacketLayout kIASISpectrumVerification{66, 59318, {0, 1}};
constexpr TAHRPTPacketLayout kIASIAuxiliary{126, 882, {0, 1}};
constexpr TAHRPTPacketLayout kASCATNominalEcho{132, 512, {0, 1}};
constexpr TAHRPTPacketLayout kASCATNominalNoise{132, 512, {0, 1}};
constexpr TAHRPTPacketLayout kASCATRaw{72, 11048, {0, 1}};
constexpr TAHRPTPacketLayout kGOME2{962, 17760, Ms(375)};
constexpr TAHRPTPacketLayout kGRASMeasurement{6, 65530, {0, 1}};

// The largest data field: time code, ancillary and instrument data.
uint64_t MaxDataField(const TAHRPTPacketLayout& layout) { return 8 + layout.ancillarySize + layout.dataSize; }

// Both ends of a range are included, so a single APID is written as a pair of equal numbers.
bool InList(int apid, std::initializer_list<std::pair<int, int>> ranges) {
    for (const auto& [low, high] : ranges)
        if (apid >= low && apid <= high) return true;
    return false;
}

}  // namespace

// --- Error control ------------------------------------------------------------------------------

CAHRPTCPPDU::~CAHRPTCPPDU() = default;

// The VPC list is searched first, and an APID in neither list has no check. APID 384 is listed
// under CRC, so ComputeErrorControl does work out a value for it although CheckErrorControl
// accepts it without comparing.
CAHRPTCPPDU::ErrorControl CAHRPTCPPDU::ErrorControlOf(int apid) {
    if (InList(apid, {{34, 35}, {37, 40}, {64, 70}, {103, 104}, {208, 213}, {216, 221}, {224, 229}, {232, 237},
                      {240, 245}, {248, 253}}))
        return kVPC;
    if (InList(apid, {{130, 130}, {135, 135}, {140, 140}, {145, 145}, {150, 150}, {160, 160}, {180, 180}, {384, 384}}))
        return kCRC;
    return kNoErrorControl;
}

// Yields the bytes the check covers, leaving out the two trailer bytes, which stay readable at
// data[length] and data[length + 1]. The buffer has to begin with the primary header, as the
// length is read directly through CCPPDU and not through the override in CAHRPTPacket.
bool CAHRPTCPPDU::ErrorControlBytes(const uint8_t** data, uint64_t* length) {
    // The packet as its header declares it, all held.
    uint16_t declared = 0;
    if (!GetBuffer() || !CCPPDU::GetDataLength(&declared)) return false;
    // The header field holds the size of the data field, trailer included, minus one. A full AVHRR
    // packet has 8 + 6 + 12944 + 2 = 12960 bytes there and declares 12959, so total is 12966 and
    // the check covers 12964.
    const uint64_t total = 6 + uint64_t(declared) + 1;
    // A declared 0 gives a total of 7, too short for 6 header bytes and a 2-byte trailer. Bytes
    // held beyond the total are tolerated and ignored.
    if (total < 8 || GetBytesHeld() < total) return false;
    *data = GetBuffer();
    *length = total - 2;
    return true;
}

uint16_t CAHRPTCPPDU::ComputeErrorControl(const CAHRPTCPPDUCRC* crc, const CVPC* vpc) {
    uint16_t apid = 0;
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    if (!CCPPDU::GetAPID(&apid) || !ErrorControlBytes(&data, &length)) return 0;
    uint16_t value = 0;
    // The result 0 can also be a genuine check value, so a caller cannot tell from it alone that
    // nothing was computed.
    switch (ErrorControlOf(apid)) {
        case kVPC: {
            const CVPC own;
            if (!(vpc ? vpc : &own)->Compute(data, length, &value)) return 0;
            return value;
        }
        case kCRC: {
            const CAHRPTCPPDUCRC own;
            if (!(crc ? crc : &own)->Compute(data, length, &value)) return 0;
            return value;
        }
        default: return 0;
    }
}

bool CAHRPTCPPDU::CheckErrorControl(const CAHRPTCPPDUCRC* crc, const CVPC* vpc) {
    uint16_t apid = 0;
    if (!CCPPDU::GetAPID(&apid)) return false;
    // Decided before the bytes are looked at, so a packet without a check passes even when it is
    // truncated.
    if (ErrorControlOf(apid) == kNoErrorControl || apid == 384) return true;
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    if (!ErrorControlBytes(&data, &length)) return false;
    const uint16_t stored = uint16_t((data[length] << 8) | data[length + 1]);
    return stored == ComputeErrorControl(crc, vpc);
}

// --- Packet ---------------------------------------------------------------------------------------

CAHRPTPacket::CAHRPTPacket(const TAHRPTPacketLayout& layout, bool headers)
    : CAHRPTCPPDU(MaxDataField(layout)), layout_(layout), headers_(headers) {
    // Takes off the 6 bytes of primary header and 2 bytes of error control that the base class was
    // told to count, since the buffer then holds the data field alone.
    if (!headers) SetDefaultSize(GetDefaultSize() - 8);
}

// layout_ is a reference, so the layout must outlive the packet; the constants above live as long
// as the program.
CAHRPTPacket::CAHRPTPacket(const TAHRPTPacketLayout& layout, bool headers, const void* bytes, uint64_t length,
                           bool final)
    : CAHRPTCPPDU(MaxDataField(layout)), layout_(layout), headers_(headers) {
    if (!headers) SetDefaultSize(GetDefaultSize() - 8);
    Append(bytes, length, final);
}

CAHRPTPacket::~CAHRPTPacket() = default;

bool CAHRPTPacket::ReadFile(int handle) { return headers_ ? CCPPDU::ReadFile(handle) : CDataUnit::ReadFile(handle); }
bool CAHRPTPacket::ReadSource(CByteSource* source) {
    return headers_ ? CCPPDU::ReadSource(source) : CDataUnit::ReadSource(source);
}
// Without a primary header no length field says where the packet ends, so it counts as complete
// once the data is marked final and the position has reached the size.
bool CAHRPTPacket::IsComplete() const {
    return headers_ ? CCPPDU::IsComplete() : IsFinal() && GetPosition() == GetSize();
}

// Without headers every header field answers 0 and cannot be set.
#define HALVARN_HEADER_FIELD(Get, Set, Type)                                \
    bool CAHRPTPacket::Get(Type* value) const {                             \
        if (headers_) return CCPPDU::Get(value);                            \
        if (value) *value = Type{};                                         \
        return false;                                                       \
    }                                                                       \
    bool CAHRPTPacket::Set(Type value) { return headers_ && CCPPDU::Set(value); }
// Each line generates a getter and a setter. Without headers a getter clears its output but still
// returns false, so a caller has to test the result to tell a real 0 from a missing field.
HALVARN_HEADER_FIELD(GetVersion, SetVersion, uint8_t)
HALVARN_HEADER_FIELD(GetType, SetType, uint8_t)
HALVARN_HEADER_FIELD(GetSecondaryHeaderFlag, SetSecondaryHeaderFlag, bool)
HALVARN_HEADER_FIELD(GetAPID, SetAPID, uint16_t)
HALVARN_HEADER_FIELD(GetSequenceFlags, SetSequenceFlags, uint8_t)
HALVARN_HEADER_FIELD(GetSequenceCounter, SetSequenceCounter, uint16_t)
HALVARN_HEADER_FIELD(GetDataLength, SetDataLength, uint16_t)
#undef HALVARN_HEADER_FIELD

bool CAHRPTPacket::GetDataField(uint8_t** field, uint64_t* size, bool includeTrailer) {
    // Without headers includeTrailer makes no difference, as there is no trailer to leave out. The
    // pointer leads into the packet's own buffer, not to a copy.
    if (headers_) return CCPPDU::GetDataField(field, size, includeTrailer);
    if (!field || !size || !GetBuffer() || GetBytesHeld() == 0) return false;
    *field = GetBuffer();
    *size = GetBytesHeld();
    return true;
}

bool CAHRPTPacket::GetDataFieldSize(uint64_t* size, bool includeTrailer) const {
    if (headers_) return CCPPDU::GetDataFieldSize(size, includeTrailer);
    if (!size || !GetBuffer() || GetBytesHeld() == 0) return false;
    *size = GetBytesHeld();
    return true;
}

uint64_t CAHRPTPacket::GetMaxDataFieldSize(bool includeTrailer) const {
    return headers_ ? CCPPDU::GetMaxDataFieldSize(includeTrailer) : GetSize();
}

bool CAHRPTPacket::ReadErrorControl(void* value, uint64_t size) const {
    return headers_ && CCPPDU::ReadErrorControl(value, size);
}

bool CAHRPTPacket::WriteErrorControl(uint64_t value, uint64_t size) {
    return headers_ && CCPPDU::WriteErrorControl(value, size);
}

// The trailer is left out, and the 6 bytes of primary header are skipped when present. The outputs
// are written only on success and are not tested for null, so callers pass their own locals.
bool CAHRPTPacket::Field(const uint8_t** data, uint64_t* size) const {
    uint64_t n = 0;
    if (!GetDataFieldSize(&n, false)) return false;
    *data = GetBuffer() + (headers_ ? 6 : 0);
    *size = n;
    return true;
}

bool CAHRPTPacket::GetTimeCode(CCCSDSLevel1TimeCode* code) const {
    const uint8_t* field = nullptr;
    uint64_t size = 0;
    if (!code || !Field(&field, &size) || size < 8) return false;
    *code = CCCSDSLevel1TimeCode(field, 8);
    return true;
}

bool CAHRPTPacket::GetOnboardTime(CSBT* time) const {
    const uint8_t* field = nullptr;
    uint64_t size = 0;
    // 14 is the 8-byte time code plus the 6 bytes of on-board time.
    if (!time || !Field(&field, &size) || size < 14) return false;
    *time = CSBT(field + 8, 6);
    return true;
}

bool CAHRPTPacket::GetAncillaryData(const uint8_t** data, uint64_t* size) const {
    const uint8_t* field = nullptr;
    uint64_t n = 0;
    // The ancillary data is given out whole or not at all; its size comes from the layout, not
    // from what is held.
    if (!data || !size || !Field(&field, &n) || n < 8 + layout_.ancillarySize) return false;
    *data = field + 8;
    *size = layout_.ancillarySize;
    return true;
}

// The size returned is what is actually held, which may differ from the layout's dataSize, so
// readers must check it before indexing. For AVHRR 14 bytes are skipped, for the IASI spectrum 8 +
// 306 = 314.
bool CAHRPTPacket::GetSourceData(const uint8_t** data, uint64_t* size) const {
    const uint8_t* field = nullptr;
    uint64_t n = 0;
    const uint64_t skip = 8 + layout_.ancillarySize;
    if (!data || !size || !Field(&field, &n) || n <= skip) return false;
    *data = field + skip;
    *size = n - skip;
    return true;
}

// --- Timing ---------------------------------------------------------------------------------------

namespace {

// Signed: negative when the packet precedes the reference on the same day. Any day other than the
// reference's or the one after it gives kNoInterval, including the day before.
double IntervalBetween(const CCCSDSLevel1TimeCode& code, const CCCSDSLevel1TimeCode& reference) {
    if (!code.IsValid() || !reference.IsValid()) return 0;
    // Whole microseconds, so the difference is exact.
    const int64_t us = int64_t(code.GetMilliseconds()) * 1000 + code.GetMicroseconds();
    // Widened before multiplying, because a day has 86400000000 microseconds, beyond 32 bits.
    const int64_t ref = int64_t(reference.GetMilliseconds()) * 1000 + reference.GetMicroseconds();
    if (code.GetDay() == reference.GetDay()) return double(us - ref) / 1000.0;
    // Across midnight one day is added: reference 86399000 ms and packet 1000 ms on the next day
    // give -86398000 + 86400000 = 2000 ms.
    if (code.GetDay() == reference.GetDay() + 1) return double(us - ref + int64_t(86400000) * 1000) / 1000.0;
    return CAHRPTPacket::kNoInterval;
}

}  // namespace

double CAHRPTPacket::GetInterval(const CCCSDSLevel1TimeCode& reference) const {
    CCCSDSLevel1TimeCode code;
    // This 0 looks the same as two equal times; callers that must distinguish them have to test
    // GetTimeCode themselves.
    if (!GetTimeCode(&code)) return 0;
    return IntervalBetween(code, reference);
}

double CAHRPTPacket::GetInterval(const CAHRPTPacket& reference) const {
    CCCSDSLevel1TimeCode code;
    return reference.GetTimeCode(&code) ? GetInterval(code) : 0;
}

int CAHRPTPacket::GetLineFromTime(const CCCSDSLevel1TimeCode& reference) const {
    // Without a period there is nothing to divide the interval by.
    if (layout_.period.numerator <= 0) return -1;
    return ScanLineFromInterval(GetInterval(reference), layout_.period, GetMaxLines());
}

int CAHRPTPacket::GetLineFromTime(const CAHRPTPacket& reference) const {
    CCCSDSLevel1TimeCode code;
    return reference.GetTimeCode(&code) ? GetLineFromTime(code) : -1;
}

int CAHRPTPacket::GetLinesSince(const CCCSDSLevel1TimeCode& reference) const {
    const int line = GetLineFromTime(reference);
    return line > 1 ? line - 1 : 0;
}

int CAHRPTPacket::GetLinesSince(const CAHRPTPacket& reference) const {
    CCCSDSLevel1TimeCode code;
    return reference.GetTimeCode(&code) ? GetLinesSince(code) : 0;
}

bool CAHRPTPacket::IsIntervalIrregular(const CCCSDSLevel1TimeCode& reference) const {
    if (layout_.period.numerator <= 0) return true;
    const double difference = GetInterval(reference) - GetPeriod();
    // Written as a negated range so that a NaN would count as irregular; kNoInterval falls outside
    // it too. For AVHRR an interval of 167 ms is regular, but 333.3 ms, one line skipped, differs
    // by 166.7 ms and is not.
    return !(difference >= -5.0 && difference <= 5.0);
}

bool CAHRPTPacket::IsIntervalIrregular(const CAHRPTPacket& reference) const {
    CCCSDSLevel1TimeCode code;
    return reference.GetTimeCode(&code) ? IsIntervalIrregular(code) : true;
}

// --- Instrument classes ---------------------------------------------------------------------------

#define HALVARN_AHRPT_PACKET_DEFINITION(Name, layout)                                         \
    Name::Name(bool headers) : CAHRPTPacket(layout, headers) {}                              \
    Name::Name(bool headers, const void* bytes, uint64_t length, bool final)                 \
        : CAHRPTPacket(layout, headers, bytes, length, final) {}                             \
    Name::~Name() = default;
// These classes add no behaviour of their own; each one only binds its layout constant to both
// constructors.
HALVARN_AHRPT_PACKET_DEFINITION(CAHRPTSatellitePacket, kSatellite)
HALVARN_AHRPT_PACKET_DEFINITION(CAHRPTGRASNavigationRealTimePacket, kGRASNavigationRealTime)
HALVARN_AHRPT_PACKET_DEFINITION(CAHRPTGRASNavigationReducedPacket, kGRASNavigationReduced)
HALVARN_AHRPT_PACKET_DEFINITION(CAHRPTMHSPacket, kMHS)
HALVARN_AHRPT_PACKET_DEFINITION(CAHRPTADCSPacket, kADCS)
HALVARN_AHRPT_PACKET_DEFINITION(CAHRPTSEMPacket, kSEM)
HALVARN_AHRPT_PACKET_DEFINITION(CAHRPTHIRS4Packet, kHIRS4)
HALVARN_AHRPT_PACKET_DEFINITION(CAHRPTAMSUA1Packet, kAMSUA1)
HALVARN_AHRPT_PACKET_DEFINITION(CAHRPTAMSUA2Packet, kAMSUA2)
HALVARN_AHRPT_PACKET_DEFINITION(CAHRPTIASISpectrumPacket, kIASISpectrum)
HALVARN_AHRPT_PACKET_DEFINITION(CAHRPTIASIImagePacket, kIASIImage)
HALVARN_AHRPT_PACKET_DEFINITION(CAHRPTIASISpectrumVerificationPacket, kIASISpectrumVerification)
HALVARN_AHRPT_PACKET_DEFINITION(CAHRPTIASIAuxiliaryPacket, kIASIAuxiliary)
HALVARN_AHRPT_PACKET_DEFINITION(CAHRPTASCATNominalEchoPacket, kASCATNominalEcho)
HALVARN_AHRPT_PACKET_DEFINITION(CAHRPTASCATNominalNoisePacket, kASCATNominalNoise)
HALVARN_AHRPT_PACKET_DEFINITION(CAHRPTASCATRawPacket, kASCATRaw)
HALVARN_AHRPT_PACKET_DEFINITION(CAHRPTGOME2Packet, kGOME2)
HALVARN_AHRPT_PACKET_DEFINITION(CAHRPTGRASMeasurementPacket, kGRASMeasurement)
#undef HALVARN_AHRPT_PACKET_DEFINITION

const TAHRPTPacketLayout& AdminPacketLayout() { return kAdmin; }

// --- AVHRR ------------------------------------------------------------------------------------------

namespace {
// Bytes that hold every sample word (the last is word 55 + 5 * 2047 + 4).
constexpr uint64_t kSampleBytes = ((55 + 5 * 2048) * 10 + 7) / 8;
}  // namespace

CAHRPTAVHRRHRPacket::CAHRPTAVHRRHRPacket(bool headers) : CAHRPTPacket(kAVHRRHR, headers) {}
CAHRPTAVHRRHRPacket::CAHRPTAVHRRHRPacket(bool headers, const void* bytes, uint64_t length, bool final)
    : CAHRPTPacket(kAVHRRHR, headers, bytes, length, final) {}
CAHRPTAVHRRHRPacket::~CAHRPTAVHRRHRPacket() = default;

// All or nothing: the last sample word, 10294, ends at bit 102950, so at least 12869 bytes are
// needed. RawSample relies on this and checks no length.
const uint8_t* CAHRPTAVHRRHRPacket::SampleData() const {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    return GetSourceData(&data, &size) && size >= kSampleBytes ? data : nullptr;
}

// The data must come from SampleData and not be null. An index out of range gives 0, which a real
// sample may also hold. Sample 2 of channel 3 is word 55 + 10 + 3 = 68.
int CAHRPTAVHRRHRPacket::RawSample(const uint8_t* data, int sample, int channel) const {
    if (sample < 0 || sample >= 2048 || channel < 0 || channel >= 5) return 0;
    return ReadPackedWord(data, uint64_t(kFirstSampleWord + 5 * sample + channel));
}

// The array needs at least min(count, 5) entries. Nothing is reset here, so several lines can be
// gathered into the same statistics; a count of 0 or less adds nothing and still returns true.
bool CAHRPTAVHRRHRPacket::AddChannelStatistics(CChannelStatistics* statistics, int count) const {
    const uint8_t* data = SampleData();
    if (!data || !statistics) return false;
    const int channels = count < 5 ? count : 5;
    for (int c = 0; c < channels; ++c)
        for (int s = 0; s < 2048; ++s) statistics[c].Add(RawSample(data, s, c));
    return true;
}

int ReadTenBitWord(const uint8_t* data, uint64_t size, int n) {
    // The whole word must fit: word 0 needs 10 bits, so one byte is too few and two suffice. In
    // 12944 bytes, 103552 bits, the last word is 10354.
    if (!data || n < 0 || (uint64_t(n) + 1) * 10 > size * 8) return -1;
    return ReadPackedWord(data, uint64_t(n));
}
// Word 10295 = 55 + 5 * 2048 is the first one behind the AVHRR samples. A negative n is refused
// here, since the sum could otherwise land on a valid sample word.
int ReadTenBitWordPlus10295(const uint8_t* data, uint64_t size, int n) {
    return n < 0 ? -1 : ReadTenBitWord(data, size, 10295 + n);
}
// Starts ten words later, so n = 0 here is the same word as n = 10 in the variant above.
int ReadTenBitWordPlus10305(const uint8_t* data, uint64_t size, int n) {
    return n < 0 ? -1 : ReadTenBitWord(data, size, 10305 + n);
}

}  // namespace halvarn
