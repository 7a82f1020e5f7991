// The image enhancement against an independent reference (enhancement_reference.py, written
// from the enhancement's description): statistics, limits and curves of every type and
// setting, the view images it makes, and the ".enh" file read back with Python's struct.
#include "imaging/image_enhancement.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/image_tile.h"
#include "imaging/tiled_image.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using Histogram = std::array<uint32_t, 256>;

// Built from the source folder, so the script is found whatever folder the tests run in.
const std::string kReference = std::string(HALVARN_SOURCE_DIR) + "/tests/imaging/enhancement_reference.py";

// Runs the same interpreter path as the later commands, so a zero status means that those can
// start too. Tests that need the reference skip otherwise.
bool HavePython() { return std::system("/usr/bin/python3 -c 'import struct' >/dev/null 2>&1") == 0; }

// The defaults are the neutral settings: gamma 1 and everything else 0. A case then names only
// what it changes.
struct Settings {
    int32_t brightness = 0, contrast = 0, centreShift = 0, invert = 0;
    double gamma = 1.0, lowClip = 0.0, highClip = 0.0, statClip = 0.0;
};

// Histograms as ComputeHistograms leaves them (bins 0 and 255 empty).
Histogram Ramp(int from, int to, uint32_t count) {
    // Both ends are included and the other bins stay 0, so the limits without clipping are from
    // and to themselves.
    Histogram h{};
    for (int i = from; i <= to; ++i) h[i] = count;
    return h;
}
Histogram Single(int value, uint32_t count) {
    Histogram h{};
    h[value] = count;
    return h;
}
Histogram Random(unsigned seed, int from, int to) {
    // The standard fixes the numbers mt19937 gives for a seed, so the histogram is the same on
    // every run and machine.
    std::mt19937 random(seed);
    Histogram h{};
    for (int i = from; i <= to; ++i) h[i] = random() % 3000;
    return h;
}
Histogram Bimodal() {
    Histogram h{};
    for (int i = 1; i < 255; ++i) {
        // Two peaks, 5000 high at 60 and 2000 high at 180. Far from both, the cast cuts the count
        // to 0, so the histogram also has empty bins between counted ones.
        h[i] = static_cast<uint32_t>(5000 * std::exp(-(i - 60) * (i - 60) / 200.0) +
                                     2000 * std::exp(-(i - 180) * (i - 180) / 800.0));
    }
    return h;
}

// One image's worth of input: settings and a histogram for each of the three planes. linked is the
// plane whose settings serve all three, or -1 when each plane uses its own. Planes left out of a
// case's braces get neutral settings and an empty histogram.
struct Case {
    const char* name;
    int32_t type;
    int32_t linked;
    Settings s[3];
    Histogram h[3];
};

