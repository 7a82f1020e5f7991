// Stored polar-orbiter calibrations: every class re-stores byte for byte, its own fields sit
// at their places in the stored form, and a stream cut anywhere fails without changing the
// calibration it was read into.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <typeinfo>
#include <functional>
#include <memory>
#include <vector>

#include "calibration/avhrr_calibration.h"
#include "calibration/fengyun_calibration.h"
#include "calibration/fy3_imager_calibration.h"
#include "calibration/noaa_avhrr_calibration.h"
#include "platform/archive_stream.h"
#include "support/archive_bytes.h"

namespace halvarn {
namespace {

using Bytes = std::vector<uint8_t>;
using test::StoreBytes;

std::unique_ptr<CCalibration> Load(Bytes bytes, size_t* left = nullptr) {
    CArchiveStream ar(&bytes, CArchiveStream::kLoad);
    std::unique_ptr<CCalibration> cal(CCalibration::CreateFromArchive(ar));
    if (left) *left = ar.Remaining();
    return cal;
}

// A distinct value for every stored float: 1.5, 2.5, ... in the order they are handed out.
struct Counter {
    float next = 1.5f;
    float operator()() { return next += 1.0f; }
};

void FillThermal(Counter& n, TAVHRRThermalCoefficients& t, TAVHRRPassValues& p) {
    for (auto& prt : t.prt)
        for (float& d : prt) d = n();
    for (float& w : t.prtWeight) w = n();
    t = {t.prt, t.prtWeight, n(), n(), n(), n(), n(), n(), n(), n()};
    p = {n(), n(), n(), n(), n(), n(), n(), n()};
}

void Rebuild(CBaseAVHRRCalibration& cal, int channel) {
    cal.SetChannel(channel);
    cal.SetScanLines(300);
    cal.InitialiseChannel(10, true);
    cal.SetValueFormat("%.1f");
}

std::unique_ptr<CCalibration> MakeKLM(int code) {
    auto cal = std::unique_ptr<CHRPTKLMCalibration>(code == 23 ? new CAHRPTACalibration : new CHRPTKLMCalibration);
    Counter n;
    cal->VisibleCoefficients() = {n(), n(), n(), n(), 321};
    FillThermal(n, cal->Thermal(), cal->Pass());
    cal->Set3B(true);
    Rebuild(*cal, 2);
    return cal;
}

std::unique_ptr<CCalibration> MakeHRPT(int code) {
    auto cal = std::unique_ptr<CHRPTAVHRRCalibration>(code == 17 ? static_cast<CHRPTAVHRRCalibration*>(new CHRPT12Calibration)
                                                                 : new CHRPT14Calibration);
    Counter n;
    cal->VisibleCoefficients() = {200, 1999, n(), n(), n(), n()};
    FillThermal(n, cal->Thermal(), cal->Pass());
    cal->PassVisibleValues() = {n(), n(), 1};
    if (auto* n12 = dynamic_cast<CHRPT12Calibration*>(cal.get()))
        for (int column = 0; column < 4; ++column)
            for (auto& row : n12->Linearisation()) row[static_cast<size_t>(column)] = n();
    Rebuild(*cal, 1);
    return cal;
}

std::unique_ptr<CCalibration> MakeFengYun() {
    auto cal = std::make_unique<CFengYunCalibration>();
    Counter n;
    auto& c = cal->Coefficient();
    c.visibleGain = n();
    c.visibleOffset = n();
    for (int t = 0; t < 4; ++t) {
        for (float& d : c.prt[static_cast<size_t>(t)]) d = n();
        c.prtWeight[static_cast<size_t>(t)] = n();
    }
    c.spaceRadiance = n();
    c.centralWavenumber = n();
    c.a = n();
    c.b = n();
    cal->Pass() = {n(), n(), n(), n(), n(), n(), n(), n()};
    Rebuild(*cal, 7);
    return cal;
}

std::unique_ptr<CCalibration> MakeSeaWiFS() {
    auto cal = std::make_unique<CSeaWiFSCalibration>();
    Rebuild(*cal, 3);
    return cal;
}

std::unique_ptr<CCalibration> MakeFY3(int code) {
    std::unique_ptr<CFY3ImagerCalibration> cal(code == 36 ? static_cast<CFY3ImagerCalibration*>(new CMERSICalibration)
                                                          : new CVIRRCalibration);
    cal->InitialiseFromFormat(CCalibration::kInfraRed, 12, false);
    cal->SetScaling({2048.25, 33.5, 1e-300, -7.125e10});
    return cal;
}

std::vector<std::function<std::unique_ptr<CCalibration>()>> Makers() {
    return {[] { return MakeHRPT(17); }, [] { return MakeHRPT(18); }, [] { return MakeKLM(19); }, MakeFengYun,
            MakeSeaWiFS, [] { return MakeKLM(23); }, [] { return MakeFY3(36); }, [] { return MakeFY3(37); }};
}

TEST(AVHRRCalibrationArchive, EveryClassRestoresByteIdentically) {
    for (const auto& make : Makers()) {
        auto original = make();
        SCOPED_TRACE(original->GetType());
        const Bytes bytes = StoreBytes(*original);
        size_t left = 1;
        auto loaded = Load(bytes, &left);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(left, 0u);
        EXPECT_EQ(typeid(*loaded), typeid(*original));
        EXPECT_EQ(StoreBytes(*loaded), bytes);
        EXPECT_EQ(loaded->IsCalibrated(), original->IsCalibrated());
        // A copy carries everything too.
        std::unique_ptr<CCalibration> copy(CCalibration::Clone(original.get()));
        copy->CopyFrom(*original);
        EXPECT_EQ(StoreBytes(*copy), bytes);
        for (int count : {1, 500, 1023}) {
            double a = 0, b = 0;
            EXPECT_EQ(loaded->ToPhysical(count, &a, 2), original->ToPhysical(count, &b, 2));
            if (!std::isnan(a) || !std::isnan(b)) {
                EXPECT_EQ(a, b);
            }
        }
    }
}

// The member's fields as the stored form lays them out, written independently of the classes.
Bytes Tail(const std::function<void(CArchiveStream&)>& write) {
    Bytes bytes;
    CArchiveStream ar(&bytes, CArchiveStream::kStore);
    write(ar);
    ar.Flush();
    return bytes;
}

bool EndsWith(const Bytes& all, const Bytes& tail) {
    return all.size() >= tail.size() && std::memcmp(all.data() + all.size() - tail.size(), tail.data(), tail.size()) == 0;
}

void WriteRun(CArchiveStream& ar, Counter& n, int values) {
    for (int i = 0; i < values; ++i) ar << n();
}

// The thermal coefficients as FillThermal handed them out (20 thermometer coefficients, 4
// weightings, then space radiance, b0, b1, b2, central wave number, A, B, wave number), in
// stored order: d0-d4 then the weighting per thermometer, correction and conversion
// interleaved.
void WriteThermal(CArchiveStream& ar, Counter& n) {
    std::vector<float> prt, weight;
    for (int i = 0; i < 20; ++i) prt.push_back(n());
    for (int i = 0; i < 4; ++i) weight.push_back(n());
    for (int t = 0; t < 4; ++t) {
        for (int d = 0; d < 5; ++d) ar << prt[static_cast<size_t>(t * 5 + d)];
        ar << weight[static_cast<size_t>(t)];
    }
    const float space = n(), b0 = n(), b1 = n(), b2 = n(), nu = n(), a = n(), b = n(), wn = n();
    ar << space << b0 << nu << b1 << a << b2 << b << wn;
}

TEST(AVHRRCalibrationArchive, MemberFieldsSitAtTheirPlaces) {
    // NOAA KLM: version, slopes, breakpoint, thermal coefficients, target values, 3B flag,
    // Planck terms and slope.
    auto klm = MakeKLM(19);
    const Bytes klmTail = Tail([](CArchiveStream& ar) {
        Counter n;
        ar << int32_t{1};
        WriteRun(ar, n, 4);
        ar << int32_t{321};
        WriteThermal(ar, n);
        const float c2 = n(), c1 = n(), target = n(), spaceCount = n(), temp = n(), rad = n(), slope = n(), icpt = n();
        ar << target << spaceCount << temp << rad << int32_t{1} << c2 << c1 << slope << icpt;
    });
    EXPECT_TRUE(EndsWith(StoreBytes(*klm), klmTail));

    // NOAA 12: the linearisation table column by column between the wave number and the
    // visible per-pass values.
    auto n12 = MakeHRPT(17);
    const Bytes n12Tail = Tail([](CArchiveStream& ar) {
        Counter n;
        ar << int32_t{1} << int32_t{200} << int32_t{1999};
        WriteRun(ar, n, 4);
        WriteThermal(ar, n);
        const float c2 = n(), c1 = n(), target = n(), spaceCount = n(), temp = n(), rad = n(), slope = n(), icpt = n();
        const float visSlope = n(), visIcpt = n();
        WriteRun(ar, n, 56);  // handed out column by column
        ar << visSlope << visIcpt << target << spaceCount << temp << rad << int32_t{1} << c2 << c1 << slope << icpt;
    });
    EXPECT_TRUE(EndsWith(StoreBytes(*n12), n12Tail));
    auto* table = dynamic_cast<CHRPT12Calibration*>(n12.get());
    ASSERT_TRUE(table);
    EXPECT_LT(table->Linearisation()[13][0], table->Linearisation()[0][1]) << "column 0 was handed out first";

    // Feng Yun: six coefficients per thermometer, each followed by its weighting.
    auto fy = MakeFengYun();
    const Bytes fyTail = Tail([](CArchiveStream& ar) {
        Counter n;
        ar << int32_t{1};
        WriteRun(ar, n, 2 + 4 * 7 + 4 + 8);
    });
    EXPECT_TRUE(EndsWith(StoreBytes(*fy), fyTail));

    auto mersi = MakeFY3(36);
    const Bytes mersiTail = Tail([](CArchiveStream& ar) { ar << int32_t{1} << 2048.25 << 33.5 << 1e-300 << -7.125e10; });
    EXPECT_TRUE(EndsWith(StoreBytes(*mersi), mersiTail));
}

TEST(AVHRRCalibrationArchive, CutStreamsFailAndChangeNothing) {
    for (const auto& make : Makers()) {
        auto original = make();
        SCOPED_TRACE(original->GetType());
        // A short table: its own reader has its own tests, and every cut costs a load.
        if (auto* avhrr = dynamic_cast<CBaseAVHRRCalibration*>(original.get())) avhrr->SetTable({1.5, 2.5, 3.5});
        const Bytes bytes = StoreBytes(*original);
        // Read into a calibration of the same class with other values.
        std::unique_ptr<CCalibration> target(CCalibration::CreateByType(original->GetType()));
        target->InitialiseFromFormat(CCalibration::kVisible, 8, false);
        const Bytes before = StoreBytes(*target);
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            Bytes part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
            ASSERT_EQ(Load(part), nullptr) << "cut at " << cut;
            if (cut < 4) continue;
            Bytes body(bytes.begin() + 4, bytes.begin() + static_cast<std::ptrdiff_t>(cut));
            CArchiveStream ar(&body, CArchiveStream::kLoad);
            ASSERT_THROW(target->Serialize(ar), CArchiveException) << "cut at " << cut;
            ASSERT_EQ(StoreBytes(*target), before) << "cut at " << cut;
        }
    }
}

}  // namespace
}  // namespace halvarn
