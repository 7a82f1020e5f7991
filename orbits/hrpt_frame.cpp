/*
 * Cuts one received minor frame into sections by a table of word ranges and answers questions
 * about its identification, time, sync and samples. Each kind of frame supplies one table, and the
 * section getters go through GetSection, which refuses packed or too short frames. The
 * identification, time and sample methods build on those getters, so a packed frame must first be
 * unpacked into a second frame of the same word count.
 */
#include "orbits/hrpt_frame.h"

#include <cstring>
#include <vector>

#include "foundation/image_statistics.h"
#include "orbits/polar_time_codes.h"
#include "orbits/scan_line_timing.h"

namespace halvarn {

namespace {

constexpr uint16_t kSyncWords[6] = {0x284, 0x16F, 0x35C, 0x19D, 0x20F, 0x095};
constexpr uint8_t kPackedSync[8] = {0xA1, 0x16, 0xFD, 0x71, 0x9D, 0x83, 0xC9, 0x50};
// Six lines a second: 1000/6 ms.
constexpr TScanPeriod kLinePeriod{500000, 3};

// Offset added to the sample index, by channel: entry 2 is 2, so sample 0 of the third channel is
// read from slot 2, and its last two samples, 2046 and 2047, fall outside the line and read as 0.
constexpr int kCHRPTShifts[10] = {0, 0, 2, 0, -2, 0, -4, 2, -2, -2};

const CHRPTFrameBase::TSection kNone{};

// A section of 1-based words first to last.
CHRPTFrameBase::TSection Words(int first, int last) { return {first, last - first + 1}; }

}  // namespace

// Unpacked, a word takes two bytes, 22180 for HRPT. Packed, the bits are rounded up to bytes and
// one more is added: 110900 bits make 13863 bytes, so 13864.
uint64_t CHRPTFrameBase::DefaultSize(const TLayout& layout, bool packed) {
    return packed ? (uint64_t(layout.words) * 10 + 7) / 8 + 1 : uint64_t(layout.words) * 2;
}

// The layout is kept by reference, so it must outlive the frame; the two tables below are function
// statics and do.
CHRPTFrameBase::CHRPTFrameBase(const TLayout& layout, bool packed)
    : CDataUnit(DefaultSize(layout, packed)),
      layout_(layout),
      packed_(packed),
      words_(layout.words),
      channels_(layout.channels),
      samples_(layout.samples),
      shifts_(layout.shifts) {}

// A size of 0 selects the layout's default. With a smaller one, GetSection refuses the sections
// that end beyond it.
CHRPTFrameBase::CHRPTFrameBase(const TLayout& layout, bool packed, uint64_t size, const void* bytes, uint64_t length,
                               bool final)
    : CDataUnit(size ? size : DefaultSize(layout, packed), bytes, length, final),
      layout_(layout),
      packed_(packed),
      words_(layout.words),
      channels_(layout.channels),
      samples_(layout.samples),
      shifts_(layout.shifts) {}

CHRPTFrameBase::~CHRPTFrameBase() = default;

void CHRPTFrameBase::Reset() {
    CDataUnit::Reset();
    lineValue_ = 0;
    lineNumber_ = 0;
}

// Turns 1-based words into a byte range: words 9 to 12 become bytes 16 up to 24. The pointer
// handed out leads into the frame's own buffer, and either output may be null.
bool CHRPTFrameBase::GetSection(TSection section, const uint8_t** data, uint64_t* size) const {
    if (packed_ || section.count <= 0 || !GetBuffer()) return false;
    const uint64_t begin = uint64_t(section.first - 1) * 2, end = begin + uint64_t(section.count) * 2;
    if (end > GetAllocatedSize()) return false;
    // A frame still filling serves a section once the bytes held reach its end, so the header can
    // be read before the Earth view is in.
    if (!IsComplete() && GetBytesHeld() < end) return false;
    if (data) *data = GetBuffer() + begin;
    if (size) *size = end - begin;
    return true;
}

bool CHRPTFrameBase::GetFrameSync(const uint8_t** data, uint64_t* size) const {
    return GetSection(Words(1, 6), data, size);
}
bool CHRPTFrameBase::GetIdentification(const uint8_t** data, uint64_t* size) const {
    return GetSection(Words(7, 8), data, size);
}
bool CHRPTFrameBase::GetTimeCodeWords(const uint8_t** data, uint64_t* size) const {
    return GetSection(Words(9, 12), data, size);
}
bool CHRPTFrameBase::GetTelemetry(const uint8_t** data, uint64_t* size) const {
    return GetSection(Words(13, 22), data, size);
}
bool CHRPTFrameBase::GetSpaceView(const uint8_t** data, uint64_t* size) const {
    return GetSection(layout_.spaceView, data, size);
}
bool CHRPTFrameBase::GetSpareWords(const uint8_t** data, uint64_t* size) const {
    return GetSection(layout_.spareWords, data, size);
}
bool CHRPTFrameBase::GetEarthView(const uint8_t** data, uint64_t* size) const {
    return GetSection(layout_.earthView, data, size);
}
bool CHRPTFrameBase::GetAuxiliarySync(const uint8_t** data, uint64_t* size) const {
    return GetSection(layout_.auxiliarySync, data, size);
}
bool CHRPTFrameBase::GetBackScan(const uint8_t** data, uint64_t* size) const {
    return GetSection(layout_.backScan, data, size);
}
bool CHRPTFrameBase::GetSyncDelta(const uint8_t** data, uint64_t* size) const {
    return GetSection(layout_.syncDelta, data, size);
}
bool CHRPTFrameBase::GetTIPData(const uint8_t** data, uint64_t* size) const {
    return GetSection(layout_.tipData, data, size);
}
bool CHRPTFrameBase::GetHeader(const uint8_t** data, uint64_t* size) const {
    return GetSection(Words(1, 103), data, size);
}

bool CHRPTFrameBase::GetTimeCode(CHRPTTimeCode* code) const {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    if (!code || !GetTimeCodeWords(&data, &size)) return false;
    *code = CHRPTTimeCode(data, size_t(size));
    return true;
}

int CHRPTFrameBase::IdentificationWord() const {
    const uint8_t* data = nullptr;
    if (!GetIdentification(&data, nullptr)) return -1;
    return data[0] | (data[1] << 8);
}

// 0xFF cannot be mistaken for a kind, as four bits reach 15 at most. A word of 0x188 gives kind 1
// here and minor frame 3 in GetMinorFrameNumber.
int CHRPTFrameBase::GetFrameKind() const {
    const int word = IdentificationWord();
    return word < 0 ? 0xFF : (word >> 3) & 0x0F;
}

int CHRPTFrameBase::GetHeaderFlag() const {
    const int word = IdentificationWord();
    return word < 0 ? -1 : word & 1;
}

int CHRPTFrameBase::GetMinorFrameNumber() const {
    const int word = IdentificationWord();
    return word < 0 ? -1 : (word >> 7) & 3;
}

int CHRPTFrameBase::GetIdentificationBit(int bit) const {
    const int word = IdentificationWord();
    if (word < 0 || bit < 0 || bit > 15) return -1;
    return (word >> bit) & 1;
}

const uint8_t* CHRPTFrameBase::SampleData() const {
    const uint8_t* data = nullptr;
    return GetEarthView(&data, nullptr) ? data : nullptr;
}

// Without a readable Earth view the answer is false, so IsBlank also reports packed frames, and
// frames not yet filled that far, as blank. With 2048 samples the sum must exceed 20480.
bool CHRPTFrameBase::HasSignal() const {
    const uint8_t* data = SampleData();
    if (!data || samples_ <= 0) return false;
    int64_t sum = 0;
    for (int s = 0; s < samples_; ++s) sum += RawSample(data, s, 0);
    return double(sum) / samples_ > 10.0;
}

bool CHRPTFrameBase::HasFrameSync() const {
    const uint8_t* data = GetBuffer();
    if (packed_) {
        // The six sync words are the first 60 bits; the low 4 bits of byte 8 begin word 7.
        if (!data || GetBytesHeld() < 8) return false;
        return std::memcmp(data, kPackedSync, 7) == 0 && (data[7] & 0xF0) == (kPackedSync[7] & 0xF0);
    }
    if (!GetFrameSync(&data, nullptr)) return false;
    for (int i = 0; i < 6; ++i)
        if ((data[2 * i] | (data[2 * i + 1] << 8)) != kSyncWords[i]) return false;
    return true;
}

// The text stands where an ordinary frame has sync words 1 to 3, so a frame that passes here fails
// HasFrameSync.
bool CHRPTFrameBase::IsDundeeFrame() const {
    return !packed_ && GetBuffer() && GetBytesHeld() >= 6 && std::memcmp(GetBuffer(), "Dundee", 6) == 0;
}

bool CHRPTFrameBase::IsQuorumFrame() const {
    return !packed_ && GetBuffer() && GetBytesHeld() >= 6 && std::memcmp(GetBuffer(), "Quorum", 6) == 0;
}

int CHRPTFrameBase::GetLineFromTime(const CHRPTTimeCode& reference) const {
    CHRPTTimeCode code;
    if (!GetTimeCode(&code)) return -1;
    const double interval = code.GetInterval(reference);
    if (interval >= CHRPTTimeCode::kNoInterval) return -1;
    return ScanLineFromInterval(interval, kLinePeriod, kMaxLines);
}

int CHRPTFrameBase::GetLineFromTime(const CHRPTFrameBase& reference) const {
    CHRPTTimeCode code;
    return reference.GetTimeCode(&code) ? GetLineFromTime(code) : -1;
}

// An unreadable time code gives 0 here, where GetLineFromTime gives -1, so 0 alone does not prove
// that the times agree.
int CHRPTFrameBase::GetLinesSince(const CHRPTTimeCode& reference) const {
    CHRPTTimeCode code;
    return GetTimeCode(&code) ? code.GetLinesSince(reference) : 0;
}

int CHRPTFrameBase::GetLinesSince(const CHRPTFrameBase& reference) const {
    CHRPTTimeCode code;
    return reference.GetTimeCode(&code) ? GetLinesSince(code) : 0;
}

bool CHRPTFrameBase::IsIntervalIrregular(const CHRPTTimeCode& reference) const {
    CHRPTTimeCode code;
    return GetTimeCode(&code) ? code.IsIntervalIrregular(reference) : true;
}

bool CHRPTFrameBase::IsIntervalIrregular(const CHRPTFrameBase& reference) const {
    CHRPTTimeCode code;
    return reference.GetTimeCode(&code) ? IsIntervalIrregular(code) : true;
}

// Decodes into a separate buffer first, then resets and fills this frame. Reset also clears the
// line number and value, so set them after unpacking. When a check fails, this frame keeps its
// contents.
bool CHRPTFrameBase::Unpack(const CHRPTFrameBase& packed) {
    if (packed_ || !packed.packed_ || packed.words_ != words_ || !packed.GetBuffer()) return false;
    // Only whole words are taken: 13 held bytes are 104 bits, giving 10 words and dropping 4 bits.
    // The cap at words_ ignores padding bytes at the end.
    const uint64_t available = packed.GetBytesHeld() * 8 / 10;
    const uint64_t words = available < uint64_t(words_) ? available : uint64_t(words_);
    std::vector<uint8_t> out(words * 2);
    const uint8_t* in = packed.GetBuffer();
    for (uint64_t n = 0; n < words; ++n) {
        const int w = ReadPackedWord(in, n);
        out[2 * n] = uint8_t(w & 0xFF);
        out[2 * n + 1] = uint8_t(w >> 8);
    }
    Reset();
    // A full set of words closes the frame even when the packed source was not marked final.
    return Set(out.data(), out.size(), packed.IsFinal() || words == uint64_t(words_));
}

// Keeps the two data bits of each high byte, so 0xFE becomes 0x02. Words added later are not
// covered.
void CHRPTFrameBase::ClearSpareBits() {
    uint8_t* data = GetBuffer();
    if (packed_ || !data) return;
    const uint64_t words = GetBytesHeld() / 2;
    for (uint64_t n = 0; n < words; ++n) data[2 * n + 1] &= 0x03;
}

// The mask drops bits 10 to 15, so the samples need no ClearSpareBits first. Positions that a
// channel shift moves off the line are counted as 0.
bool CHRPTFrameBase::AddChannelStatistics(CChannelStatistics* statistics, int count) const {
    const uint8_t* data = SampleData();
    if (!data || !statistics) return false;
    const int channels = count < channels_ ? count : channels_;
    for (int c = 0; c < channels; ++c)
        for (int s = 0; s < samples_; ++s) statistics[c].Add(RawSample(data, s, c) & 0x3FF);
    return true;
}

namespace {

// The entries are positional and follow TLayout. The Earth view must span samples times channels
// words, since RawSample checks only the sample index: 751 to 10990 is 10240 words, or 2048 times
// 5.
const CHRPTFrameBase::TLayout& HRPTLayout() {
    static const CHRPTFrameBase::TLayout layout{CHRPTFrame::kWords, 5,
                                                2048,               nullptr,
                                                Words(53, 102),     Words(624, 750),
                                                Words(751, 10990),  Words(10991, 11090),
                                                Words(23, 52),      Words(103, 103),
                                                Words(104, 623)};
    return layout;
}

// Here 1601 to 22080 is 20480 words, 2048 times 10. With kNone in last place, GetTIPData returns
// false.
const CHRPTFrameBase::TLayout& CHRPTLayout() {
    static const CHRPTFrameBase::TLayout layout{CCHRPTFrame::kWords, 10,
                                                2048,                kCHRPTShifts,
                                                Words(93, 192),      Words(193, 1600),
                                                Words(1601, 22080),  Words(22081, 22180),
                                                Words(23, 32),       Words(33, 92),
                                                kNone};
    return layout;
}

}  // namespace

CHRPTFrame::CHRPTFrame(bool packed) : CHRPTFrameBase(HRPTLayout(), packed) {}
CHRPTFrame::CHRPTFrame(bool packed, const void* bytes, uint64_t length, bool final)
    : CHRPTFrameBase(HRPTLayout(), packed, 0, bytes, length, final) {}
CHRPTFrame::CHRPTFrame(bool packed, uint64_t size, const void* bytes, uint64_t length, bool final)
    : CHRPTFrameBase(HRPTLayout(), packed, size, bytes, length, final) {}
CHRPTFrame::~CHRPTFrame() = default;

CCHRPTFrame::CCHRPTFrame(bool packed) : CHRPTFrameBase(CHRPTLayout(), packed) {}
CCHRPTFrame::CCHRPTFrame(bool packed, const void* bytes, uint64_t length, bool final)
    : CHRPTFrameBase(CHRPTLayout(), packed, 0, bytes, length, final) {}
CCHRPTFrame::CCHRPTFrame(bool packed, uint64_t size, const void* bytes, uint64_t length, bool final)
    : CHRPTFrameBase(CHRPTLayout(), packed, size, bytes, length, final) {}
CCHRPTFrame::~CCHRPTFrame() = default;

}  // namespace halvarn