std::vector<Case> Cases() {
    const Histogram ramp = Ramp(10, 200, 1), noise = Random(7, 30, 230), twin = Bimodal();
    // The edge shapes: no counted pixel, one value only (so both limits fall together), the
    // highest bin that is counted, and every counted bin filled.
    const Histogram empty{}, one = Single(77, 500), edge = Single(254, 9), tail = Ramp(1, 254, 1);
    Histogram sparse{};
    // 0.00005 of 100001 pixels is about 5, so the single pixel at 3 falls under it, while the two
    // large bins do not.
    sparse[3] = 1;  // 1 of 100001: below the 0.00005 share
    sparse[40] = 50000;
    sparse[250] = 50000;
    const Settings reset;
    // Starts from neutral settings and applies one change, which keeps each line below down to the
    // fields that differ.
    auto with = [](auto change) {
        Settings s;
        change(s);
        return s;
    };
    const Settings clipBoth = with([](Settings& s) { s.lowClip = 2.5; s.highClip = 4.0; });
    // A negative clip is no percentage: it selects the small fixed share of the pixels that the
    // sparse histogram is built for.
    const Settings clipShare = with([](Settings& s) { s.lowClip = -1; s.highClip = -1; });
    const Settings statClip = with([](Settings& s) { s.statClip = 5.0; });
    const Settings bright = with([](Settings& s) { s.brightness = 30; });
    const Settings dark = with([](Settings& s) { s.brightness = -40; s.gamma = 2.2; });
    const Settings steep = with([](Settings& s) { s.contrast = 100; s.centreShift = 20; });
    const Settings flat = with([](Settings& s) { s.contrast = -100; s.centreShift = -35; });
    // From here on some values lie at or past the ends of the useful range, such as contrast 256
    // and -300 or gamma 0 and -1. The results must agree with the reference there too, not only
    // for ordinary settings.
    const Settings maxContrast = with([](Settings& s) { s.contrast = 256; });
    const Settings minContrast = with([](Settings& s) { s.contrast = -256; });
    const Settings belowMin = with([](Settings& s) { s.contrast = -300; s.centreShift = 1000; });
    const Settings gammaHalf = with([](Settings& s) { s.gamma = 0.5; });
    const Settings gammaZero = with([](Settings& s) { s.gamma = 0.0; });
    const Settings gammaNegative = with([](Settings& s) { s.gamma = -1.0; s.brightness = -300; });
    const Settings inverted = with([](Settings& s) { s.invert = 1; });
    const Settings mixed = with([](Settings& s) {
        s.brightness = 12; s.contrast = 40; s.centreShift = 7; s.gamma = 1.4; s.lowClip = 1; s.highClip = -1;
        s.invert = 1;
    });
    std::vector<Case> cases = {
        {"example min-max 10..200", 1, 0, {reset, reset, reset}, {ramp, empty, empty}},
        {"only 0 and 255, min-max", 1, 0, {reset, reset, reset}, {empty, empty, empty}},
        {"only 0 and 255, equalisation", 2, 0, {reset, reset, reset}, {empty, empty, empty}},
        {"one value: low stays 0", 1, 0, {reset, reset, reset}, {one, one, one}},
        {"one value at 254", 4, 0, {reset, reset, reset}, {edge, edge, edge}},
        {"whole range", 5, 0, {reset, reset, reset}, {tail, tail, tail}},
        {"statistics clip", 1, 0, {statClip, statClip, statClip}, {noise, twin, ramp}},
        {"clip percents above 0", 1, 0, {clipBoth, clipBoth, clipBoth}, {noise, twin, sparse}},
        {"clip shares below 0", 1, 0, {clipShare, clipShare, clipShare}, {sparse, twin, noise}},
        {"clip that leaves nothing", 1, 0, {with([](Settings& s) { s.lowClip = 100; s.highClip = 100; })}, {twin}},
        {"brightness", 0, 0, {bright}, {noise, noise, noise}},
        {"darker with gamma", 3, 0, {dark}, {twin, noise, ramp}},
        {"steep contrast", 1, 0, {steep}, {noise, twin, ramp}},
        {"flat contrast", 4, 0, {flat}, {noise, twin, ramp}},
        {"contrast 256", 1, 0, {maxContrast}, {noise, noise, noise}},
        {"contrast -256", 1, 0, {minContrast}, {noise, noise, noise}},
        {"contrast below -256, far shift", 5, 0, {belowMin}, {noise, noise, noise}},
        {"gamma 0.5", 2, 0, {gammaHalf}, {twin, twin, twin}},
        {"gamma 0", 1, 0, {gammaZero}, {twin, twin, twin}},
        {"gamma below 0, negative levels", 1, 0, {gammaNegative}, {twin, twin, twin}},
        {"invert", 3, 0, {inverted, reset, inverted}, {twin, noise, ramp}},
        {"linked plane 0 keeps own inverts", 1, 0, {steep, inverted, dark}, {noise, twin, ramp}},
        {"linked plane 2", 5, 2, {reset, steep, mixed}, {noise, twin, ramp}},
        {"each plane its own", 4, -1, {mixed, steep, dark}, {noise, twin, sparse}},
        {"unknown type keeps the curve", 9, 0, {reset, reset, reset}, {noise, twin, ramp}},
    };
    // Runs every type over the same settings and histograms, each plane on its own. These cases
    // share one name, which is why the trace message also prints the type.
    for (int32_t type = 0; type < kEnhancementTypeCount; ++type) {
        cases.push_back({"type over random", type, -1, {mixed, clipBoth, clipShare}, {noise, twin, sparse}});
    }
    return cases;
}

// Reset() comes first so that nothing is left of earlier results. The histogram is put straight
// into the plane, so the statistics and curves are tested without an image.
void Load(const Case& c, CImageEnhancement& e) {
    e.Reset();
    e.type = c.type;
    e.linkedPlane = c.linked;
    for (int m = 0; m < 3; ++m) {
        TEnhancementPlane& p = e.planes[m];
        const Settings& s = c.s[m];
        p.brightness = s.brightness;
        p.contrast = s.contrast;
        p.centreShift = s.centreShift;
        p.invert = s.invert;
        p.gamma = s.gamma;
        p.lowClipPercent = s.lowClip;
        p.highClipPercent = s.highClip;
        p.statisticsClipPercent = s.statClip;
        p.histogram = c.h[m];
    }
}

