/*
 * Walks the marker segments from the start of the stream up to the first scan header and collects
 * in one Stream what the sample decoders need. ReadStream checks that a segment lies wholly inside
 * the data before it hands the payload to a reader, so the readers check only against their own
 * length. The scan header ends the walk and is checked against the frame and tables gathered so
 * far, which is why those must come before it. A table sent again under the same number replaces
 * the earlier one.
 */
#include "platform/jpeg/t81_stream.h"

namespace halvarn::t81 {

// Maps a position in coded order to row * 8 + column: the third coefficient, position 2, goes to
// index 8, which is row 1, column 0.
const uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {

constexpr uint8_t kSOF0 = 0xC0, kSOF1 = 0xC1, kSOF3 = 0xC3, kDHT = 0xC4, kDAC = 0xCC;
constexpr uint8_t kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kDQT = 0xDB, kDNL = 0xDC, kDRI = 0xDD, kTEM = 0x01;

bool IsOtherFrameMarker(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != kDHT && m != kDAC; }

JpegResult ReadFrame(const uint8_t* s, size_t n, bool lossless, Stream& st) {
    if (n < 6) return JpegResult::kBadHeader;
    const int components = s[5];
    // The length must match exactly: 9 bytes for one component. This also makes the reads up to
    // s[8] below valid.
    if (components == 0 || n != 6 + 3 * static_cast<size_t>(components)) return JpegResult::kBadHeader;
    if (components != 1) return JpegResult::kUnsupported;
    st.lossless = lossless;
    st.precision = s[0];
    st.height = (s[1] << 8) | s[2];
    st.width = (s[3] << 8) | s[4];
    st.component_id = s[6];
    const int h = s[7] >> 4, v = s[7] & 15;
    st.quant_id = s[8];
    if (lossless ? (st.precision < 2 || st.precision > 16) : (st.precision != 8 && st.precision != 12))
        return JpegResult::kBadHeader;
    // The sampling factors are only range-checked and not kept, since a lone component has nothing
    // to be scaled against.
    if (h < 1 || h > 4 || v < 1 || v > 4 || st.quant_id > 3 || st.width == 0) return JpegResult::kBadHeader;
    if (st.height == 0) return JpegResult::kUnsupported;  // lines given later by DNL
    return JpegResult::kOk;
}

JpegResult ReadQuantTables(const uint8_t* s, size_t n, Stream& st) {
    size_t i = 0;
    while (i < n) {
        const int pq = s[i] >> 4, tq = s[i] & 15;
        // One segment may hold several tables. Each needs 64 bytes after its first byte, or 128
        // with 16-bit entries; i < n keeps the unsigned subtraction from wrapping.
        if (pq > 1 || tq > 3 || n - i - 1 < 64u * (pq + 1)) return JpegResult::kBadHeader;
        ++i;
        for (int k = 0; k < 64; ++k) {
            int v = s[i++];
            if (pq) v = (v << 8) | s[i++];
            // A zero divisor is stored as 1, because a zero multiplier would wipe out its
            // coefficient.
            st.quant[tq][kZigzag[k]] = static_cast<uint16_t>(v == 0 ? 1 : v);
        }
        st.quant_defined[tq] = true;
    }
    return JpegResult::kOk;
}

JpegResult ReadHuffmanTables(const uint8_t* s, size_t n, Stream& st) {
    size_t i = 0;
    while (i < n) {
        if (n - i < 17) return JpegResult::kBadHeader;
        const int tc = s[i] >> 4, th = s[i] & 15;
        if (tc > 1 || th > 3) return JpegResult::kBadHeader;
        const uint8_t* counts = s + i + 1;
        int total = 0;
        for (int k = 0; k < 16; ++k) total += counts[k];
        i += 17;
        // Sixteen counts can add up to 4080, but a table has room for 256 symbols, and the symbols
        // must also lie inside the segment.
        if (total > 256 || n - i < static_cast<size_t>(total)) return JpegResult::kBadHeader;
        HuffmanTable& table = tc == 0 ? st.dc[th] : st.ac[th];
        if (!table.Build(counts, s + i, total)) return JpegResult::kBadHeader;
        i += static_cast<size_t>(total);
    }
    return JpegResult::kOk;
}

JpegResult ReadScan(const uint8_t* s, size_t n, Stream& st) {
    if (n < 1 || s[0] == 0 || n != 4 + 2 * static_cast<size_t>(s[0])) return JpegResult::kBadHeader;
    if (s[0] != 1 || s[1] != st.component_id) return JpegResult::kBadHeader;
    st.dc_table = s[2] >> 4;
    st.ac_table = s[2] & 15;
    const int ss = s[3], se = s[4], al = s[5] & 15;
    // The range test comes first because it guards the array index in the last condition.
    if (st.dc_table > 3 || st.ac_table > 3 || !st.dc[st.dc_table].defined()) return JpegResult::kBadHeader;
    if (st.lossless) {
        if (ss == 0) return JpegResult::kUnsupported;  // only hierarchical mode codes without prediction
        // Keeping the point transform below the precision leaves at least one bit per sample,
        // which DecodeLossless needs for its shift by bits - 1.
        if (ss > 7 || al >= st.precision) return JpegResult::kBadHeader;
        st.predictor = ss;
        st.point_transform = al;
        return JpegResult::kOk;
    }
    // Sequential: the whole spectrum in one scan. Ah/Al carry no meaning here and some
    // encoders leave them undefined, so they are not looked at.
    if (ss != 0 || se != 63) return JpegResult::kBadHeader;
    if (!st.ac[st.ac_table].defined() || !st.quant_defined[st.quant_id]) return JpegResult::kBadHeader;
    return JpegResult::kOk;
}

}  // namespace

JpegResult ReadStream(const uint8_t* d, size_t size, Stream& st) {
    if (size < 2) return JpegResult::kTruncated;
    if (d[0] != 0xFF || d[1] != kSOI) return JpegResult::kBadHeader;
    bool have_frame = false;
    size_t pos = 2;
    for (;;) {
        if (pos >= size) return JpegResult::kTruncated;
        if (d[pos] != 0xFF) return JpegResult::kBadHeader;
        while (pos < size && d[pos] == 0xFF) ++pos;  // fill bytes
        if (pos >= size) return JpegResult::kTruncated;
        const uint8_t marker = d[pos++];
        // This marker has no length field, so the next marker follows directly.
        if (marker == kTEM) continue;
        if (marker == 0x00 || marker == kSOI || marker == kEOI || (marker >= 0xD0 && marker <= 0xD7) || marker == kDNL)
            return JpegResult::kBadHeader;
        if (size - pos < 2) return JpegResult::kTruncated;
        // The length counts its own two bytes: 67 leaves a payload of 65, enough for one 8-bit
        // quantisation table.
        const size_t length = (size_t{d[pos]} << 8) | d[pos + 1];
        if (length < 2) return JpegResult::kBadHeader;
        // Checked before pos moves on, so pos never exceeds size and the subtractions from size
        // cannot wrap.
        if (size - pos < length) return JpegResult::kTruncated;
        const uint8_t* seg = d + pos + 2;
        const size_t n = length - 2;
        pos += length;

        JpegResult r = JpegResult::kOk;
        if (marker == kSOF0 || marker == kSOF1 || marker == kSOF3) {
            if (have_frame) return JpegResult::kBadHeader;
            have_frame = true;
            r = ReadFrame(seg, n, marker == kSOF3, st);
        } else if (IsOtherFrameMarker(marker) || marker == kDAC) {
            return JpegResult::kUnsupported;  // progressive, hierarchical or arithmetic coding
        } else if (marker == kDQT) {
            r = ReadQuantTables(seg, n, st);
        } else if (marker == kDHT) {
            r = ReadHuffmanTables(seg, n, st);
        } else if (marker == kDRI) {
            if (n != 2) return JpegResult::kBadHeader;
            // The last value given before the scan holds; zero means no restart markers.
            st.restart_interval = (seg[0] << 8) | seg[1];
        } else if (marker == kSOS) {
            if (!have_frame) return JpegResult::kBadHeader;
            r = ReadScan(seg, n, st);
            // The entropy-coded data start right after the scan header.
            st.scan_begin = pos;
            return r;
        }
        // Application and comment segments are skipped.
        if (r != JpegResult::kOk) return r;
    }
}

}  // namespace halvarn::t81
