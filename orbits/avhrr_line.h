#pragma once
// CAVHRRLine: one scan line of AVHRR samples as the image readers and calibrations take it,
// whatever carried it (an HRPT or CHRPT minor frame, a Metop AHRPT AVHRR packet). Every
// operation of the interface answers 0 or false; the carriers implement them.
//
// The line operations step a position from first + 0.5 by step (negated with reverse) and
// read sample int(position) each time; a position outside the line reads 0. A value has the
// offset taken off (never below 0) and is divided by a divisor of 2 or more.
#include <cstdint>

namespace halvarn {

struct CChannelStatistics;

class CAVHRRLine {
public:
    virtual ~CAVHRRLine() = default;

    virtual int GetChannelCount() const { return 0; }
    virtual int GetSamplesPerChannel() const { return 0; }
    // Raw samples of one channel.
    virtual bool GetChannelValues(uint16_t* out, double first, double step, int count, int channel, bool reverse) {
        (void)out, (void)first, (void)step, (void)count, (void)channel, (void)reverse;
        return false;
    }
    // Pixels of three channels, each four bytes: third channel, second, first, 255; every
    // value limited to 255.
    virtual bool GetRGB(uint32_t* out, double first, double step, int count, const int channels[3],
                        const int offsets[3], const int divisors[3], bool reverse) {
        (void)out, (void)first, (void)step, (void)count, (void)channels, (void)offsets, (void)divisors, (void)reverse;
        return false;
    }
    // One byte per pixel, values of 255 or more as 255.
    virtual bool GetChannelBytes(uint8_t* out, double first, double step, int count, int channel, int offset,
                                 int divisor, bool reverse) {
        (void)out, (void)first, (void)step, (void)count, (void)channel, (void)offset, (void)divisor, (void)reverse;
        return false;
    }
    // One value from the carrier's sample data (as GetSampleData gives it).
    virtual int GetSample(const uint8_t* samples, int sample, int channel, int offset, int divisor) const {
        (void)samples, (void)sample, (void)channel, (void)offset, (void)divisor;
        return 0;
    }
    // One value after a bounds check of sample and channel; false outside.
    virtual bool GetSampleChecked(int sample, int channel, int offset, int divisor, int* value) {
        (void)sample, (void)channel, (void)offset, (void)divisor, (void)value;
        return false;
    }

    static int Scale(int raw, int offset, int divisor) {
        int v = raw - offset;
        if (v < 0) v = 0;
        return divisor >= 2 ? v / divisor : v;
    }
};

// The line operations over a carrier that reads one raw sample without a virtual call:
// Carrier::SampleData() (null when the line has no samples) and
// Carrier::RawSample(data, sample, channel) (0 outside the line).
template <class Carrier>
class TAVHRRLineOperations : public CAVHRRLine {
public:
    bool GetChannelValues(uint16_t* out, double first, double step, int count, int channel, bool reverse) override {
        const uint8_t* data = Ready(out, channel);
        if (!data) return false;
        Step(first, step, count, reverse, [&](int i, int s) { out[i] = uint16_t(Self().RawSample(data, s, channel)); });
        return true;
    }
    bool GetRGB(uint32_t* out, double first, double step, int count, const int channels[3], const int offsets[3],
                const int divisors[3], bool reverse) override {
        if (!channels || !offsets || !divisors) return false;
        const uint8_t* data = Ready(out, channels[0]);
        if (!data || !ValidChannel(channels[1]) || !ValidChannel(channels[2])) return false;
        Step(first, step, count, reverse, [&](int i, int s) {
            uint32_t pixel = 0xFF000000u;
            for (int k = 0; k < 3; ++k) {
                const int v = Scale(Self().RawSample(data, s, channels[k]), offsets[k], divisors[k]);
                pixel |= uint32_t(v > 255 ? 255 : v) << (8 * (2 - k));
            }
            out[i] = pixel;
        });
        return true;
    }
    bool GetChannelBytes(uint8_t* out, double first, double step, int count, int channel, int offset, int divisor,
                         bool reverse) override {
        const uint8_t* data = Ready(out, channel);
        if (!data) return false;
        Step(first, step, count, reverse, [&](int i, int s) {
            const int v = Scale(Self().RawSample(data, s, channel), offset, divisor);
            out[i] = uint8_t(v > 255 ? 255 : v);
        });
        return true;
    }
    int GetSample(const uint8_t* samples, int sample, int channel, int offset, int divisor) const override {
        if (!samples) return 0;
        return Scale(Self().RawSample(samples, sample, channel), offset, divisor);
    }
    bool GetSampleChecked(int sample, int channel, int offset, int divisor, int* value) override {
        const uint8_t* data = Self().SampleData();
        if (!data || !value || !ValidChannel(channel) || sample < 0 || sample >= Self().GetSamplesPerChannel())
            return false;
        *value = Scale(Self().RawSample(data, sample, channel), offset, divisor);
        return true;
    }

protected:
    bool ValidChannel(int channel) const { return channel >= 0 && channel < Self().GetChannelCount(); }

private:
    const Carrier& Self() const { return static_cast<const Carrier&>(*this); }
    const uint8_t* Ready(const void* out, int channel) const {
        return out && ValidChannel(channel) ? Self().SampleData() : nullptr;
    }
    template <typename Put>
    void Step(double first, double step, int count, bool reverse, Put put) const {
        const double delta = reverse ? -step : step;
        double p = first + 0.5;
        const int samples = Self().GetSamplesPerChannel();
        for (int i = 0; i < count; ++i, p += delta) {
            // Compared as doubles first: a position far outside never becomes an int.
            if (p > -1 && p < samples) put(i, int(p));
            else put(i, -1);
        }
    }
};

}  // namespace halvarn
