#pragma once
// A device-independent bitmap as the tiled image file stores it: one bottom-up pixel buffer
// (the bottom row first) of rows padded to a multiple of 4 bytes, row pointers indexed from
// the top, and a colour table of blue, green, red, reserved entries at 8 bits per pixel and
// below. Pixels are palette indices (1, 8), 5-5-5 words (16), blue, green, red (24) or blue,
// green, red and an unused byte (32).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace halvarn {

struct TRgbQuad {
    uint8_t blue = 0;
    uint8_t green = 0;
    uint8_t red = 0;
    uint8_t reserved = 0;
    bool operator==(const TRgbQuad&) const = default;
};

class CDibBitmap {
public:
    // Largest side accepted: keeps row sizes and buffer sizes far from overflow.
    static constexpr int32_t kMaxSide = 1 << 20;

    // Bytes in one stored row of width pixels, padded to 4; -1 for a bad width or depth.
    static int64_t RowSize(int32_t width, int32_t bitsPerPixel);
    static bool IsSupportedDepth(int32_t bitsPerPixel);

    // Allocates the pixels (zeroed) and, at 8 bits per pixel and below, a grey colour table.
    // False for a bad size or depth, or when the memory can't be had; the bitmap is then empty.
    bool Create(int32_t width, int32_t height, int32_t bitsPerPixel);
    void Free();

    bool IsCreated() const { return buffer_ != nullptr; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t BitsPerPixel() const { return bitsPerPixel_; }
    size_t Stride() const { return stride_; }
    size_t BufferSize() const { return stride_ * static_cast<size_t>(height_); }
    uint8_t* Buffer() { return buffer_.get(); }
    const uint8_t* Buffer() const { return buffer_.get(); }
    // Row y counted from the top (the buffer holds it at height - 1 - y).
    uint8_t* Row(int32_t y) { return buffer_.get() + static_cast<size_t>(height_ - 1 - y) * stride_; }
    const uint8_t* Row(int32_t y) const {
        return buffer_.get() + static_cast<size_t>(height_ - 1 - y) * stride_;
    }

    std::vector<TRgbQuad>& ColourTable() { return colours_; }
    const std::vector<TRgbQuad>& ColourTable() const { return colours_; }

private:
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t bitsPerPixel_ = 0;
    size_t stride_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
    std::vector<TRgbQuad> colours_;
};

}  // namespace halvarn
