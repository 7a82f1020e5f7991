#include "platform/jpeg/t81_decoder.h"

#include <algorithm>
#include <cstring>

#include "platform/jpeg/t81_bit_reader.h"
#include "platform/jpeg/t81_idct.h"
#include "platform/jpeg/t81_stream.h"

namespace halvarn {

const char* JpegResultText(JpegResult result) {
    switch (result) {
        case JpegResult::kOk: return "Successful";
        case JpegResult::kBadParameters: return "Invalid image parameters";
        case JpegResult::kBadHeader: return "Invalid JPEG header";
        case JpegResult::kUnsupported: return "Unsupported JPEG process";
        case JpegResult::kSizeMismatch: return "Image size differs from the header";
        case JpegResult::kCorruptData: return "Corrupt data";
        case JpegResult::kTruncated: return "Truncated data";
    }
    return "Unknown";
}

namespace t81 {
namespace {

inline int32_t Extend(uint32_t v, int s) {
    return v < (1u << (s - 1)) ? static_cast<int32_t>(v) - (1 << s) + 1 : static_cast<int32_t>(v);
}

// What reading past the data means: a marker in the middle of an interval is damage, the end
// of the field a truncation.
JpegResult RanOut(const BitReader& in) {
    return in.StoppedAtMarker() ? JpegResult::kCorruptData : JpegResult::kTruncated;
}

// Inconsistent coded data, unless the decoder had already run past the data (then garbage
// bits caused it).
JpegResult Damage(const BitReader& in) { return in.Overrun() ? RanOut(in) : JpegResult::kCorruptData; }

// Checks that an interval used all its data and steps over the restart marker that follows.
JpegResult NextInterval(BitReader& in, int& expected_rst) {
    if (in.Overrun()) return RanOut(in);
    switch (in.AtBoundary()) {
        case BitReader::Boundary::kDataLeft: return JpegResult::kCorruptData;
        case BitReader::Boundary::kFieldEnd: return JpegResult::kTruncated;
        case BitReader::Boundary::kMarker: break;
    }
    if (in.MarkerCode() != 0xD0 + expected_rst) return JpegResult::kCorruptData;
    expected_rst = (expected_rst + 1) & 7;
    in.ResumeAfterMarker();
    return JpegResult::kOk;
}

// After the last interval only the fill bits of the last byte may be left before the next
// marker (normally EOI) or the end of the field.
JpegResult EndOfScan(BitReader& in) {
    if (in.Overrun()) return RanOut(in);
    return in.AtBoundary() == BitReader::Boundary::kDataLeft ? JpegResult::kCorruptData : JpegResult::kOk;
}

JpegResult DecodeSequential(const Stream& st, const uint8_t* data, size_t size, uint16_t* image) {
    const int width = st.width, height = st.height, p = st.precision;
    const int blocks_x = (width + 7) / 8, blocks_y = (height + 7) / 8;
    const HuffmanTable& dc = st.dc[st.dc_table];
    const HuffmanTable& ac = st.ac[st.ac_table];
    double dequant[64];
    MakeDequantisation(st.quant[st.quant_id], dequant);
    // Bounds that no valid stream exceeds: DC difference categories up to P + 3, coefficient
    // magnitudes below 2^(P + 3).
    const int max_category = p + 3;
    const int32_t limit = int32_t{1} << (p + 3);

    BitReader in(data + st.scan_begin, data + size);
    int left = st.restart_interval;
    int expected_rst = 0;
    int32_t pred = 0;
    int32_t coef[64];
    uint16_t block[64];
    for (int by = 0; by < blocks_y; ++by) {
        for (int bx = 0; bx < blocks_x; ++bx) {
            if (st.restart_interval) {
                if (left == 0) {
                    if (JpegResult r = NextInterval(in, expected_rst); r != JpegResult::kOk) return r;
                    left = st.restart_interval;
                    pred = 0;
                }
                --left;
            }
            std::memset(coef, 0, sizeof coef);
            int s = dc.Decode(in);
            if (s < 0 || s > max_category) return Damage(in);
            if (s) pred += Extend(in.Get(s), s);
            if (pred >= limit || pred <= -limit) return Damage(in);
            coef[0] = pred;
            int k = 1;
            unsigned rows = 1, columns = 1;  // where nonzero coefficients lie
            while (k < 64) {
                const int rs = ac.Decode(in);
                if (rs < 0) return Damage(in);
                const int run = rs >> 4;
                s = rs & 15;
                if (s == 0) {
                    if (run != 15) break;  // end of block
                    k += 16;
                    if (k > 64) return Damage(in);
                    continue;
                }
                k += run;
                if (k > 63 || s > max_category) return Damage(in);
                const int at = kZigzag[k++];
                rows |= 1u << (at >> 3);
                columns |= 1u << (at & 7);
                coef[at] = Extend(in.Get(s), s);
            }
            if (in.Overrun()) return RanOut(in);

            const int x0 = bx * 8, y0 = by * 8;
            if (k == 1) {
                // Only the DC term: a flat block (common in space and uniform cloud).
                const uint16_t v = DcOnlySample(pred, dequant, p);
                const int w = std::min(8, width - x0), h = std::min(8, height - y0);
                for (int y = 0; y < h; ++y) std::fill_n(image + static_cast<size_t>(y0 + y) * width + x0, w, v);
            } else {
                const auto transform =
                    rows == 1 ? InverseDctFirstRow : (columns == 1 ? InverseDctFirstColumn : InverseDct);
                if (x0 + 8 <= width && y0 + 8 <= height) {
                    transform(coef, dequant, p, image + static_cast<size_t>(y0) * width + x0, width);
                    continue;
                }
                // Edge block: the encoder's padding is dropped.
                transform(coef, dequant, p, block, 8);
                const int w = std::min(8, width - x0), h = std::min(8, height - y0);
                for (int y = 0; y < h; ++y)
                    std::memcpy(image + static_cast<size_t>(y0 + y) * width + x0, block + y * 8, w * sizeof(uint16_t));
            }
        }
    }
    return EndOfScan(in);
}

JpegResult DecodeLossless(const Stream& st, const uint8_t* data, size_t size, uint16_t* image) {
    const int width = st.width, height = st.height;
    const int pt = st.point_transform;
    const int bits = st.precision - pt;
    const uint32_t limit = uint32_t{1} << bits;  // decoded values lie below this
    // Restart intervals must be whole lines: the prediction starts afresh on the line after each.
    int lines_per_interval = 0;
    if (st.restart_interval) {
        if (st.restart_interval % width != 0) return JpegResult::kUnsupported;
        lines_per_interval = st.restart_interval / width;
    }
    const HuffmanTable& table = st.dc[st.dc_table];

    BitReader in(data + st.scan_begin, data + size);
    int expected_rst = 0;
    bool first_line = true;
    for (int y = 0; y < height; ++y) {
        if (lines_per_interval && y > 0 && y % lines_per_interval == 0) {
            if (JpegResult r = NextInterval(in, expected_rst); r != JpegResult::kOk) return r;
            first_line = true;
        }
        uint16_t* row = image + static_cast<size_t>(y) * width;
        const uint16_t* up = y > 0 ? row - width : row;
        for (int x = 0; x < width; ++x) {
            const int s = table.Decode(in);
            if (s < 0 || s > 16) return Damage(in);
            int32_t diff = 0;
            if (s == 16) {
                diff = 32768;
            } else if (s) {
                diff = Extend(in.Get(s), s);
            }
            int32_t pred;
            if (first_line) {
                pred = x == 0 ? (1 << (bits - 1)) : row[x - 1];
            } else if (x == 0) {
                pred = up[0];
            } else {
                const int32_t ra = row[x - 1], rb = up[x], rc = up[x - 1];
                switch (st.predictor) {
                    case 1: pred = ra; break;
                    case 2: pred = rb; break;
                    case 3: pred = rc; break;
                    case 4: pred = ra + rb - rc; break;
                    case 5: pred = ra + ((rb - rc) >> 1); break;
                    case 6: pred = rb + ((ra - rc) >> 1); break;
                    default: pred = (ra + rb) >> 1; break;
                }
            }
            const uint32_t v = static_cast<uint32_t>(pred + diff) & 0xFFFF;
            // An encoder only ever reproduces its own samples: a value out of range is damage.
            if (v >= limit) return Damage(in);
            row[x] = static_cast<uint16_t>(v);
        }
        if (in.Overrun()) return RanOut(in);
        first_line = false;
    }
    if (JpegResult r = EndOfScan(in); r != JpegResult::kOk) return r;
    if (pt) {
        const size_t count = static_cast<size_t>(width) * height;
        for (size_t i = 0; i < count; ++i) image[i] = static_cast<uint16_t>(image[i] << pt);
    }
    return JpegResult::kOk;
}

}  // namespace
}  // namespace t81

JpegResult DecodeT81(const uint8_t* data, size_t size, int nc, int nl, JpegSamples& image) {
    image = JpegSamples{};
    if (nc <= 0 || nl <= 0 || static_cast<uint64_t>(nc) * static_cast<uint64_t>(nl) > kMaxJpegPixels)
        return JpegResult::kBadParameters;
    if (data == nullptr || size == 0) return JpegResult::kTruncated;
    t81::Stream st;
    if (JpegResult r = t81::ReadStream(data, size, st); r != JpegResult::kOk) return r;
    if (st.width != nc || st.height != nl) return JpegResult::kSizeMismatch;

    // Every sample (lossless) or block (sequential: a DC and an end-of-block code) takes at
    // least one bit per code: refuse an image the data cannot hold before allocating it.
    const uint64_t data_bits = uint64_t{size - st.scan_begin} * 8;
    const uint64_t units = st.lossless ? uint64_t(nc) * uint64_t(nl) : uint64_t((nc + 7) / 8) * uint64_t((nl + 7) / 8) * 2;
    if (units > data_bits) return JpegResult::kTruncated;

    std::vector<uint16_t> samples(static_cast<size_t>(nc) * static_cast<size_t>(nl));
    const JpegResult r = st.lossless ? t81::DecodeLossless(st, data, size, samples.data())
                                     : t81::DecodeSequential(st, data, size, samples.data());
    if (r != JpegResult::kOk) return r;
    image.precision = st.precision;
    image.lossless = st.lossless;
    image.width = nc;
    image.height = nl;
    image.samples = std::move(samples);
    return JpegResult::kOk;
}

}  // namespace halvarn
