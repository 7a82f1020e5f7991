/*
 * Reads, fills, converts, resizes and copies the pixels of CDibBitmap objects. ConvertBitmap takes
 * each source pixel through GetPixel as a colour and writes it at the target depth, using
 * NearestPaletteIndex when a palette is given. ResizeBilinear gets its weights for each axis from
 * Contributions and applies them in two passes. FillRect and CopyPixels clip first and then work
 * on the rows directly. No state is kept between calls, and unsuitable bitmaps or sizes raise
 * CImageKitError before a pixel is written.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "platform/image_kit/image_kit.h"

namespace halvarn::image_kit {

namespace {

// The reserved byte takes no part. The largest result is 3 * 255 * 255 = 195075, so an int holds
// it with ease.
int Distance(TRgbQuad a, TRgbQuad b) {
    const int r = a.red - b.red, g = a.green - b.green, bl = a.blue - b.blue;
    return r * r + g * g + bl * bl;
}

// IsCreated is tested as well as the depth because an emptied bitmap has no rows to write to.
// Depths 1 and 16 are refused.
void CheckDepth(const CDibBitmap& bitmap, const char* what) {
    const int bits = bitmap.BitsPerPixel();
    if (!bitmap.IsCreated() || (bits != 8 && bits != 24 && bits != 32))
        throw CImageKitError(std::string(what) + ": bitmap not supported");
}

// The source pixels and weights of one output pixel of a resize along one axis.
struct Contribution {
    // weights[k] belongs to source pixel first + k, so the source pixels of one output pixel are
    // always adjacent.
    int first = 0;
    std::vector<float> weights;
};

// Builds one normalised triangle filter per target pixel. From 4 pixels to 2, scale and support
// are 2; target 0 has its centre at 0.5 and takes sources 0 to 2 with weights 0.75, 0.75 and 0.25,
// which become about 0.43, 0.43 and 0.14 after division by their sum 1.75.
std::vector<Contribution> Contributions(int source, int target) {
    std::vector<Contribution> out(static_cast<size_t>(target));
    const double scale = static_cast<double>(source) / target;
    const double support = std::max(1.0, scale);  // shrinking widens the triangle
    for (int x = 0; x < target; ++x) {
        // Pixel centres lie at half positions, hence the shift by 0.5 both ways. Without it the
        // picture would move towards one corner when its size changes.
        const double centre = (x + 0.5) * scale - 0.5;
        // The triangle is zero at exactly centre - support and centre + support, so the +1 here
        // and the -1 below leave those end points out. The bounds also keep each index inside the
        // source.
        const int first = std::max(0, static_cast<int>(std::floor(centre - support)) + 1);
        const int last = std::min(source - 1, static_cast<int>(std::ceil(centre + support)) - 1);
        Contribution& c = out[static_cast<size_t>(x)];
        double sum = 0;
        for (int s = first; s <= last; ++s) {
            const double w = std::max(0.0, 1.0 - std::fabs(s - centre) / support);
            c.weights.push_back(static_cast<float>(w));
            sum += w;
        }
        c.first = first;
        if (sum <= 0) {  // a target pixel beyond the source edge takes the nearest one
            c.first = std::clamp(static_cast<int>(std::lround(centre)), 0, source - 1);
            c.weights.assign(1, 1.0f);
            continue;
        }
        // Weights cut off at an edge add up to less than the full triangle; dividing by the sum
        // keeps border pixels from turning darker.
        for (float& w : c.weights) w = static_cast<float>(w / sum);
    }
    return out;
}

// Rounds before clamping, and clamps before the cast, which would otherwise wrap a value outside 0
// to 255.
uint8_t ToByte(float v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

int NearestPaletteIndex(const std::vector<TRgbQuad>& table, TRgbQuad colour) {
    int best = 0, bestDistance = INT32_MAX;
    for (size_t i = 0; i < table.size(); ++i) {
        const int d = Distance(table[i], colour);
        // The strict comparison keeps the lowest index when several entries are equally near.
        if (d < bestDistance) {
            best = static_cast<int>(i);
            bestDistance = d;
        }
    }
    return best;
}

// x and y must lie inside a created bitmap, since nothing is checked here. Only a palette index
// beyond the colour table is caught, and it reads as black.
TRgbQuad GetPixel(const CDibBitmap& bitmap, int x, int y) {
    const uint8_t* row = bitmap.Row(y);
    switch (bitmap.BitsPerPixel()) {
    case 1:
    case 8: {
        // At 1 bit the leftmost pixel is the top bit of its byte: x = 10 is bit 5 of byte 1.
        const int index = bitmap.BitsPerPixel() == 8 ? row[x] : (row[x / 8] >> (7 - x % 8)) & 1;
        const auto& table = bitmap.ColourTable();
        return static_cast<size_t>(index) < table.size() ? table[static_cast<size_t>(index)] : TRgbQuad{};
    }
    case 16: {
        const int v = row[x * 2] | (row[x * 2 + 1] << 8);
        // Stretches 0..31 to 0..255, so that 31 becomes 255 and 16 becomes 131. Blue is in the low
        // five bits, then green, then red.
        auto five = [](int c) { return static_cast<uint8_t>((c & 31) * 255 / 31); };
        return TRgbQuad{five(v), five(v >> 5), five(v >> 10), 0};
    }
    case 24: return TRgbQuad{row[x * 3], row[x * 3 + 1], row[x * 3 + 2], 0};
    default: return TRgbQuad{row[x * 4], row[x * 4 + 1], row[x * 4 + 2], row[x * 4 + 3]};
    }
}

void FillRect(CDibBitmap& bitmap, int left, int top, int right, int bottom, TRgbQuad colour) {
    CheckDepth(bitmap, "Fill");
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, bitmap.Width());
    bottom = std::min(bottom, bitmap.Height());
    if (left >= right || top >= bottom) return;
    const int bits = bitmap.BitsPerPixel();
    // Only the 8-bit branch uses the index.
    const uint8_t index = static_cast<uint8_t>(NearestPaletteIndex(bitmap.ColourTable(), colour));
    for (int y = top; y < bottom; ++y) {
        uint8_t* row = bitmap.Row(y);
        if (bits == 8) {
            std::memset(row + left, index, static_cast<size_t>(right - left));
            continue;
        }
        const int step = bits / 8;
        for (int x = left; x < right; ++x) {
            uint8_t* p = row + x * step;
            p[0] = colour.blue;
            p[1] = colour.green;
            p[2] = colour.red;
            if (step == 4) p[3] = colour.reserved;
        }
    }
}

void Fill(CDibBitmap& bitmap, TRgbQuad colour) { FillRect(bitmap, 0, 0, bitmap.Width(), bitmap.Height(), colour); }

void ConvertBitmap(const CDibBitmap& source, CDibBitmap& target, int32_t bitsPerPixel,
                   const std::vector<TRgbQuad>* palette) {
    // target.Create frees the old pixels first, so converting a bitmap into itself would destroy
    // the source before it is read.
    if (!source.IsCreated() || &source == &target) throw CImageKitError("Convert: no bitmap");
    if (bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32) throw CImageKitError("Convert: depth not supported");
    const int width = source.Width(), height = source.Height();
    if (!target.Create(width, height, bitsPerPixel)) throw CImageKitError("Out of memory for a bitmap copy");
    if (bitsPerPixel == 8) {
        if (palette) target.ColourTable() = *palette;
        // A shorter palette is filled up with black entries, which then take part in the nearest
        // search; a longer one is cut so that each index fits a byte.
        target.ColourTable().resize(256);
        const bool grey = !palette;
        // Remembers the answer for each colour met, so the 256-entry search runs once per distinct
        // colour rather than once per pixel.
        std::unordered_map<uint32_t, uint8_t> nearest;
        for (int y = 0; y < height; ++y) {
            uint8_t* out = target.Row(y);
            for (int x = 0; x < width; ++x) {
                const TRgbQuad c = GetPixel(source, x, y);
                if (grey) {
                    // The grey table left by Create has level i at index i, so the brightness is
                    // itself the index. The weights add up to 1000 and the 500 rounds: pure red
                    // gives (76245 + 500) / 1000 = 76.
                    out[x] = static_cast<uint8_t>((c.red * 299 + c.green * 587 + c.blue * 114 + 500) / 1000);
                    continue;
                }
                const uint32_t key = (uint32_t{c.red} << 16) | (uint32_t{c.green} << 8) | c.blue;
                auto it = nearest.find(key);
                if (it == nearest.end())
                    it = nearest.emplace(key, static_cast<uint8_t>(NearestPaletteIndex(target.ColourTable(), c))).first;
                out[x] = it->second;
            }
        }
        return;
    }
    const int step = bitsPerPixel / 8;
    for (int y = 0; y < height; ++y) {
        uint8_t* out = target.Row(y);
        for (int x = 0; x < width; ++x) {
            const TRgbQuad c = GetPixel(source, x, y);
            uint8_t* p = out + x * step;
            p[0] = c.blue;
            p[1] = c.green;
            p[2] = c.red;
            // For a palette source GetPixel returns the table entry's reserved byte, which must
            // not end up as the fourth channel here.
            if (step == 4) p[3] = source.BitsPerPixel() == 32 ? c.reserved : 0;
        }
    }
}

void ResizeBilinear(CDibBitmap& bitmap, int32_t width, int32_t height) {
    if (!bitmap.IsCreated() || bitmap.BitsPerPixel() != 32) throw CImageKitError("Resize: needs a 32-bit bitmap");
    if (width <= 0 || height <= 0) throw CImageKitError("Resize: empty size");
    if (width == bitmap.Width() && height == bitmap.Height()) return;
    // Rows first, into a float buffer of the new width, then columns.
    const int sourceWidth = bitmap.Width(), sourceHeight = bitmap.Height();
    const auto across = Contributions(sourceWidth, width);
    const auto down = Contributions(sourceHeight, height);
    // Floats between the passes mean that values are rounded to bytes only once, at the end. The
    // size is new width by old height, four channels per pixel.
    std::vector<float> middle(static_cast<size_t>(width) * static_cast<size_t>(sourceHeight) * 4);
    for (int y = 0; y < sourceHeight; ++y) {
        const uint8_t* in = bitmap.Row(y);
        float* out = middle.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
        for (int x = 0; x < width; ++x) {
            const Contribution& c = across[static_cast<size_t>(x)];
            float sum[4] = {};
            for (size_t k = 0; k < c.weights.size(); ++k) {
                const uint8_t* p = in + (c.first + static_cast<int>(k)) * 4;
                for (int ch = 0; ch < 4; ++ch) sum[ch] += p[ch] * c.weights[k];
            }
            std::memcpy(out + x * 4, sum, sizeof sum);
        }
    }
    CDibBitmap result;
    if (!result.Create(width, height, 32)) throw CImageKitError("Out of memory for a resized bitmap");
    for (int y = 0; y < height; ++y) {
        const Contribution& c = down[static_cast<size_t>(y)];
        uint8_t* out = result.Row(y);
        for (int x = 0; x < width; ++x) {
            float sum[4] = {};
            for (size_t k = 0; k < c.weights.size(); ++k) {
                const float* p = middle.data() + (static_cast<size_t>(c.first + static_cast<int>(k)) * width + x) * 4;
                for (int ch = 0; ch < 4; ++ch) sum[ch] += p[ch] * c.weights[k];
            }
            for (int ch = 0; ch < 4; ++ch) out[x * 4 + ch] = ToByte(sum[ch]);
        }
    }
    // The bitmap is replaced only when the result is complete, so an exception before this point
    // leaves it as it was.
    bitmap = std::move(result);
}

// Copies raw pixel bytes: at 8 bits the indices go over unchanged and the target keeps its own
// colour table. Depths below 8 are refused because their pixels share bytes.
void CopyPixels(const CDibBitmap& source, CDibBitmap& target, int x, int y) {
    if (!source.IsCreated() || !target.IsCreated() || source.BitsPerPixel() != target.BitsPerPixel() ||
        source.BitsPerPixel() < 8)
        throw CImageKitError("Copy: bitmaps differ");
    const int step = source.BitsPerPixel() / 8;
    // With x = -3 the copy starts at target column 0 and source column left - x = 3. Rows are
    // clipped in the same way by the loop bounds.
    const int left = std::max(0, x), right = std::min(target.Width(), x + source.Width());
    if (left >= right) return;
    for (int row = std::max(0, y); row < std::min(target.Height(), y + source.Height()); ++row) {
        std::memcpy(target.Row(row) + left * step, source.Row(row - y) + (left - x) * step,
                    static_cast<size_t>(right - left) * step);
    }
}

}  // namespace halvarn::image_kit
