#pragma once
// Turns a data image into a view image: per plane (grey, or red, green and blue) a histogram,
// statistics and display limits, a 256-entry curve of one of six types, passed through the
// plane's brightness, contrast and gamma, and applied to the tiled image in place (a new grey
// palette at 8 bits per pixel, new pixels for colour images). Save writes the enhancement as
// the ".enh" file that describes the view image made.
//
// A plain value used by one thread: Reset once, Apply on the data image, Save afterwards.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace halvarn {

class CTiledImage;

enum EEnhancementType : int32_t {
    kEnhanceLinear = 0,
    kEnhanceMinMax = 1,
    kEnhanceHistogramEqualisation = 2,
    kEnhanceGaussian = 3,
    kEnhanceSine = 4,
    kEnhanceCosine = 5,
};
constexpr int32_t kEnhancementTypeCount = 6;

struct TEnhancementPlane {
    int32_t brightness = 0;
    int32_t contrast = 0;  // angle = (contrast + 256) x 0.17578125 degrees: 0 is slope 1
    int32_t centreShift = 0;
    int32_t invert = 0;
    std::array<uint32_t, 256> histogram{};
    uint32_t pixelCount = 0;
    uint32_t weightedSum = 0;  // low 32 bits of the sum of i x count i, as the file holds it
    int32_t lowLimit = 0;
    int32_t highLimit = 0;
    double mean = 0.0;
    double standardDeviation = 0.0;
    int32_t limitsValid = 0;
    double statisticsClipPercent = 0.0;
    std::array<int32_t, 256> typeCurve{};
    std::array<int32_t, 256> outputCurve{};  // the plane's final mapping, 0 to 255
    double lowClipPercent = 0.0;
    double highClipPercent = 0.0;
    double gamma = 1.0;
};

class CImageEnhancement {
public:
    static constexpr int32_t kFileSize = 9520;

    int32_t type = kEnhanceLinear;
    std::array<TEnhancementPlane, 3> planes{};
    int32_t curvesComputed = 0;
    // 0, 1 or 2: that plane's brightness, contrast, centre shift and gamma serve every plane.
    int32_t linkedPlane = 0;

    // Settings, statistics and curves to their neutral values; the histograms stay.
    void Reset();
    // Histograms, curves and the view image; false without an image or when the image could
    // not be changed (it may then be partly enhanced).
    bool Apply(int32_t enhancementType, CTiledImage* image);
    // Writes the ".enh" file beside path and renames it into place: the file is whole or
    // untouched. False when it can't be written.
    bool Save(const std::string& path) const;
    // The file's bytes, as Save writes them.
    std::vector<uint8_t> ToBytes() const;

    bool ComputeHistograms(CTiledImage& image);
    bool ComputeStatistics(int32_t planeCount);
    void ComputeCurves();
    bool ComputeTypeCurve(int32_t plane);
    bool ApplyAdjustments(int32_t plane);
    bool MakeViewImage(CTiledImage& image);
    // Bins; the low limit may be 256 when clipping leaves nothing.
    int32_t GetLowLimit(int32_t plane) const;
    int32_t GetHighLimit(int32_t plane) const;
};

// "Linear", "Min-max", ... by type; "(unknown)" for any other value.
std::string GetEnhancementTypeName(int32_t type);

}  // namespace halvarn