// The cases go out as text, the script works out its own answers, and these are read back in the
// order the cases were written. Both loops over the cases must therefore keep the same order of
// cases and planes.
TEST(ImageEnhancement, StatisticsLimitsAndCurvesMatchAnIndependentReference) {
    if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
    test::TempDir dir;
    const std::vector<Case> cases = Cases();
    {
        // The block closes the file, and so flushes it, before the script opens it.
        std::ofstream in(dir / "cases.txt");
        // The classic locale keeps the decimal point and puts no separators into large counts, and
        // 17 digits carry a double through text and back without loss.
        in.imbue(std::locale::classic());
        in.precision(17);
        for (const Case& c : cases) {
            in << "case " << c.type << ' ' << c.linked << '\n';
            for (int m = 0; m < 3; ++m) {
                const Settings& s = c.s[m];
                in << "plane " << s.brightness << ' ' << s.contrast << ' ' << s.centreShift << ' ' << s.invert << ' '
                   << s.gamma << ' ' << s.lowClip << ' ' << s.highClip << ' ' << s.statClip;
                for (uint32_t count : c.h[m]) in << ' ' << count;
                in << '\n';
            }
        }
    }
    const std::string command = "/usr/bin/python3 " + kReference + " curves " + (dir / "cases.txt").string() + " " +
                                (dir / "expected.txt").string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream expected(dir / "expected.txt");
    expected.imbue(std::locale::classic());
    for (const Case& c : cases) {
        CImageEnhancement e;
        Load(c, e);
        // Statistics come before curves, because the curves are built from the limits found here.
        ASSERT_TRUE(e.ComputeStatistics(3));
        e.ComputeCurves();
        EXPECT_EQ(e.curvesComputed, 1);
        for (int m = 0; m < 3; ++m) {
            SCOPED_TRACE(std::string(c.name) + ", type " + std::to_string(c.type) + ", plane " + std::to_string(m));
            const TEnhancementPlane& p = e.planes[m];
            uint32_t n = 0, sum = 0;
            int32_t low = 0, high = 0, valid = 0, lowLimit = 0, highLimit = 0;
            double mean = 0, sd = 0;
            // The nine numbers before the curves. If the script wrote too little, this stops the
            // test instead of comparing against zeros.
            ASSERT_TRUE(expected >> n >> sum >> low >> high >> valid >> lowLimit >> highLimit >> mean >> sd);
            std::array<int32_t, 256> typeCurve{}, outputCurve{};
            for (int32_t& v : typeCurve) expected >> v;
            for (int32_t& v : outputCurve) expected >> v;
            EXPECT_EQ(p.pixelCount, n);
            EXPECT_EQ(p.weightedSum, sum);
            EXPECT_EQ(p.lowLimit, low);
            EXPECT_EQ(p.highLimit, high);
            EXPECT_EQ(p.limitsValid, valid);
            EXPECT_EQ(e.GetLowLimit(m), lowLimit);
            EXPECT_EQ(e.GetHighLimit(m), highLimit);
            // Mean and deviation may differ in their last digits when the sums are formed in
            // another way; the whole numbers and the curves must match exactly.
            EXPECT_NEAR(p.mean, mean, 1e-9);
            EXPECT_NEAR(p.standardDeviation, sd, 1e-9);
            EXPECT_EQ(p.typeCurve, typeCurve);
            EXPECT_EQ(p.outputCurve, outputCurve);
        }
    }
}

