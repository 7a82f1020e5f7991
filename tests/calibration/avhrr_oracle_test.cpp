// The polar-orbiter calibrations' rebuilt tables against avhrr_oracle.py (beside this file),
// an independent computation of the published calibration model: published coefficients of
// NOAA-17 and Metop-A with per-pass values derived from PRT, internal-target and space counts
// as the NOAA KLM User's Guide does, NOAA 14's radiance correction, NOAA 12's linearisation
// table at every row boundary and each internal-target temperature band, and Feng Yun.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "calibration/fengyun_calibration.h"
#include "calibration/noaa_avhrr_calibration.h"
#include "platform/archive_stream.h"
#include "support/archive_bytes.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

// Replays a text file of expected results, line by line. A CAL line builds a calibration from its
// key=value words through Make, sends it through the archive and rebuilds its table; the V and COR
// lines after it check single table entries and NOAA 12 corrections against that calibration. The
// latest calibration is therefore state shared between lines, and a CAL line has to come before
// the lines that test it. Number, Numbers and F turn the text into values.
double Number(const std::string& text) {
    if (text == "nan") return std::nan("");
    double v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function without a
    // value and would not compile here. A bad number marks the test as failed and the read goes
    // on.
    EXPECT_EQ(r.ec, std::errc()) << text;
    return v;
}

std::vector<double> Numbers(const std::string& text) {
    std::vector<double> out;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');) out.push_back(Number(item));
    return out;
}

using Fields = std::map<std::string, std::string>;

// A missing key gives 0, so a line names just the values it needs. The narrowing to float matches
// the stored fields, which makes their rounding part of what is tested.
float F(const Fields& f, const char* key) {
    const auto at = f.find(key);
    return at == f.end() ? 0.0f : static_cast<float>(Number(at->second));
}

void FillThermal(const Fields& f, TAVHRRThermalCoefficients& t, TAVHRRPassValues& p) {
    // Thermometer coefficients are optional, but a line that has them must have weights too, since
    // at() throws on a missing key.
    if (f.count("prt")) {
        const auto prt = Numbers(f.at("prt"));
        const auto weights = Numbers(f.at("weights"));
        EXPECT_EQ(prt.size(), 20u);
        // Row by row, five coefficients to a thermometer: n = 7 goes to prt[1][2].
        for (size_t n = 0; n < 20; ++n) t.prt[n / 5][n % 5] = static_cast<float>(prt[n]);
        for (size_t n = 0; n < 4; ++n) t.prtWeight[n] = static_cast<float>(weights[n]);
    }
    t.spaceRadiance = F(f, "space");
    t.b0 = F(f, "b0");
    t.b1 = F(f, "b1");
    t.b2 = F(f, "b2");
    t.centralWavenumber = F(f, "nuc");
    t.a = F(f, "a");
    t.b = F(f, "b");
    t.wavenumber = F(f, "wavenumber");
    p = {F(f, "c2nu"), F(f, "c1nu3"), F(f, "meanTarget"), F(f, "meanSpace"), F(f, "targetT"), F(f, "targetN"),
         F(f, "slope"), F(f, "intercept")};
}

// A calibration of the line's class with the line's stored values.
std::unique_ptr<CBaseAVHRRCalibration> Make(int code, int channel, const Fields& f) {
    std::unique_ptr<CCalibration> made(CCalibration::CreateByType(code));
    auto* avhrr = dynamic_cast<CBaseAVHRRCalibration*>(made.get());
    EXPECT_TRUE(avhrr) << code;
    if (!avhrr) return nullptr;
    // Released before the new owner takes the pointer, and after the null check, so that a failed
    // cast leaves made to delete the object.
    made.release();
    std::unique_ptr<CBaseAVHRRCalibration> cal(avhrr);
    cal->SetChannel(channel);
    // 300 is the smallest number of scan lines for which InitialiseChannel rebuilds the table.
    cal->SetScanLines(300);
    if (auto* klm = dynamic_cast<CHRPTKLMCalibration*>(avhrr)) {
        klm->Set3B(F(f, "flag3B") != 0);
        // Without this test a line that gives no visible slopes would overwrite the default gains
        // of 1 with the zeros F returns for missing keys.
        if (f.count("gainA"))
            klm->VisibleCoefficients() = {F(f, "gainA"), F(f, "offsetA"), F(f, "gainB"), F(f, "offsetB"),
                                          static_cast<int32_t>(F(f, "breakpoint"))};
        FillThermal(f, klm->Thermal(), klm->Pass());
    } else if (auto* hrpt = dynamic_cast<CHRPTAVHRRCalibration*>(avhrr)) {
        FillThermal(f, hrpt->Thermal(), hrpt->Pass());
        hrpt->PassVisibleValues() = {F(f, "visSlope"), F(f, "visIntercept"), 1};
        if (auto* n12 = dynamic_cast<CHRPT12Calibration*>(avhrr)) {
            const auto table = Numbers(f.at("table"));
            EXPECT_EQ(table.size(), 56u);
            // Column by column, 14 rows to each of 4 columns, unlike the thermometer coefficients:
            // n = 15 goes to row 1, column 1.
            for (size_t n = 0; n < 56; ++n) n12->Linearisation()[n % 14][n / 14] = static_cast<float>(table[n]);
        }
    } else if (auto* fy = dynamic_cast<CFengYunCalibration*>(avhrr)) {
        auto& c = fy->Coefficient();
        c.visibleGain = F(f, "gain");
        c.visibleOffset = F(f, "offset");
        c.centralWavenumber = F(f, "nuc");
        c.a = F(f, "a");
        c.b = F(f, "b");
        // Feng Yun keeps its Planck terms in the fifth and sixth places, where the NOAA classes
        // keep the target temperature and radiance.
        fy->Pass() = {0, 0, 0, 0, F(f, "c2nu"), F(f, "c1nu3"), F(f, "slope"), F(f, "intercept")};
    }
    return cal;
}

