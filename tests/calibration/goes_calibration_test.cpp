// The GOES calibrations: the LRIT and HRIT tables read from image data function texts, the
// ABI formulas on made coefficients and, on the real level 1b files, every pixel against an
// independent Python computation (abi_oracle.py); stored forms re-store byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "calibration/goes_abi_calibration.h"
#include "calibration/goes_xrit_calibration.h"
#include "foundation/netcdf_guard.h"
#include "platform/archive_stream.h"
#include "support/archive_bytes.h"
#include "support/test_env.h"
#include "transport/acquired_file.h"

namespace halvarn {
namespace {

class CLevel1bFile : public CAcquiredFile {
public:
    CLevel1bFile() { SetClassCode(kEUMETCastSAFFile); }
};

// Builds one halftone block of an image data function text: bit count, name, unit, then the
// entries as given. The entries must bring their own line ends, so that blocks can be joined, as
// one case below does with a discrete block in front.
std::string Halftone(int bits, const std::string& name, const std::string& unit, const std::string& entries) {
    return "$HALFTONE:=" + std::to_string(bits) + "\r\n_NAME:=" + name + "\r\n_UNIT:=" + unit + "\r\n" + entries;
}

TEST(GOESXRITCalibration, TablesFromImageDataFunctionTexts) {
    struct Case {
        const char* what;
        // Chooses the class, and with it the rule for picking a block: the LRIT class wants a name
        // with "calibrated" in it, in capitals or not, while the HRIT class takes names such as
        // "reflectance".
        bool hrit;
        std::string text;
        bool calibrated;
        // An entry holds from its count up to the next one, and counts before the first give 0.
        // With 0:=330.0 and 255:=170.0 in kelvin, counts 0 to 254 give 330 - 273.15 = 56.85 and
        // count 255 gives -103.15. A unit of 1 is a fraction and is multiplied by 100, so 0.25
        // becomes 25; per cent stays as it is.
        std::vector<std::pair<int, double>> values;  // count, value
        // Empty for units turned into Celsius or per cent; another unit, such as a radiance, comes
        // back as written.
        const char* unitName;
    } cases[] = {
        {"LRIT kelvin in capitals", false,
         Halftone(8, "IR Calibrated", "KELVIN", "0:=330.0\r\n255:=170.0\r\n"), true,
         {{0, 56.85}, {254, 56.85}, {255, -103.15}}, ""},
        {"LRIT without a calibrated sub-image", false, Halftone(8, "raw counts", "KELVIN", "0:=330.0\r\n"), false, {}, ""},
        {"LRIT picks the calibrated one after a discrete", false,
         "$DISCRETE:=8\r\n_NAME:=mask\r\n1:=land\r\n" + Halftone(8, "calibrated albedo", "%", "2:=5.5\r\n"), true,
         {{0, 0.0}, {1, 0.0}, {2, 5.5}, {255, 5.5}}, ""},
        {"HRIT fractions", true, Halftone(10, "reflectance", "1", "10:=0.25\r\n20:=0.5\r\n"), true,
         {{9, 0.0}, {10, 25.0}, {19, 25.0}, {20, 50.0}, {1023, 50.0}}, ""},
        {"HRIT brightness temperature", true, Halftone(12, "toa_brightness_temperature", "K", "0:=300\r\n"), true,
         {{0, 26.85}, {4095, 26.85}}, ""},
        {"HRIT radiance unit kept as written", true,
         Halftone(8, "radiance", "mW m-2 sr-1 (cm-1)-1", "1:=2.5\r\n"), true, {{0, 0.0}, {1, 2.5}, {255, 2.5}},
         "mW m-2 sr-1 (cm-1)-1"},
        {"bit count 0 refused", true, Halftone(0, "x", "1", "0:=1\r\n"), false, {}, ""},
        {"bit count 17 refused", false, Halftone(17, "calibrated", "kelvin", "0:=1\r\n"), false, {}, ""},
        {"bit count 40 refused", true, Halftone(40, "x", "1", "0:=1\r\n"), false, {}, ""},
        {"a value that is no number", false, Halftone(8, "calibrated", "kelvin", "3:=3,5\r\n"), false, {}, ""},
        {"no text", true, "", false, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CGOESXRITCalibration> cal;
        if (c.hrit)
            cal = std::make_unique<CGOESHRITCalibration>();
        else
            cal = std::make_unique<CGOESLRITCalibration>();
        std::vector<double> table;
        std::string unitName;
        ASSERT_EQ(cal->TableFromText(c.text, &table, &unitName), c.calibrated);
        if (!c.calibrated) continue;
        for (const auto& [count, value] : c.values) {
            ASSERT_LT(static_cast<size_t>(count), table.size());
            EXPECT_NEAR(table[count], value, 1e-9) << count;
        }
        EXPECT_EQ(unitName, c.unitName);
    }
}

TEST(GOESXRITCalibration, ClassesAndStoredForms) {
    std::unique_ptr<CCalibration> lrit(CCalibration::CreateByType(12)), hrit(CCalibration::CreateByType(26));
    ASSERT_TRUE(lrit && hrit);
    EXPECT_EQ(lrit->GetInstrumentName(), "Imager");
    EXPECT_TRUE(lrit->HasZenithCorrection());
    EXPECT_EQ(hrit->GetInstrumentName(), "Advanced Baseline Imager");
    EXPECT_FALSE(hrit->HasZenithCorrection());
    auto* table = static_cast<CGOESXRITCalibration*>(lrit.get());
    table->InitialiseFromFormat(CCalibration::kInfraRed, 8, true);
    // The table holds Celsius: asking for kelvin below gives -20.5 + 273.15 = 252.65.
    table->SetTable(std::vector<double>(256, -20.5));
    const std::vector<uint8_t> bytes = test::StoreBytes(*lrit);
    std::vector<uint8_t> copy = bytes;
    CArchiveStream ar(&copy, CArchiveStream::kLoad);
    std::unique_ptr<CCalibration> loaded(CCalibration::CreateFromArchive(ar));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(test::StoreBytes(*loaded), bytes);
    double value = 0;
    ASSERT_TRUE(loaded->ToPhysical(7, &value, 2));
    EXPECT_NEAR(value, 252.65, 1e-9);
}

TEST(GOESABICalibration, FormulasOnMadeCoefficients) {
    CGOESABICalibration cal;
    CGOESABICalibration::Coefficients c;
    c.kappa0 = 0.0019f, c.scaleFactor = 0.2f, c.addOffset = -20.0f, c.band = 2;
    cal.SetCoefficients(c);
    double value = 0;
    ASSERT_TRUE(cal.ToRadiance(1000, &value));
    // Radiance is count * scale + offset: 1000 * 0.2 - 20 = 180. The coefficients are floats, so
    // the tolerance is wider than for the later checks.
    EXPECT_NEAR(value, 180.0, 1e-4);
    ASSERT_TRUE(cal.ToPhysical(1000, &value, 0));
    // Band 2 gives reflectance in per cent, 100 * kappa0 * radiance = 100 * 0.0019 * 180 = 34.2.
    EXPECT_NEAR(value, 34.2, 1e-4);
    EXPECT_EQ(cal.GetPlaneName(), "Band 2");

    c.scaleFactor = 0.25f;  // radiance 0 at count 80, 100 at count 480
    c.band = 13, c.planckFk1 = 10803.3f, c.planckFk2 = 1392.74f, c.planckBc1 = 0.07550f, c.planckBc2 = 0.99975f;
    cal.SetCoefficients(c);
    // The temperature formula divides by the radiance and takes a logarithm, so zero and negative
    // radiances are refused. Count 80 gives 80 * 0.25 - 20 = 0 and count 10 gives -17.5.
    EXPECT_FALSE(cal.ToPhysical(80, &value, 2));  // radiance 0
    EXPECT_FALSE(cal.ToPhysical(10, &value, 2));  // below 0
    double kelvin = 0, celsius = 0, fahrenheit = 0;
    ASSERT_TRUE(cal.ToPhysical(480, &kelvin, 2));
    // The inverse Planck formula with the band correction, at radiance 100; the result is about
    // 296.9 K. The f suffixes matter: the coefficients were set from float literals, and doubles
    // here would shift the result by more than the 1e-9 allowed.
    const double expected = (1392.74f / std::log(10803.3f / 100.0 + 1.0) - 0.07550f) / 0.99975f;
    EXPECT_NEAR(kelvin, expected, 1e-9);
    // The last argument picks the unit: 0 for Celsius, 1 for Fahrenheit, 2 for kelvin.
    ASSERT_TRUE(cal.ToPhysical(480, &celsius, 0));
    ASSERT_TRUE(cal.ToPhysical(480, &fahrenheit, 1));
    EXPECT_NEAR(celsius, kelvin - 273.15, 1e-9);
    EXPECT_NEAR(fahrenheit, celsius * 1.8 + 32.0, 1e-9);
    // Just outside the bands 1 to 16, so neither formula applies.
    for (uint8_t band : {uint8_t{0}, uint8_t{17}}) {
        c.band = band;
        cal.SetCoefficients(c);
        EXPECT_FALSE(cal.ToPhysical(480, &value, 2)) << int{band};
    }
    CGOESABICalibration blank;
    EXPECT_FALSE(blank.ToRadiance(1, &value));
}

// The reference values for one file; index i names the same pixel in all three vectors.
struct Oracle {
    int width = 0, height = 0;
    std::vector<int32_t> counts;
    std::vector<double> radiance, physical;
};

// Runs the Python script, which writes its answer to a file, and reads that back in a fixed order:
// height and width as int32, the counts as int32, then radiance and physical values as doubles.
// The numbers are taken in the machine's own byte order.
Oracle RunOracle(const std::string& path, const test::TempDir& dir) {
    Oracle oracle;
    const std::string out = (dir / "oracle.bin").string();
    const std::string script = (test::SourceDir() / "tests/calibration/abi_oracle.py").string();
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    EXPECT_EQ(test::RunCommand(python + " '" + script + "' '" + path + "' '" + out + "'"), 0);
    std::ifstream in(out, std::ios::binary);
    // Zeros stand if the file could not be read, so the vectors stay empty and the caller stops at
    // its size check.
    int32_t shape[2] = {0, 0};
    in.read(reinterpret_cast<char*>(shape), sizeof shape);
    oracle.height = shape[0], oracle.width = shape[1];
    const size_t n = static_cast<size_t>(shape[0]) * static_cast<size_t>(shape[1]);
    oracle.counts.resize(n);
    oracle.radiance.resize(n);
    oracle.physical.resize(n);
    in.read(reinterpret_cast<char*>(oracle.counts.data()), static_cast<std::streamsize>(n * 4));
    in.read(reinterpret_cast<char*>(oracle.radiance.data()), static_cast<std::streamsize>(n * 8));
    in.read(reinterpret_cast<char*>(oracle.physical.data()), static_cast<std::streamsize>(n * 8));
    // Reading exactly the announced bytes keeps the stream good; a file that ends early sets the
    // fail bit.
    EXPECT_TRUE(in.good());
    return oracle;
}

// Relative tolerance of 1e-6, with a floor for values near zero: 300 may be off by 0.0003, 0 by
// 1e-9. A NaN on either side counts as not close.
bool Close(double ours, double theirs) { return std::fabs(ours - theirs) <= 1e-6 * std::max(std::fabs(theirs), 1e-3); }

TEST(GOESABICalibration, RealLevel1bFilesAgreeWithPython) {
    if (!std::filesystem::exists("/usr/bin/python3") ||
        test::RunCommand("/usr/bin/python3 -c 'import netCDF4' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-netcdf4 is not installed";
    const std::string folder = (test::SharedDir() / "testdata/goesr/").string();
    struct File {
        const char* name;
        int band;
        bool inverted;
        int bits;
    } files[] = {
        {"OR_ABI-L1b-RadM1-M6C01_G16_s20200010001262_e20200010001320_c20200010001364.nc", 1, false, 10},
        {"OR_ABI-L1b-RadM1-M6C13_G17_s20193002000275_e20193002000344_c20193002000386.nc", 13, true, 12},
    };
    test::TempDir dir("abi");
    for (const File& f : files) {
        SCOPED_TRACE(f.name);
        CLevel1bFile file;
        ASSERT_TRUE(file.Open(folder + f.name, false));
        std::unique_ptr<CCalibration> made(CCalibration::CreateByType(27));
        ASSERT_TRUE(made);
        ASSERT_TRUE(made->InitialiseFromFile(&file));
        EXPECT_FALSE(CNetCDFLock::IsHeld());
        auto& cal = static_cast<CGOESABICalibration&>(*made);
        EXPECT_EQ(cal.GetCoefficients().band, f.band);
        EXPECT_EQ(cal.IsInverted(), f.inverted);
        EXPECT_EQ(cal.GetBitsPerPixel(), f.bits);

        const Oracle oracle = RunOracle(folder + f.name, dir);
        ASSERT_GT(oracle.counts.size(), 0u);
        // Misses are counted rather than reported pixel by pixel, so a wrong formula gives one
        // number and not a flood of messages.
        size_t radianceMisses = 0, physicalMisses = 0, physicalValues = 0;
        for (size_t i = 0; i < oracle.counts.size(); ++i) {
            double radiance = 0, physical = 0;
            ASSERT_TRUE(cal.ToRadiance(oracle.counts[i], &radiance));
            radianceMisses += !Close(radiance, oracle.radiance[i]);
            const bool ours = cal.ToPhysical(oracle.counts[i], &physical, 2);
            // NaN from the script marks a pixel without a physical value, where a conversion that
            // succeeds is the miss.
            if (std::isnan(oracle.physical[i])) {
                physicalMisses += ours;
                continue;
            }
            ++physicalValues;
            physicalMisses += !ours || !Close(physical, oracle.physical[i]);
        }
        EXPECT_EQ(radianceMisses, 0u);
        EXPECT_EQ(physicalMisses, 0u);
        EXPECT_GT(physicalValues, oracle.counts.size() / 2);

        // Stored and read back byte for byte.
        const std::vector<uint8_t> bytes = test::StoreBytes(cal);
        std::vector<uint8_t> copy = bytes;
        CArchiveStream ar(&copy, CArchiveStream::kLoad);
        std::unique_ptr<CCalibration> loaded(CCalibration::CreateFromArchive(ar));
        ASSERT_TRUE(loaded);
        EXPECT_EQ(test::StoreBytes(*loaded), bytes);
    }
}

TEST(GOESABICalibration, DataSetLackingAValueStaysUncalibrated) {
    if (!test::HaveProgram("ncgen")) GTEST_SKIP() << "ncgen (netcdf-bin) is not installed";
    test::TempDir dir("abi");
    // Source text for a small data set with enough in it for the calibration to initialise. The
    // cases below take lines out of it by exact match, so a change of spacing here has to be made
    // there too.
    const std::string complete =
        "netcdf abi {\ndimensions:\n  band = 1 ;\n  y = 2 ;\n  x = 2 ;\nvariables:\n"
        "  float kappa0 ;\n  float esun ;\n  float earth_sun_distance_anomaly_in_AU ;\n  float planck_fk1 ;\n"
        "  float planck_fk2 ;\n  float planck_bc1 ;\n  float planck_bc2 ;\n  short Rad(y, x) ;\n"
        "    Rad:sensor_band_bit_depth = 12b ;\n    Rad:scale_factor = 0.2f ;\n    Rad:add_offset = -20.f ;\n"
        "  byte band_id(band) ;\ndata:\n  kappa0 = 0.0019 ;\n  esun = 1.5 ;\n  earth_sun_distance_anomaly_in_AU = 1 ;\n"
        "  planck_fk1 = 10803.3 ;\n  planck_fk2 = 1392.74 ;\n  planck_bc1 = 0.0755 ;\n  planck_bc2 = 0.99975 ;\n"
        "  band_id = 9 ;\n}\n";
    auto make = [&](const std::string& cdl, const std::string& name) {
        const std::string cdlPath = (dir / (name + ".cdl")).string(), ncPath = (dir / (name + ".nc")).string();
        // The temporary stream is closed at the end of this statement, so ncgen finds the whole
        // text on disk.
        std::ofstream(cdlPath) << cdl;
        EXPECT_EQ(test::RunCommand("ncgen -o '" + ncPath + "' '" + cdlPath + "'"), 0) << name;
        return ncPath;
    };
    {
        CLevel1bFile file;
        ASSERT_TRUE(file.Open(make(complete, "complete"), false));
        CGOESABICalibration cal;
        ASSERT_TRUE(cal.InitialiseFromFile(&file));
        EXPECT_TRUE(cal.IsInverted());  // band 9, whatever the file says
        EXPECT_EQ(cal.GetCoefficients().esun, 1.5f);
    }
    for (const char* line : {"  float kappa0 ;\n", "  float planck_bc2 ;\n", "    Rad:sensor_band_bit_depth = 12b ;\n",
                             "    Rad:add_offset = -20.f ;\n", "  byte band_id(band) ;\n"}) {
        std::string cdl = complete;
        cdl.erase(cdl.find(line), std::strlen(line));
        const std::string name(line);
        for (const char* data : {"  kappa0 = 0.0019 ;\n", "  planck_bc2 = 0.99975 ;\n", "  band_id = 9 ;\n"}) {
            // A value left without its variable would stop ncgen, so the data line goes together
            // with the declaration. Six characters after the indent identify it: "kappa0",
            // "planck" or "band_i", the last of which does not occur in sensor_band_bit_depth.
            if (name.find(std::string(data).substr(2, 6)) != std::string::npos) cdl.erase(cdl.find(data), std::strlen(data));
        }
        CLevel1bFile file;
        ASSERT_TRUE(file.Open(make(cdl, "lacking"), false));
        CGOESABICalibration cal;
        EXPECT_FALSE(cal.InitialiseFromFile(&file)) << line;
        EXPECT_FALSE(CNetCDFLock::IsHeld()) << line;
    }
}

}  // namespace
}  // namespace halvarn