TEST(ImageEnhancement, CurveEdgesOfTheTypes) {
    CImageEnhancement e;
    e.Reset();
    // Values 40 to 90 only, so these are the limits, and 39 and 91 are the first values outside
    // them.
    e.planes[0].histogram = Ramp(40, 90, 3);
    ASSERT_TRUE(e.ComputeStatistics(1));
    for (int32_t type : {kEnhanceSine, kEnhanceCosine}) {
        e.type = type;
        ASSERT_TRUE(e.ComputeTypeCurve(0));
        SCOPED_TRACE(GetEnhancementTypeName(type));
        // Below the low limit the curve is 0 and above the high limit 255, whatever shape it has
        // in between.
        EXPECT_EQ(e.planes[0].typeCurve[39], 0);
        EXPECT_EQ(e.planes[0].typeCurve[91], 255);
        // The sine curve must have reached full brightness at the high limit itself, and the
        // cosine curve must start from 0 at the low limit.
        if (type == kEnhanceSine) {
            EXPECT_EQ(e.planes[0].typeCurve[90], 255);
        }
        if (type == kEnhanceCosine) {
            EXPECT_EQ(e.planes[0].typeCurve[40], 0);
        }
    }
    // Reset settings pass the type curve through unchanged; a plane without valid limits is left.
    e.type = kEnhanceGaussian;
    e.ComputeCurves();
    EXPECT_EQ(e.planes[0].outputCurve, e.planes[0].typeCurve);
    // Only plane 0 got statistics above, so plane 1 has no valid limits. Planes run from 0 to 2,
    // so 3 is refused, and a count of planes must be 1 to 3.
    EXPECT_FALSE(e.ApplyAdjustments(1));
    EXPECT_FALSE(e.ComputeTypeCurve(3));
    EXPECT_FALSE(e.ComputeStatistics(0));
    EXPECT_FALSE(e.ComputeStatistics(4));
    // For a plane that does not exist the limits are the whole range, 0 to 255.
    EXPECT_EQ(e.GetLowLimit(3), 0);
    EXPECT_EQ(e.GetHighLimit(3), 255);
}

TEST(ImageEnhancement, TypeNames) {
    // The numbers -1 and 6 lie just outside the known types and must give a name all the same.
    const std::map<int32_t, std::string> names = {
        {-1, "(unknown)"}, {0, "Linear"}, {1, "Min-max"}, {2, "Histogram equalisation"},
        {3, "Gaussian"},   {4, "Sine"},   {5, "Cosine"},  {6, "(unknown)"}};
    for (const auto& [type, name] : names) EXPECT_EQ(GetEnhancementTypeName(type), name) << type;
}

// Fills every tile through its pixels, as an output would, and writes it to the working copy.
template <typename Pixel>
void Paint(CTiledImage& image, Pixel pixel) {
    // The pixel function gets image coordinates: the tile's corner plus the place in its bitmap.
    // In a tile whose left edge is at 512, column 5 is x = 517, so a pattern runs on across tile
    // borders.
    for (CImageTile* tile = image.GetFirstTile(true); tile; tile = image.GetNextTile(true)) {
        CDibBitmap& bitmap = tile->GetBitmap();
        const int32_t bytes = image.GetBitsPerPixel() / 8;
        for (int32_t y = 0; y < bitmap.Height(); ++y) {
            for (int32_t x = 0; x < bitmap.Width(); ++x) {
                pixel(bitmap.Row(y) + x * bytes, tile->GetRect().left + x, tile->GetRect().top + y);
            }
        }
        // A failed ASSERT leaves only this function. The calling test goes on, with the failure
        // recorded.
        ASSERT_TRUE(image.WriteTileData(tile));
    }
}

// Reads the ".enh" file with the reference's struct reader: name -> value text.
std::map<std::string, std::string> ReadBack(const fs::path& file, const fs::path& dump) {
    const std::string command = "/usr/bin/python3 " + kReference + " enh " + file.string() + " > " + dump.string();
    // EXPECT and not ASSERT, because an ASSERT returns without a value and can't be used in a
    // function that returns one.
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::map<std::string, std::string> fields;
    std::ifstream in(dump);
    // Each line is a name and then its value. The blanks after the name are skipped and the rest
    // of the line is taken whole, since a histogram or curve is many numbers in one value.
    std::string name, value;
    while (in >> name && std::getline(in >> std::ws, value)) fields[name] = value;
    return fields;
}

template <typename Values>
std::string Join(const Values& values) {
    // Single blanks between the numbers and none at the ends, the form in which the reader prints
    // its lists.
    std::string text;
    for (const auto v : values) text += (text.empty() ? "" : " ") + std::to_string(v);
    return text;
}