TEST(AVHRRCalibrationOracle, RebuiltTablesEqualThePublishedModel) {
    std::ifstream in(test::SourceDir() / "tests/calibration/avhrr_oracle.txt");
    ASSERT_TRUE(in.good());
    std::unique_ptr<CBaseAVHRRCalibration> cal;
    std::string label;
    int tables = 0, entries = 0, corrections = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "CAL") {
            int code = 0, channel = 0;
            words >> label >> code >> channel;
            Fields f;
            for (std::string w; words >> w;) f[w.substr(0, w.find('='))] = w.substr(w.find('=') + 1);
            auto made = Make(code, channel, f);
            ASSERT_TRUE(made);
            // The values travel as a stored calibration does.
            std::vector<uint8_t> bytes = test::StoreBytes(*made);
            // The calibration is stored before any rebuild, so the table checked later is computed
            // by the loaded object from the coefficients that came through the archive.
            CArchiveStream ar(&bytes, CArchiveStream::kLoad);
            std::unique_ptr<CCalibration> loaded(CCalibration::CreateFromArchive(ar));
            // For a moment cal and loaded both own the object. If the cast fails, cal is null, the
            // assertion returns and loaded deletes the object; otherwise the release below is
            // always reached.
            cal.reset(dynamic_cast<CBaseAVHRRCalibration*>(loaded.get()));
            ASSERT_TRUE(cal) << label;
            loaded.release();
            ASSERT_TRUE(cal->InitialiseChannel(10, false)) << label;
            ASSERT_EQ(cal->GetTable().size(), 1024u);
            ++tables;
        } else if (kind == "V") {
            int count = 0;
            std::string value;
            words >> count >> value;
            const double expected = Number(value);
            const double entry = cal->GetTable()[static_cast<size_t>(count)];
            double out = 0;
            // NaN needs its own branch because EXPECT_NEAR fails for any comparison with NaN.
            // ToPhysical must refuse such a count although the table has an entry for it.
            if (std::isnan(expected)) {
                EXPECT_TRUE(std::isnan(entry)) << label << " count " << count;
                EXPECT_FALSE(cal->ToPhysical(count, &out, 0)) << label << " count " << count;
            } else {
                EXPECT_NEAR(entry, expected, 1e-6) << label << " count " << count;
                ASSERT_TRUE(cal->ToPhysical(count, &out, 2)) << label << " count " << count;
                const bool thermal = cal->GetPlaneKind() == CCalibration::kInfraRed;
                // The table and the expected values are in Celsius, while unit 2 returns kelvin
                // for an infrared plane. Visible values come back unchanged.
                EXPECT_NEAR(out, thermal ? expected + 273.15 : expected, 1e-6) << label << " count " << count;
            }
            ++entries;
        } else if (kind == "COR") {
            std::string scene, target, correction;
            words >> scene >> target >> correction;
            auto* n12 = dynamic_cast<CHRPT12Calibration*>(cal.get());
            // A COR line makes sense only while the latest CAL line is a NOAA 12 one, as
            // TableCorrection belongs to that class.
            ASSERT_TRUE(n12) << label;
            EXPECT_NEAR(n12->TableCorrection(Number(scene)), Number(correction), 1e-9)
                << label << " scene " << scene;
            ++corrections;
        }
    }
    // Without these lower bounds an empty or shortened file would pass, as no line would be left
    // to fail.
    EXPECT_GE(tables, 30);
    EXPECT_GE(entries, 3000);
    EXPECT_GE(corrections, 150);
}

}  // namespace
}  // namespace halvarn
