/*
 * Builds contrast curves from an image's histograms and puts them into the image for display.
 * Apply runs the whole chain: the tiles are counted by several workers, the counts are merged and
 * reduced to statistics, each plane gets a type curve and from it an output curve, and the image
 * is then mapped through the output curves. Each stage reads what the one before left in the
 * planes, so the order matters. Planes 0, 1 and 2 are red, green and blue, and a grey image uses
 * plane 0 alone. The whole state can also be stored as bytes or a file.
 */
#include "imaging/image_enhancement.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imaging/image_tile.h"
#include "imaging/pixel_lookup.h"
#include "imaging/tiled_image.h"
#include "platform/archive_stream.h"
#include "platform/file_helpers.h"

namespace halvarn {
namespace {

constexpr int32_t kFileVersion = 6;
constexpr int32_t kPlaneVersion = 4;
constexpr int32_t kStatisticsVersion = 3;
constexpr int32_t kCurvesVersion = 1;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kE = 2.718281828459045;
// 90 / 512: contrast from -256 to 256 spans 0 to 90 degrees, and contrast 0 is 45 degrees, a slope
// of 1.
constexpr double kDegreesPerContrastStep = 0.17578125;
// Held away from 0 and 90 degrees so that the slope and 256 / slope stay finite.
constexpr double kMinAngle = 0.01;
constexpr double kMaxAngle = 89.99;
// Share of the pixels a bin needs to count when the limits are searched without a percent.
constexpr double kMinBinShare = 0.00005;

// Pixels a clip percent cuts off, held within what a count can hold.
uint64_t ClipBound(double pixels, double percent) {
    // Adding 0.5 rounds to the nearest count: 2 percent of 1000 pixels gives 20.5, cut to 20. The
    // upper bound 1e19 still fits in 64 bits, so the conversion is defined.
    return static_cast<uint64_t>(std::clamp(pixels * (percent / 100.0) + 0.5, 0.0, 1e19));
}

bool ValidPlane(int32_t plane) { return plane >= 0 && plane <= 2; }

int32_t Clamp255(double value) {
    // Must come before the clamp, which lets NaN through to an undefined conversion.
    if (std::isnan(value)) return 0;
    return static_cast<int32_t>(std::clamp(value, 0.0, 255.0));
}

// Writes settings, statistics and curves as three sections, each led by its own version number.
// The order of the fields is the stored layout.
void StorePlane(CArchiveStream& ar, const TEnhancementPlane& p) {
    ar << kPlaneVersion << p.brightness << p.contrast << p.centreShift << p.invert << p.lowClipPercent
       << p.highClipPercent << p.gamma;
    ar << kStatisticsVersion;
    for (uint32_t count : p.histogram) ar << count;
    ar << p.pixelCount << p.weightedSum << p.lowLimit << p.highLimit << p.mean << p.standardDeviation
       << p.limitsValid << p.statisticsClipPercent;
    ar << kCurvesVersion;
    for (int32_t v : p.typeCurve) ar << v;
    for (int32_t v : p.outputCurve) ar << v;
}

// A worker's counts. Grey pixels go into four tables, each counting every fourth pixel, then
// summed: counts of one value in a row would otherwise wait on each other. Colour pixels count
// blue and green together as one 16-bit value (one count instead of two: counting is most of
// the histogram walk) and red alone, in two sets taking alternate pixels.
using TCountTable = std::array<uint32_t, 256>;
constexpr size_t kGreyTables = 4;
constexpr size_t kPairValues = 65536;

struct TWorkerCounts {
    std::array<TCountTable, kGreyTables> grey{};
    std::array<TCountTable, 2> red{};
    std::vector<uint32_t> pairs;  // two sets of kPairValues, blue + 256 * green
};

void CountGreyRow(const uint8_t* row, int32_t width, TWorkerCounts& counts) {
    TCountTable& h0 = counts.grey[0];
    TCountTable& h1 = counts.grey[1];
    TCountTable& h2 = counts.grey[2];
    TCountTable& h3 = counts.grey[3];
    int32_t x = 0;
    // Takes eight pixels with one read; memcpy allows any alignment. Which table a pixel lands in
    // does not matter, because AddCounts sums all four.
    for (; x + 8 <= width; x += 8) {
        uint64_t v;
        std::memcpy(&v, row + x, sizeof v);
        ++h0[v & 0xFF];
        ++h1[(v >> 8) & 0xFF];
        ++h2[(v >> 16) & 0xFF];
        ++h3[(v >> 24) & 0xFF];
        ++h0[(v >> 32) & 0xFF];
        ++h1[(v >> 40) & 0xFF];
        ++h2[(v >> 48) & 0xFF];
        ++h3[v >> 56];
    }
    for (; x < width; ++x) ++h0[row[x]];
}

// Pixels of `step` bytes: blue, green, red (and for 4, a byte that is not counted).
void CountColourRow(const uint8_t* row, int32_t width, int32_t step, TWorkerCounts& counts) {
    uint32_t* pairs0 = counts.pairs.data();
    uint32_t* pairs1 = pairs0 + kPairValues;
    TCountTable& red0 = counts.red[0];
    TCountTable& red1 = counts.red[1];
    int32_t x = 0;
    // One read covers two pixels. The masks rely on little-endian order, where the low 16 bits are
    // blue + 256 * green and the next byte is red.
    if (step == 4) {
        for (; x + 2 <= width; x += 2, row += 8) {
            uint64_t v;
            std::memcpy(&v, row, sizeof v);
            ++pairs0[v & 0xFFFF];
            ++red0[(v >> 16) & 0xFF];
            ++pairs1[(v >> 32) & 0xFFFF];
            ++red1[(v >> 48) & 0xFF];
        }
    }
    // Handles the pairs of 24-bit pixels; for 32-bit rows the loop above has already taken them.
    for (; x + 2 <= width; x += 2, row += 2 * step) {
        ++pairs0[row[0] | (row[1] << 8)];
        ++red0[row[2]];
        ++pairs1[row[step] | (row[step + 1] << 8)];
        ++red1[row[step + 2]];
    }
    // An odd width leaves one pixel, counted in the first set.
    if (x < width) {
        ++pairs0[row[0] | (row[1] << 8)];
        ++red0[row[2]];
    }
}

void CountRows(const uint8_t* rows, int32_t count, int32_t width, size_t stride, int32_t bpp,
               TWorkerCounts& counts) {
    const bool colour = bpp == 24 || bpp == 32;
    if (bpp != 8 && !colour) return;
    // The pair tables take 512 KiB a worker, so they are made at the first colour rows. AddCounts
    // takes an empty vector to mean that no colour was counted.
    if (colour && counts.pairs.empty()) counts.pairs.assign(2 * kPairValues, 0);
    for (int32_t y = 0; y < count; ++y, rows += stride) {
        if (colour)
            CountColourRow(rows, width, bpp / 8, counts);
        else
            CountGreyRow(rows, width, counts);
    }
}

// Adds a worker's counts to the planes' histograms (red, green and blue: planes 0, 1 and 2).
void AddCounts(const TWorkerCounts& counts, std::array<TEnhancementPlane, 3>& planes) {
    // Grey and red both go to plane 0. The depth is the same for the whole walk, so one of the two
    // groups is all zeros.
    for (const TCountTable& table : counts.grey)
        for (size_t i = 0; i < 256; ++i) planes[0].histogram[i] += table[i];
    for (const TCountTable& table : counts.red)
        for (size_t i = 0; i < 256; ++i) planes[0].histogram[i] += table[i];
    if (counts.pairs.empty()) return;
    for (size_t set = 0; set < 2; ++set) {
        const uint32_t* pairs = counts.pairs.data() + set * kPairValues;
        // The outer step is one green level and the inner one blue: pair value 770 is green 3,
        // blue 2. A run of 256 thus adds to each blue bin and, as a sum, to a single green bin.
        for (size_t green = 0; green < 256; ++green, pairs += 256) {
            uint32_t sum = 0;
            for (size_t blue = 0; blue < 256; ++blue) {
                planes[2].histogram[blue] += pairs[blue];
                sum += pairs[blue];
            }
            planes[1].histogram[green] += sum;
        }
    }
}

}  // namespace

std::string GetEnhancementTypeName(int32_t type) {
    static const char* const kNames[kEnhancementTypeCount] = {
        "Linear", "Min-max", "Histogram equalisation", "Gaussian", "Sine", "Cosine"};
    if (type < 0 || type >= kEnhancementTypeCount) return "(unknown)";
    return kNames[type];
}

void CImageEnhancement::Reset() {
    type = kEnhanceLinear;
    curvesComputed = 0;
    linkedPlane = 0;
    for (TEnhancementPlane& p : planes) {
        // The histogram outlives the reset, so ComputeStatistics can be run again without another
        // walk over the tiles.
        const std::array<uint32_t, 256> histogram = p.histogram;
        p = TEnhancementPlane{};
        p.histogram = histogram;
    }
}

bool CImageEnhancement::Apply(int32_t enhancementType, CTiledImage* image) {
    if (!image) return false;
    // The new type is set before this point and stays set when a later stage fails.
    type = enhancementType;
    // Curves from the counts of part of an image would map it wrongly.
    if (!ComputeHistograms(*image)) return false;
    ComputeCurves();
    return MakeViewImage(*image);
}

bool CImageEnhancement::ComputeHistograms(CTiledImage& image) {
    // Cleared before the scan: if that fails, the histograms are left empty while the statistics
    // are still those of the previous run.
    for (TEnhancementPlane& p : planes) p.histogram.fill(0);
    const int32_t bpp = image.GetBitsPerPixel();
    // Each worker counts into tables of its own; integer sums make the result the same
    // whichever worker counted which tile.
    const int32_t workers = CTiledImage::GetTileWalkThreads();
    std::vector<TWorkerCounts> counts(static_cast<size_t>(workers));
    const bool whole = image.ScanEachTile(
        workers, [&](const uint8_t* rows, int32_t count, int32_t width, size_t stride, int32_t worker) {
            CountRows(rows, count, width, stride, bpp, counts[static_cast<size_t>(worker)]);
            return true;
        });
    if (!whole) return false;  // a tile could not be read: the counts are not the image's
    for (const TWorkerCounts& worker : counts) AddCounts(worker, planes);
    // Pixels at either end of the range take no part in the statistics.
    for (TEnhancementPlane& p : planes) {
        p.histogram[0] = 0;
        p.histogram[255] = 0;
    }
    // A grey image refreshes plane 0 only; the statistics of planes 1 and 2 stay as they were.
    return ComputeStatistics(bpp <= 8 ? 1 : 3);
}

bool CImageEnhancement::ComputeStatistics(int32_t planeCount) {
    if (planeCount < 1 || planeCount > 3) return false;
    for (int32_t index = 0; index < planeCount; ++index) {
        TEnhancementPlane& p = planes[index];
        // Summed wide: a large image's weighted sum passes 32 bits, which only the file keeps.
        uint64_t count = 0;
        uint64_t weighted = 0;
        for (int32_t i = 0; i < 256; ++i) {
            count += p.histogram[i];
            weighted += static_cast<uint64_t>(i) * p.histogram[i];
        }
        p.pixelCount = static_cast<uint32_t>(count);
        p.weightedSum = static_cast<uint32_t>(weighted);
        p.lowLimit = 0;
        p.highLimit = 0;
        // Also reached by an image made only of levels 0 and 255, whose bins ComputeHistograms
        // empties. The limits are marked valid so that curves are still built for the plane.
        if (count == 0) {
            p.mean = 0.0;
            p.standardDeviation = 0.0;
            p.limitsValid = 1;
            continue;
        }
        // A share outside 0 to 100 percent is held to it: the cut must stay a count of pixels.
        const double share = std::clamp(p.statisticsClipPercent, 0.0, 100.0) / 100.0;
        // With 1000 pixels and a share of 2 percent, cut and lower are 20 and upper is 980: the
        // low limit is the bin where the running total reaches 20, the high limit the one where it
        // reaches 980. Keeping lower at 1 or more stops empty leading bins from matching.
        const uint64_t cut = static_cast<uint64_t>(share * static_cast<double>(count));
        const uint64_t lower = cut > 1 ? cut : 1;
        const uint64_t upper = (count > cut && count - cut > lower) ? count - cut : lower;
        uint64_t total = 0;
        for (int32_t i = 0; i < 256; ++i) {
            total += p.histogram[i];
            // A limit of 0 means not found yet, so the first match is kept.
            if (total >= lower && total < upper && p.lowLimit == 0) p.lowLimit = i;
            if (total >= upper && p.highLimit == 0) p.highLimit = i;
        }
        // Uses the wide sums, not the 32-bit fields stored above, which may have wrapped.
        p.mean = static_cast<double>(weighted) / static_cast<double>(count);
        double squares = 0.0;
        for (int32_t i = 0; i < 256; ++i) {
            const double d = i - p.mean;
            squares += p.histogram[i] * d * d;
        }
        p.standardDeviation = std::sqrt(squares / static_cast<double>(count));
        p.limitsValid = p.highLimit != 0 ? 1 : 0;
    }
    return true;
}

// A clip percent of 0 gives the limit from the statistics. A positive one walks up from that limit
// until more pixels than the bound are passed: with 1000 pixels and 2 percent, the bin holding the
// 21st. A negative one takes the first bin with more than 0.005 percent of the pixels.
int32_t CImageEnhancement::GetLowLimit(int32_t plane) const {
    if (!ValidPlane(plane) || !planes[plane].limitsValid) return 0;
    const TEnhancementPlane& p = planes[plane];
    const double percent = p.lowClipPercent;
    if (percent == 0.0) return p.lowLimit;
    const double n = p.pixelCount;
    const uint64_t bound = ClipBound(n, percent);
    uint64_t sum = 0;
    for (int32_t i = std::max(p.lowLimit, 0); i < 256; ++i) {
        if (percent > 0.0) {
            sum += p.histogram[i];
            if (sum > bound) return i;
        } else if (p.histogram[i] / n > kMinBinShare) {
            return i;
        }
    }
    // No bin qualified. 256 lies above each level, so ComputeTypeCurve sets the whole stretched
    // curve to 0.
    return 256;
}

// Mirrors GetLowLimit, walking down from the statistics' high limit. Without valid limits the pair
// returns 0 and 255, the full range.
int32_t CImageEnhancement::GetHighLimit(int32_t plane) const {
    if (!ValidPlane(plane) || !planes[plane].limitsValid) return 255;
    const TEnhancementPlane& p = planes[plane];
    const double percent = p.highClipPercent;
    if (percent == 0.0) return p.highLimit;
    const double n = p.pixelCount;
    const uint64_t bound = ClipBound(n, percent);
    uint64_t sum = 0;
    for (int32_t i = std::min(p.highLimit, 255); i > 0; --i) {
        if (percent > 0.0) {
            sum += p.histogram[i];
            if (sum > bound) return i;
        } else if (p.histogram[i] / n > kMinBinShare) {
            return i;
        }
    }
    return 0;
}

bool CImageEnhancement::ComputeTypeCurve(int32_t plane) {
    if (!ValidPlane(plane)) return false;
    TEnhancementPlane& p = planes[plane];
    auto& curve = p.typeCurve;
    if (!p.limitsValid) {
        curve.fill(0);
        return true;
    }
    if (type == kEnhanceLinear) {
        for (int32_t i = 0; i < 256; ++i) curve[i] = i;
        return true;
    }
    // An unknown type leaves the curve from the previous computation in place.
    if (type < kEnhanceMinMax || type > kEnhanceCosine) return true;
    if (type == kEnhanceHistogramEqualisation) {
        // The cumulative histogram: the limits take no part.
        curve.fill(0);
        if (p.pixelCount == 0) return true;
        uint64_t cumulative = 0;
        for (int32_t i = 1; i < 256; ++i) {
            cumulative += p.histogram[i];
            // The share of pixels at or below level i, scaled to 255: 500 of 1000 gives 127 after
            // truncation.
            curve[i] = static_cast<int32_t>(static_cast<double>(cumulative) / p.pixelCount * 255.0);
        }
        return true;
    }
    const int32_t low = GetLowLimit(plane);
    const int32_t highFound = GetHighLimit(plane);
    // Equal limits are set one apart, so that the divisions by span and sigma below have a divisor
    // other than zero.
    const int32_t high = highFound == low ? low + 1 : highFound;
    const double span = static_cast<uint32_t>(high - low);
    const double sigma = span / 2.0;
    // A bell curve with its peak at low and a sigma of half the span. Subtracting gaussLow and
    // dividing by gaussRange, both differences being negative, makes it rise from 0 at low to 255
    // at high; halfway through a span of 100 it gives 116.
    auto gauss = [&](double x) {
        const double d = x - low;
        return std::pow(kE, -(d * d) / (2.0 * sigma * sigma)) / (std::sqrt(kTwoPi) * sigma);
    };
    const double gaussLow = gauss(low);
    const double gaussRange = gauss(high) - gaussLow;
    for (int32_t i = 0; i < 256; ++i) {
        // Tested before the high limit: when strong clipping puts low above high, the curve
        // becomes a step from 0 to 255 at low. Levels that get past both tests lie between the
        // limits, so offset and span are not negative there.
        if (i < low) {
            curve[i] = 0;
            continue;
        }
        if (i > high) {
            curve[i] = 255;
            continue;
        }
        const double offset = static_cast<uint32_t>(i - low);
        double value = 0.0;
        // Halfway between the limits, min-max gives 127, sine 180 and cosine 74: sine brightens
        // the middle levels and cosine darkens them.
        switch (type) {
            case kEnhanceMinMax: value = offset * (255.0 / span); break;
            case kEnhanceGaussian: value = (gauss(i) - gaussLow) / gaussRange * 255.0; break;
            case kEnhanceSine: value = std::sin(offset / (2.0 * span) * kPi) * 255.0; break;
            case kEnhanceCosine: value = (1.0 - std::cos(offset / (2.0 * span) * kPi)) * 255.0; break;
            default: break;
        }
        curve[i] = std::isfinite(value) ? static_cast<int32_t>(value) : 0;
    }
    return true;
}

bool CImageEnhancement::ApplyAdjustments(int32_t plane) {
    if (!ValidPlane(plane) || !planes[plane].limitsValid) return false;
    TEnhancementPlane& a = planes[plane];
    // The type curve and the inversion come from the plane itself, but brightness, contrast,
    // centre shift and gamma come from the linked plane. After Reset that is plane 0 for all
    // three; a linkedPlane outside 0 to 2 makes each plane use its own settings.
    const TEnhancementPlane& b = ValidPlane(linkedPlane) ? planes[linkedPlane] : a;
    // Contrast 128 gives 67.5 degrees, a slope of 2.414 and a base of 106. With no centre shift,
    // shift is then (53 - 128) * 2.414, cut to -181, and level 128 maps to 309 - 181 = 128: the
    // slope turns about the middle.
    const double angle = std::clamp((b.contrast + 256.0) * kDegreesPerContrastStep, kMinAngle, kMaxAngle);
    const double slope = angle == 45.0 ? 1.0 : std::tan(angle * 0.017453292519943295);
    const double base = std::trunc(256.0 / slope);
    // Kept in doubles: a wild centre shift must not overflow an integer before the clamp.
    const double shift = std::trunc((base * 0.5 - (b.centreShift + 128.0)) * slope);
    // A gamma of zero or less gives an exponent of 0, for which pow returns 1, so each output
    // level becomes 255.
    const double g = b.gamma > 0.0 ? 1.0 / b.gamma : 0.0;
    for (int32_t i = 0; i < 256; ++i) {
        // The clamp keeps j a valid index into the type curve; levels pushed past either end take
        // its first or last value.
        const int32_t j = static_cast<int32_t>(std::clamp(std::trunc(i * slope) + shift, 0.0, 255.0));
        int64_t v = a.typeCurve[j];
        if (a.invert) v = 255 - v;
        // Brightness is added after the inversion, so it lightens an inverted plane too. With
        // gamma 2 and no brightness, 64 becomes 127. A negative sum under a fractional exponent
        // gives NaN, which Clamp255 turns into 0.
        const double level = std::pow((static_cast<double>(v) + b.brightness) / 255.0, g) * 255.0;
        a.outputCurve[i] = Clamp255(std::trunc(level));
    }
    return true;
}

void CImageEnhancement::ComputeCurves() {
    for (int32_t plane = 0; plane < 3; ++plane) {
        // The type curve must come first, as ApplyAdjustments reads it. The order of the planes is
        // free, because a linked plane lends only its settings and not its curves.
        ComputeTypeCurve(plane);
        ApplyAdjustments(plane);
    }
    curvesComputed = 1;
}

// For 8-bit images only the palette changes, so the call can be repeated with new curves. Colour
// images have their pixels overwritten, and a second call would map levels that are already
// mapped.
bool CImageEnhancement::MakeViewImage(CTiledImage& image) {
    const int32_t bpp = image.GetBitsPerPixel();
    if (bpp == 8) {
        for (int32_t i = 0; i < 256; ++i) {
            const uint32_t v = static_cast<uint32_t>(planes[0].outputCurve[i]) & 0xFFu;
            // The multiplication copies the level into all three colour bytes: 0x80 becomes
            // 0xFF808080, an opaque grey.
            if (!image.SetPaletteEntry(i, 0xFF000000u + v * 0x010101u)) return false;
        }
        return true;
    }
    if (bpp != 24 && bpp != 32) return false;
    std::array<uint8_t, 256> red{}, green{}, blue{};
    for (int32_t i = 0; i < 256; ++i) {
        red[i] = static_cast<uint8_t>(planes[0].outputCurve[i]);
        green[i] = static_cast<uint8_t>(planes[1].outputCurve[i]);
        blue[i] = static_cast<uint8_t>(planes[2].outputCurve[i]);
    }
    const int32_t step = bpp / 8;
    // Atomic because tiles may be handled on several threads at once. It makes a walk that met no
    // tile return false.
    std::atomic<bool> visited{false};
    const bool ok = image.UpdateEachTile(CTiledImage::GetTileWalkThreads(), [&](CImageTile& tile, int32_t) {
        visited.store(true, std::memory_order_relaxed);
        CDibBitmap& bitmap = tile.GetBitmap();
        if (step == 4) {
            // Rows of 32-bit pixels have no padding: the buffer is one run of pixels.
            MapPixels32(bitmap.Buffer(), bitmap.BufferSize() / 4, blue.data(), green.data(), red.data());
            return true;
        }
        // Rows of 24-bit pixels can end in padding, so each row is started from its own address.
        for (int32_t y = 0; y < bitmap.Height(); ++y) {
            uint8_t* px = bitmap.Row(y);
            for (int32_t x = 0; x < bitmap.Width(); ++x, px += step) {
                px[0] = blue[px[0]];
                px[1] = green[px[1]];
                px[2] = red[px[2]];
            }
        }
        return true;
    });
    return ok && visited.load();
}

std::vector<uint8_t> CImageEnhancement::ToBytes() const {
    std::vector<uint8_t> bytes;
    bytes.reserve(kFileSize);
    {
        // The inner block ends the archive's life before the vector it writes to is returned.
        CArchiveStream ar(&bytes, CArchiveStream::kStore);
        ar << kFileVersion << type;
        for (const TEnhancementPlane& p : planes) StorePlane(ar, p);
        ar << curvesComputed << linkedPlane;
        ar.Flush();
    }
    return bytes;
}

bool CImageEnhancement::Save(const std::string& path) const {
    const std::vector<uint8_t> bytes = ToBytes();
    return WriteFileReplacing(path, "ENH", [&bytes](std::FILE* file) {
        // A short write makes the callback return false. The bytes are complete before the file is
        // touched, so only the writing itself can fail here.
        return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    });
}

}  // namespace halvarn