// Every field of the record as the reader found it at the format's offsets.
void ExpectFileHolds(const CImageEnhancement& e, std::map<std::string, std::string> f) {
    // The map is passed by value because [] adds an entry for a missing name. Such an entry is
    // empty, so a field that the reader did not print fails its comparison.
    EXPECT_EQ(f["size"], "9520");
    EXPECT_EQ(f["version"], "6");
    EXPECT_EQ(f["type"], std::to_string(e.type));
    EXPECT_EQ(f["curvescomputed"], std::to_string(e.curvesComputed));
    EXPECT_EQ(f["linked"], std::to_string(e.linkedPlane));
    for (int m = 0; m < 3; ++m) {
        const TEnhancementPlane& p = e.planes[m];
        const std::string k = "p" + std::to_string(m) + ".";
        SCOPED_TRACE(k);
        EXPECT_EQ(f[k + "planeversion"], "4");
        EXPECT_EQ(f[k + "statversion"], "3");
        EXPECT_EQ(f[k + "curveversion"], "1");
        EXPECT_EQ(f[k + "brightness"], std::to_string(p.brightness));
        EXPECT_EQ(f[k + "contrast"], std::to_string(p.contrast));
        EXPECT_EQ(f[k + "centreshift"], std::to_string(p.centreShift));
        EXPECT_EQ(f[k + "invert"], std::to_string(p.invert));
        // Doubles are compared as numbers: their text can differ in digits between Python and
        // std::to_string, though the value is the same.
        EXPECT_DOUBLE_EQ(std::stod(f[k + "lowclip"]), p.lowClipPercent);
        EXPECT_DOUBLE_EQ(std::stod(f[k + "highclip"]), p.highClipPercent);
        EXPECT_DOUBLE_EQ(std::stod(f[k + "gamma"]), p.gamma);
        EXPECT_EQ(f[k + "hist"], Join(p.histogram));
        EXPECT_EQ(f[k + "pixelcount"], std::to_string(p.pixelCount));
        EXPECT_EQ(f[k + "weightedsum"], std::to_string(p.weightedSum));
        EXPECT_EQ(f[k + "low"], std::to_string(p.lowLimit));
        EXPECT_EQ(f[k + "high"], std::to_string(p.highLimit));
        EXPECT_DOUBLE_EQ(std::stod(f[k + "mean"]), p.mean);
        EXPECT_DOUBLE_EQ(std::stod(f[k + "sd"]), p.standardDeviation);
        EXPECT_EQ(f[k + "valid"], std::to_string(p.limitsValid));
        EXPECT_DOUBLE_EQ(std::stod(f[k + "statclip"]), p.statisticsClipPercent);
        EXPECT_EQ(f[k + "typecurve"], Join(p.typeCurve));
        EXPECT_EQ(f[k + "outcurve"], Join(p.outputCurve));
    }
}

TEST(ImageEnhancement, EightBitImageGetsAGreyPaletteAndItsFile) {
    if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
    test::TempDir dir;
    CTiledImage image(dir.path().string());
    ASSERT_TRUE(image.Create(1000, 700, 8, nullptr, 0, nullptr));
    // Values 10 to 200, with a few pixels at 0 and 255 that take no part.
    Paint(image, [](uint8_t* px, int32_t x, int32_t y) {
        *px = (x == 5 && y < 3) ? 0 : (x == 6 && y < 3) ? 255 : static_cast<uint8_t>(10 + (x + y) % 191);
    });
    CImageEnhancement e;
    e.Reset();
    ASSERT_TRUE(e.Apply(kEnhanceMinMax, &image));
    const TEnhancementPlane& p = e.planes[0];
    EXPECT_EQ(p.histogram[0], 0u);
    EXPECT_EQ(p.histogram[255], 0u);
    // Three pixels at 0 and three at 255 are not counted, which leaves 699994.
    EXPECT_EQ(p.pixelCount, 1000u * 700u - 6u);
    EXPECT_EQ(p.lowLimit, 10);
    EXPECT_EQ(p.highLimit, 200);
    for (int32_t i = 0; i < 256; ++i) {
        // The line from low limit to high limit, cut to a whole number. For 100 it is 90 * 255 /
        // 190 = 120.79, so 120, as checked on its own after the loop.
        const int32_t want = i < 10 ? 0 : i > 200 ? 255 : static_cast<int32_t>((i - 10) * (255.0 / 190));
        ASSERT_EQ(p.outputCurve[i], want) << i;
        // Multiplying by 0x010101 puts the value into all three colour bytes: 120 is 0x78 and
        // gives 0x787878. The mask leaves the top byte out of the comparison.
        EXPECT_EQ(image.GetFile().GetPaletteArray()->at(i) & 0xFFFFFFu, static_cast<uint32_t>(want) * 0x010101u);
    }
    EXPECT_EQ(p.outputCurve[100], 120);
    EXPECT_EQ(e.planes[1].limitsValid, 0);  // untouched planes of a grey image
    // The pixels themselves stay: the palette makes the view.
    CImageTile* tile = image.GetTile(image.GetTileIndex(999, 699));
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->GetBitmap().Row(tile->ToTileRow(699))[999 - tile->GetRect().left], 10 + (999 + 699) % 191);

    const fs::path file = dir / "view.enh";
    ASSERT_TRUE(e.Save(file.string()));
    EXPECT_EQ(fs::file_size(file), static_cast<uintmax_t>(CImageEnhancement::kFileSize));
    ExpectFileHolds(e, ReadBack(file, dir / "dump.txt"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);  // TIM, enh, dump
}

