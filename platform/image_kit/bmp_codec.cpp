// Windows bitmaps: uncompressed 1, 4, 8, 24 and 32 bits per pixel, bottom-up or top-down.
#include <cstring>

#include "platform/image_kit/image_kit.h"

namespace halvarn::image_kit {

namespace {

// Puts the bytes together low byte first, so neither alignment nor the host's byte order matters.
// The top byte is widened to unsigned first because shifting it as an int could reach the sign
// bit.
uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

// The 54 bytes are the 14-byte file header and the 40-byte info header, so the fixed offsets read
// below are in range.
TPictureInfo ProbeBMP(const uint8_t* data, size_t size) {
    if (size < 54) throw CImageKitError("BMP picture too short");
    const int32_t width = static_cast<int32_t>(U32(data + 18));
    const int32_t rawHeight = static_cast<int32_t>(U32(data + 22));
    // Negated in 64 bits because the lowest int32_t has no positive counterpart in 32.
    const int64_t height = rawHeight < 0 ? -int64_t{rawHeight} : rawHeight;
    CheckDimensions(width, height, "BMP");
    return TPictureInfo{width, static_cast<int>(height), U16(data + 28)};
}

// Header, sizes and colour table are checked against the data before the bitmap is created. 1-bit
// and 4-bit pixels are widened to one index per byte; the other depths are copied row by row.
void DecodeBMP(const uint8_t* data, size_t size, CDibBitmap& bitmap) {
    if (size < 54) throw CImageKitError("BMP picture too short");
    const uint32_t pixelOffset = U32(data + 10);
    const uint32_t headerSize = U32(data + 14);
    // The sum is formed in 64 bits so that a huge header size cannot wrap round and pass.
    if (headerSize < 40 || 14 + uint64_t{headerSize} > size) throw CImageKitError("BMP header not supported");
    const int32_t width = static_cast<int32_t>(U32(data + 18));
    const int32_t rawHeight = static_cast<int32_t>(U32(data + 22));
    const uint16_t bits = U16(data + 28);
    const uint32_t compression = U32(data + 30);
    uint32_t colours = U32(data + 46);
    const bool topDown = rawHeight < 0;
    const int64_t height = topDown ? -int64_t{rawHeight} : rawHeight;
    CheckDimensions(width, height, "BMP");
    if (compression != 0 && !(compression == 3 && bits == 32))
        throw CImageKitError("BMP compression not supported");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        throw CImageKitError("BMP depth not supported");
    // Rows are padded to 4 bytes: 5 pixels at 24 bits take 15 bytes, and (120 + 31) / 32 * 4 gives
    // 16.
    const int64_t stride = ((int64_t{width} * bits + 31) / 32) * 4;
    // The offset is compared first so that size - pixelOffset cannot go below zero and wrap.
    if (pixelOffset > size || uint64_t(stride) * uint64_t(height) > size - pixelOffset)
        throw CImageKitError("BMP picture truncated");
    const bool indexed = bits <= 8;
    // A count of zero stands for the full table, 16 entries at 4 bits. A count too large for the
    // depth is treated likewise, which also keeps the copy loop within 256 entries.
    if (indexed && (colours == 0 || colours > (1u << bits))) colours = 1u << bits;
    const uint8_t* table = data + 14 + headerSize;
    if (indexed && (table + uint64_t{colours} * 4 > data + size)) throw CImageKitError("BMP colour table truncated");
    if (!bitmap.Create(width, static_cast<int32_t>(height), indexed ? 8 : bits))
        throw CImageKitError("Out of memory for BMP picture");
    if (indexed) {
        auto& out = bitmap.ColourTable();
        // All 256 entries exist whatever the file supplies, so an index beyond the file's table
        // shows as black.
        out.assign(256, TRgbQuad{});
        for (uint32_t i = 0; i < colours; ++i) out[i] = TRgbQuad{table[i * 4], table[i * 4 + 1], table[i * 4 + 2], 0};
    }
    for (int64_t y = 0; y < height; ++y) {
        // Output rows count from the top. In a bottom-up file of height 3, row 0 is therefore read
        // from stored row 2.
        const uint8_t* row = data + pixelOffset + stride * (topDown ? y : height - 1 - y);
        uint8_t* out = bitmap.Row(static_cast<int32_t>(y));
        if (bits == 8 || bits == 24 || bits == 32) {
            // Only the pixel bytes are copied; the padding in the bitmap stays zero from Create.
            std::memcpy(out, row, static_cast<size_t>(int64_t{width} * bits / 8));
        } else {
            for (int32_t x = 0; x < width; ++x) {
                // The left pixel is in the high bits. At 4 bits x = 5 is the low half of byte 2;
                // at 1 bit x = 10 is bit 5 of byte 1.
                out[x] = bits == 4 ? (row[x / 2] >> ((1 - x % 2) * 4)) & 15 : (row[x / 8] >> (7 - x % 8)) & 1;
            }
        }
    }
}

std::vector<uint8_t> CBMPEncoder::Encode(const CDibBitmap& bitmap) const {
    const int32_t bits = bitmap.BitsPerPixel();
    if (!bitmap.IsCreated() || (bits != 8 && bits != 24 && bits != 32))
        throw CImageKitError("BMP encoder: bitmap not supported");
    const uint32_t colours = bits == 8 ? 256 : 0;
    // Headers plus four bytes per table entry: 54 + 1024 = 1078 at 8 bits, and 54 at 24 and 32
    // bits.
    const uint32_t offset = 54 + colours * 4;
    const uint64_t total = offset + bitmap.BufferSize();
    // The file stores its total size in a 32-bit field.
    if (total > UINT32_MAX) throw CImageKitError("BMP encoder: picture too large");
    std::vector<uint8_t> out;
    out.reserve(total);
    out.push_back('B');
    out.push_back('M');
    Put32(out, static_cast<uint32_t>(total));
    Put32(out, 0);
    Put32(out, offset);
    Put32(out, 40);
    Put32(out, static_cast<uint32_t>(bitmap.Width()));
    // A positive height marks the rows as bottom-up, which matches the buffer appended at the end.
    Put32(out, static_cast<uint32_t>(bitmap.Height()));
    Put16(out, 1);
    Put16(out, static_cast<uint16_t>(bits));
    Put32(out, 0);
    Put32(out, static_cast<uint32_t>(bitmap.BufferSize()));
    Put32(out, 2835);  // 72 dpi
    Put32(out, 2835);
    Put32(out, colours);
    Put32(out, 0);
    for (uint32_t i = 0; i < colours; ++i) {
        // A short colour table is filled up with black, because the offset and the count already
        // written promise 256 entries.
        const TRgbQuad c = i < bitmap.ColourTable().size() ? bitmap.ColourTable()[i] : TRgbQuad{};
        out.insert(out.end(), {c.blue, c.green, c.red, 0});
    }
    // The bitmap keeps the bottom row first, as the file does.
    out.insert(out.end(), bitmap.Buffer(), bitmap.Buffer() + bitmap.BufferSize());
    return out;
}

}  // namespace halvarn::image_kit
