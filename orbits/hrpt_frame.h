#pragma once
// One minor frame of a NOAA HRPT downlink (CHRPTFrame, 11090 words) or of the Chinese CHRPT
// downlink (CCHRPTFrame, 22180 words), as received. Unpacked, each 10-bit word takes two
// bytes (low 8 bits, then the upper 2); packed, the words follow each other most significant
// bit first. The sections are read from an unpacked frame only, once it is complete or filled
// to the section's end; a packed frame answers only its frame sync.
#include <cstddef>
#include <cstdint>

#include "foundation/data_unit.h"
#include "orbits/avhrr_line.h"

namespace halvarn {

class CHRPTTimeCode;

class CHRPTFrameBase : public CDataUnit, public TAVHRRLineOperations<CHRPTFrameBase> {
public:
    // Words (1-based) of a section; count 0 when the frame kind has no such section.
    struct TSection {
        int first = 0;
        int count = 0;
    };
    // The scan lines of a pass end here: later records have no line.
    static constexpr int kMaxLines = 5440;

    ~CHRPTFrameBase() override;

    void Reset() override;

    // The sections, each as bytes of the unpacked frame; false on a packed or short frame or
    // for a section this kind does not have.
    virtual bool GetFrameSync(const uint8_t** data, uint64_t* size) const;
    virtual bool GetIdentification(const uint8_t** data, uint64_t* size) const;
    virtual bool GetTimeCodeWords(const uint8_t** data, uint64_t* size) const;
    virtual bool GetTelemetry(const uint8_t** data, uint64_t* size) const;
    virtual bool GetSpaceView(const uint8_t** data, uint64_t* size) const;
    virtual bool GetSpareWords(const uint8_t** data, uint64_t* size) const;
    virtual bool GetEarthView(const uint8_t** data, uint64_t* size) const;
    virtual bool GetAuxiliarySync(const uint8_t** data, uint64_t* size) const;
    virtual bool GetBackScan(const uint8_t** data, uint64_t* size) const;
    virtual bool GetSyncDelta(const uint8_t** data, uint64_t* size) const;
    virtual bool GetTIPData(const uint8_t** data, uint64_t* size) const;
    // Words 1-103 as one section.
    bool GetHeader(const uint8_t** data, uint64_t* size) const;
    bool GetTimeCode(CHRPTTimeCode* code) const;

    // Identification word 7: frame kind (bits 3..6; 0xFF without identification words),
    // header flag (bit 0), minor frame number (bits 7..8), any single bit (-1 without).
    int GetFrameKind() const;
    int GetHeaderFlag() const;
    int GetMinorFrameNumber() const;
    int GetIdentificationBit(int bit) const;

    // The mean of channel 1's raw samples over the line exceeds 10.
    bool HasSignal() const;
    bool IsBlank() const { return !HasSignal(); }
    // The six sync words: 12 bytes unpacked, the first 60 bits packed.
    bool HasFrameSync() const;
    bool IsDundeeFrame() const;
    bool IsQuorumFrame() const;

    int GetLineNumber() const { return lineNumber_; }
    void SetLineNumber(int line) { lineNumber_ = line; }
    int GetLineValue() const { return lineValue_; }
    void SetLineValue(int value) { lineValue_ = value; }

    // The scan line of this frame counted from the reference (six a second, the nearest
    // line); -1 unless the reference is earlier and the line is below 5440.
    int GetLineFromTime(const CHRPTTimeCode& reference) const;
    int GetLineFromTime(const CHRPTFrameBase& reference) const;
    int GetLinesSince(const CHRPTTimeCode& reference) const;
    int GetLinesSince(const CHRPTFrameBase& reference) const;
    bool IsIntervalIrregular(const CHRPTTimeCode& reference) const;
    bool IsIntervalIrregular(const CHRPTFrameBase& reference) const;

    // Fills this unpacked frame from a packed one of the same kind.
    bool Unpack(const CHRPTFrameBase& packed);
    // Clears bits 10..15 of every word filled so far (unpacked frames).
    void ClearSpareBits();
    // Counts each channel's 10-bit samples into the first min(count, channels) entries.
    bool AddChannelStatistics(CChannelStatistics* statistics, int count) const;

    bool IsPacked() const { return packed_; }
    int GetWordCount() const { return words_; }
    int GetChannelCount() const override { return channels_; }
    int GetSamplesPerChannel() const override { return samples_; }

    // For the line operations: the Earth view words, and one raw sample (0 outside).
    const uint8_t* SampleData() const;
    int RawSample(const uint8_t* data, int sample, int channel) const {
        if (sample < 0 || sample >= samples_) return 0;
        if (shifts_) {
            sample += shifts_[channel];
            if (sample < 0 || sample >= samples_) return 0;
        }
        const uint8_t* w = data + 2 * (size_t(sample) * size_t(channels_) + size_t(channel));
        return w[0] | (w[1] << 8);
    }

    // What differs between the two kinds.
    struct TLayout {
        int words;
        int channels;
        int samples;
        const int* shifts;  // per channel, or null
        TSection spaceView, spareWords, earthView, auxiliarySync, backScan, syncDelta, tipData;
    };

protected:
    CHRPTFrameBase(const TLayout& layout, bool packed);
    CHRPTFrameBase(const TLayout& layout, bool packed, uint64_t size, const void* bytes, uint64_t length, bool final);

    bool GetSection(TSection section, const uint8_t** data, uint64_t* size) const;
    const TLayout& Layout() const { return layout_; }

private:
    static uint64_t DefaultSize(const TLayout& layout, bool packed);
    int IdentificationWord() const;

    const TLayout& layout_;
    bool packed_;
    int words_, channels_, samples_;
    const int* shifts_;
    int lineValue_ = 0;
    int lineNumber_ = 0;
};

class CHRPTFrame : public CHRPTFrameBase {
public:
    static constexpr int kWords = 11090;
    explicit CHRPTFrame(bool packed = false);
    CHRPTFrame(bool packed, const void* bytes, uint64_t length, bool final);
    CHRPTFrame(bool packed, uint64_t size, const void* bytes, uint64_t length, bool final);
    ~CHRPTFrame() override;
};

class CCHRPTFrame : public CHRPTFrameBase {
public:
    static constexpr int kWords = 22180;
    explicit CCHRPTFrame(bool packed = false);
    CCHRPTFrame(bool packed, const void* bytes, uint64_t length, bool final);
    CCHRPTFrame(bool packed, uint64_t size, const void* bytes, uint64_t length, bool final);
    ~CCHRPTFrame() override;
};

// Word n (0-based) of a stream of 10-bit words packed most significant bit first. The
// caller makes sure the stream holds it: 10 * (n + 1) bits.
inline int ReadPackedWord(const uint8_t* data, uint64_t n) {
    const uint64_t bit = n * 10;
    const uint8_t* b = data + bit / 8;
    const unsigned shift = unsigned(bit % 8);  // 0, 2, 4 or 6: the word lies within two bytes
    const unsigned pair = (unsigned(b[0]) << 8) | b[1];
    return int((pair >> (6 - shift)) & 0x3FF);
}

}  // namespace halvarn