TEST(ImageEnhancement, ColourImagesGetTheirPixelsMapped) {
    if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
    test::TempDir dir;
    struct Depth {
        int32_t bitsPerPixel;
        int32_t type;
    };
    // Both colour depths, each with a type that stretches the values and with the linear type,
    // whose result can also be worked out without the curves.
    for (const Depth d : {Depth{32, kEnhanceMinMax}, Depth{24, kEnhanceHistogramEqualisation}, Depth{32, kEnhanceLinear},
                          Depth{24, kEnhanceLinear}}) {
        SCOPED_TRACE(std::to_string(d.bitsPerPixel) + " bits, type " + std::to_string(d.type));
        CTiledImage image(dir.path().string());
        ASSERT_TRUE(image.Create(700, 600, d.bitsPerPixel, nullptr, 0, nullptr));
        // The byte ranges differ by channel: blue 30 to 179, green 5 to 244, red 0 to 255. A
        // mix-up of channels thus shows up in the limits as well as in the pixels.
        auto source = [](int32_t x, int32_t y, int channel) {
            return static_cast<uint8_t>(channel == 0 ? 30 + x % 150 : channel == 1 ? 5 + (x * y) % 240 : y % 256);
        };
        Paint(image, [&](uint8_t* px, int32_t x, int32_t y) {
            for (int c = 0; c < 3; ++c) px[c] = source(x, y, c);  // blue, green, red
            // Any value but 255 will do here, so that the fourth byte set to 255 by the
            // enhancement can be told from one left alone.
            if (d.bitsPerPixel == 32) px[3] = 7;
        });
        CImageEnhancement e;
        e.Reset();
        // Without this, one plane's settings would serve all three, and the brightness and invert
        // below would not stay with their own planes.
        e.linkedPlane = -1;
        e.planes[1].brightness = 20;
        e.planes[2].invert = 1;
        ASSERT_TRUE(e.Apply(d.type, &image));
        // Planes count red, green, blue, while a pixel's bytes run blue, green, red. Byte c
        // therefore belongs to plane 2 - c, and plane 2 has the limits of the blue source.
        EXPECT_EQ(e.planes[2].lowLimit, 30);
        EXPECT_EQ(e.planes[2].highLimit, 179);
        EXPECT_EQ(e.planes[0].highLimit, 254);  // 0 and 255 take no part
        // Over a million values are compared for each image, so mismatches are counted and
        // reported once.
        int32_t wrong = 0;
        for (CImageTile* tile = image.GetFirstTile(true); tile; tile = image.GetNextTile(true)) {
            const CDibBitmap& bitmap = tile->GetBitmap();
            const int32_t bytes = d.bitsPerPixel / 8;
            for (int32_t y = 0; y < bitmap.Height(); ++y) {
                for (int32_t x = 0; x < bitmap.Width(); ++x) {
                    const uint8_t* px = bitmap.Row(y) + x * bytes;
                    const int32_t ix = tile->GetRect().left + x, iy = tile->GetRect().top + y;
                    for (int c = 0; c < 3; ++c) {
                        // The source is worked out again from the coordinates, because the image
                        // now holds only the mapped values.
                        const int32_t want = e.planes[2 - c].outputCurve[source(ix, iy, c)];
                        if (px[c] != want) ++wrong;
                        // Linear does not stretch, so the result follows from the settings alone:
                        // blue is only inverted, 30 becoming 225, and red, with neutral settings,
                        // stays as it was. This would catch a fault in the curve itself, which the
                        // check above takes as given.
                        if (d.type == kEnhanceLinear && c == 0 && px[c] != 255 - source(ix, iy, c)) ++wrong;
                        if (d.type == kEnhanceLinear && c == 2 && px[c] != source(ix, iy, c)) ++wrong;
                    }
                    if (bytes == 4 && px[3] != 255) ++wrong;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
        const fs::path file = dir / "colour.enh";
        ASSERT_TRUE(e.Save(file.string()));
        ExpectFileHolds(e, ReadBack(file, dir / "dump.txt"));
    }
}

// A multi-tile image of every tile shape, enhanced by the workers, against counts and mappings
// made pixel by pixel; a change still only in the cache counts, and the cache sees the result.
TEST(ImageEnhancementThreads, MultiTileImageMatchesAPixelByPixelReference) {
    // The expected counts are made here in C++, so this test also runs where Python is missing.
    test::TempDir dir;
    auto source = [](int32_t x, int32_t y, int channel) {
        return static_cast<uint8_t>(channel == 0 ? (x * 7 + y) % 256 : channel == 1 ? (x ^ y) % 256 : (x * y) % 253);
    };
    for (const int32_t bitsPerPixel : {8, 24, 32}) {
        SCOPED_TRACE(std::to_string(bitsPerPixel) + " bits");
        const int32_t bytes = bitsPerPixel / 8;
        CTiledImage image(dir.path().string());
        ASSERT_TRUE(image.Create(1100, 1030, bitsPerPixel, nullptr, 0, nullptr));  // 3 x 3 tiles
        Paint(image, [&](uint8_t* px, int32_t x, int32_t y) {
            for (int c = 0; c < bytes && c < 3; ++c) px[c] = source(x, y, c);
            if (bytes == 4) px[3] = 9;
        });
        // Pixel (1030, 600) of tile 5 changed through the cache only.
        CImageTile* held = image.GetTile(image.GetTileIndex(1030, 600));
        ASSERT_NE(held, nullptr);
        // Points into the tile's own bitmap. WriteTileData() is not called after the change, so
        // the working copy still holds the old pixel when Apply() starts.
        uint8_t* changed = held->GetBitmap().Row(held->ToTileRow(600)) + (1030 - held->GetRect().left) * bytes;
        // What the image should now hold: the pattern, but 100, 101 and 102 at the changed pixel.
        // The pattern has 130 in its first byte there, so counting the old pixel would put the
        // histogram off.
        auto value = [&](int32_t x, int32_t y, int c) -> uint8_t {
            return x == 1030 && y == 600 ? static_cast<uint8_t>(100 + c) : source(x, y, c);
        };
        for (int c = 0; c < bytes && c < 3; ++c) changed[c] = static_cast<uint8_t>(100 + c);

        // Counts pixel by pixel in image order, without regard to tiles. Grey goes to plane 0 and
        // colour byte c to plane 2 - c.
        std::array<Histogram, 3> want{};
        for (int32_t y = 0; y < 1030; ++y)
            for (int32_t x = 0; x < 1100; ++x)
                for (int c = 0; c < (bytes == 1 ? 1 : 3); ++c) ++want[bytes == 1 ? 0 : 2 - c][value(x, y, c)];
        // Black and white take no part in the enhancement, so its histograms have these two bins
        // empty.
        for (Histogram& h : want) h[0] = h[255] = 0;

        CImageEnhancement e;
        e.Reset();
        ASSERT_TRUE(e.Apply(kEnhanceHistogramEqualisation, &image));
        for (int plane = 0; plane < (bytes == 1 ? 1 : 3); ++plane) EXPECT_EQ(e.planes[plane].histogram, want[plane]);
        int32_t wrong = 0;
        for (CImageTile* tile = image.GetFirstTile(true); tile; tile = image.GetNextTile(true)) {
            const CDibBitmap& bitmap = tile->GetBitmap();
            for (int32_t y = 0; y < bitmap.Height(); ++y) {
                for (int32_t x = 0; x < bitmap.Width(); ++x) {
                    const uint8_t* px = bitmap.Row(y) + x * bytes;
                    const int32_t ix = tile->GetRect().left + x, iy = tile->GetRect().top + y;
                    for (int c = 0; c < bytes && c < 3; ++c) {
                        // A grey image keeps its pixels and changes only its palette, so the
                        // painted value is expected there; colour pixels go through their plane's
                        // curve.
                        const int32_t expected = bytes == 1 ? value(ix, iy, c) : e.planes[2 - c].outputCurve[value(ix, iy, c)];
                        wrong += px[c] != expected;
                    }
                    if (bytes == 4) wrong += px[3] != 255;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(ImageEnhancement, ImageOfOnlyBlackAndWhiteHasNoCountedPixels) {
    test::TempDir dir;
    CTiledImage image(dir.path().string());
    ASSERT_TRUE(image.Create(600, 600, 8, nullptr, 0, nullptr));
    // Columns alternate between 0 and 255, the two values that are not counted.
    Paint(image, [](uint8_t* px, int32_t x, int32_t) { *px = x % 2 ? 255 : 0; });
    CImageEnhancement e;
    e.Reset();
    ASSERT_TRUE(e.Apply(kEnhanceMinMax, &image));
    EXPECT_EQ(e.planes[0].pixelCount, 0u);
    // Having nothing to count is no failure: the limits are valid and both 0. The min-max curve
    // then becomes a step, 0 at 0 and 255 everywhere above.
    EXPECT_EQ(e.planes[0].limitsValid, 1);
    EXPECT_EQ(e.planes[0].lowLimit, 0);
    EXPECT_EQ(e.planes[0].highLimit, 0);
    EXPECT_EQ(e.planes[0].outputCurve[0], 0);
    EXPECT_EQ(e.planes[0].outputCurve[1], 255);
    EXPECT_EQ(e.planes[0].outputCurve[255], 255);
    ASSERT_TRUE(e.Apply(kEnhanceHistogramEqualisation, &image));
    // Equalisation builds on the counts, and with none of them the whole curve stays 0.
    EXPECT_EQ(e.planes[0].outputCurve, (std::array<int32_t, 256>{}));
}

TEST(ImageEnhancement, LargeImageKeepsATrueMean) {
    test::TempDir dir;
    CTiledImage image(dir.path().string());
    ASSERT_TRUE(image.Create(6000, 6000, 8, nullptr, 0, nullptr));
    for (CImageTile* tile = image.GetFirstTile(true); tile; tile = image.GetNextTile(true)) {
        // 0xC8 is 200 in all three colour bytes, so each grey pixel becomes 200.
        ASSERT_TRUE(tile->Fill(0x00C8C8C8));
        ASSERT_TRUE(image.WriteTileData(tile));
    }
    CImageEnhancement e;
    e.Reset();
    ASSERT_TRUE(e.Apply(kEnhanceMinMax, &image));
    const TEnhancementPlane& p = e.planes[0];
    EXPECT_EQ(p.pixelCount, 36000000u);
    // The sum of the values is 36000000 * 200 = 7200000000, more than 32 bits hold. Its low 32
    // bits are 2905032704, which would give a mean near 80.7, so the mean has to come from a wider
    // sum than the one stored.
    EXPECT_EQ(p.mean, 200.0);
    EXPECT_EQ(p.standardDeviation, 0.0);
    EXPECT_EQ(p.weightedSum, static_cast<uint32_t>(7200000000ull));  // the file keeps the low 32 bits
    EXPECT_EQ(p.highLimit, 200);
}

TEST(ImageEnhancement, FailuresAndTheFileWrittenWholeOrNotAtAll) {
    test::TempDir dir;
    CImageEnhancement e;
    e.Reset();
    EXPECT_FALSE(e.Apply(kEnhanceMinMax, nullptr));
    // An image whose tiles can't be read gives no histograms rather than empty ones.
    CTiledImage unread(dir.path().string());
    // Create() was not called on this image, so it has no tiles to read.
    EXPECT_FALSE(e.ComputeHistograms(unread));
    EXPECT_FALSE(e.Apply(kEnhanceMinMax, &unread));
    // A depth the mapping does not know is refused rather than scrambled.
    CTiledImage deep(dir.path().string());
    // The refusal is checked only where the image class itself accepts 16 bits per pixel.
    if (deep.Create(64, 64, 16, nullptr, 0, nullptr)) {
        EXPECT_FALSE(e.Apply(kEnhanceMinMax, &deep));
    }

    // A missing folder makes the save fail, and the save must not create it.
    EXPECT_FALSE(e.Save((dir / "missing" / "x.enh").string()));
    EXPECT_FALSE(fs::exists(dir / "missing"));

    const fs::path file = dir / "job.enh";
    // The unnamed stream is destroyed at the end of the statement, so the old content is on disk
    // before Save() replaces it.
    std::ofstream(file) << "an older, longer file that must be replaced whole ...";
    e.type = kEnhanceSine;
    ASSERT_TRUE(e.Save(file.string()));
    const std::vector<uint8_t> bytes = e.ToBytes();
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> saved{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(saved, bytes);
    ASSERT_EQ(saved.size(), 9520u);
    // The file begins with two ints, low byte first: the version 6 at byte 0 and the type at byte
    // 4.
    EXPECT_EQ(saved[0], 6);
    EXPECT_EQ(saved[4], kEnhanceSine);
    // Nothing but the file and the image's working copy is left in the folder.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        // Names that start with TIM are the images' working copies and are left out. A temporary
        // file that Save() did not clear away would be listed here.
        if (entry.path().filename().string().rfind("TIM", 0) != 0) left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"job.enh"});
}

}  // namespace
}  // namespace halvarn
