/*
 * Builds a complete lossless JPEG stream in memory: header segments, one entropy-coded scan with
 * optional restart markers, and the end marker. Everything is appended to one output vector, which
 * BitWriter holds by reference, so its partial byte has to be flushed before a marker goes in.
 * Prediction runs on the samples after the point transform, and the fixed code table lets each
 * difference category be written as its own number.
 */
#include "platform/jpeg_test_encoder.h"

#include <cstddef>

namespace halvarn::test {
namespace {

class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    void Put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            acc_ = static_cast<uint8_t>((acc_ << 1) | ((value >> i) & 1));
            if (++bits_ == 8) Byte();
        }
    }
    // Pads the last byte with 1-bits.
    void Flush() {
        while (bits_ != 0) Put(1, 1);
    }

private:
    void Byte() {
        out_.push_back(acc_);
        // A zero byte after 0xFF keeps a decoder from reading coded data as a marker.
        if (acc_ == 0xFF) out_.push_back(0x00);
        acc_ = 0;
        bits_ = 0;
    }
    std::vector<uint8_t>& out_;
    uint8_t acc_ = 0;
    int bits_ = 0;
};

void Segment(std::vector<uint8_t>& out, uint8_t marker, const std::vector<uint8_t>& body) {
    const size_t length = body.size() + 2;
    out.insert(out.end(), {0xFF, marker, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    out.insert(out.end(), body.begin(), body.end());
}

}  // namespace

std::vector<uint8_t> EncodeLosslessJpeg(const std::vector<uint16_t>& samples, const LosslessJpegParams& p) {
    const int w = p.width, h = p.height, bits = p.precision - p.point_transform;
    std::vector<uint8_t> out = {0xFF, 0xD8};
    // Counted in samples; the segment has 16 bits for it, so restart_lines * width must not exceed
    // 65535. Zero turns restarts off.
    const int ri = p.restart_lines * w;
    Segment(out, 0xDD, {static_cast<uint8_t>(ri >> 8), static_cast<uint8_t>(ri)});
    Segment(out, 0xC3, {static_cast<uint8_t>(p.precision), static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h),
                        static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w), 1, 1, 0x11, 0});
    // Seventeen codes, all of length 5, for categories 0 to 16 in order, so the canonical code of
    // category s is s itself.
    std::vector<uint8_t> dht = {0x00, 0, 0, 0, 0, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (uint8_t s = 0; s <= 16; ++s) dht.push_back(s);
    Segment(out, 0xC4, dht);
    Segment(out, 0xDA, {1, 1, 0x00, static_cast<uint8_t>(p.predictor), 0, static_cast<uint8_t>(p.point_transform)});

    std::vector<uint16_t> v(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) v[i] = static_cast<uint16_t>(samples[i] >> p.point_transform);
    BitWriter bw(out);
    int rst = 0;
    bool first_line = true;
    for (int y = 0; y < h; ++y) {
        if (p.restart_lines && y > 0 && y % p.restart_lines == 0) {
            bw.Flush();
            out.insert(out.end(), {0xFF, static_cast<uint8_t>(0xD0 + rst)});
            rst = (rst + 1) & 7;
            first_line = true;
        }
        for (int x = 0; x < w; ++x) {
            const int i = y * w + x;
            int pred;
            if (first_line) {
                // With precision 12 and point transform 2, the scan and each restart begin from
                // 512.
                pred = x == 0 ? 1 << (bits - 1) : v[i - 1];
            } else if (x == 0) {
                pred = v[i - w];
            } else {
                const int ra = v[i - 1], rb = v[i - w], rc = v[i - w - 1];
                const int preds[8] = {0, ra, rb, rc, ra + rb - rc, ra + ((rb - rc) >> 1), rb + ((ra - rc) >> 1),
                                      (ra + rb) >> 1};
                pred = preds[p.predictor];
            }
            // Differences are taken modulo 65536: sample 0 against prediction 65535 gives 1, not
            // -65535.
            int diff = (v[i] - pred) & 0xFFFF;
            if (diff >= 32768) diff -= 65536;
            int s = 0;
            if (diff == -32768) {
                s = 16;
            } else {
                for (int a = diff < 0 ? -diff : diff; a; a >>= 1) ++s;
            }
            bw.Put(static_cast<uint32_t>(s), 5);
            // A negative difference is sent as diff - 1 in s bits: -3 has s = 2 and goes out as
            // 00, +3 as 11. Category 16 stands for -32768 alone and has no extra bits.
            if (s > 0 && s < 16) bw.Put(static_cast<uint32_t>(diff < 0 ? diff - 1 : diff) & ((1u << s) - 1), s);
        }
        first_line = false;
    }
    bw.Flush();
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

}  // namespace halvarn::test
