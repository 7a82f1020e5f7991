#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "receivers/receiver_kind_settings.h"
#include "receivers/receiver_settings.h"

namespace halvarn {
namespace {

// The fifteen demodulator values in the order the configuration block and the store use them.
std::vector<int32_t> DemodulatorValues(const CMorvaneLowRateReceiverSettings& s) {
    return {s.m_nDataRate,         s.m_nDifferentialDecoding, s.m_nDescrambling,   s.m_nSpectralInversion,
            s.m_nDataInversion,    s.m_nModulation,           s.m_nEbNoFaultLevel, s.m_nMinimumFaultGain,
            s.m_nMaximumFaultGain, s.m_nDRODriveVoltage,      s.m_nFadeTimeout,    s.m_nSweepBandwidth,
            s.m_nStepSize,         s.m_nMaximumDeviation,     s.m_nConfiguration};
}

// A tabled mode: its rate, inversion, modulation, sweep, step; the rest are the common mode values.
std::vector<int32_t> ModeValues(int32_t rate, int32_t inversion, int32_t modulation, int32_t sweep,
                                int32_t step) {
    return {rate, 0, 0, inversion, 0, modulation, 40, 5, 120, 1, 10, sweep, step, 0, 1};
}

const std::vector<int32_t> kCleared = {64000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 1};

enum class Build { kNew, kNewThenReset, kPlainThenReset };

struct Case {
    int kind;  // 3: 137 MHz receiver; 7, 8: synthesised receivers
    int mode;
    Build build;
    std::vector<int32_t> values;
    double frequency;  // < 0: the mode's base frequency, not checked here
    int downconverter;  // < 0: not checked
};

std::unique_ptr<CMorvaneLowRateReceiverSettings> Make(const Case& c) {
    std::unique_ptr<CMorvaneLowRateReceiverSettings> s;
    if (c.build == Build::kPlainThenReset) {
        if (c.kind == 3)
            s = std::make_unique<CMorvaneLowRate137ReceiverSettings>();
        else
            s = std::make_unique<CMorvaneLowRateSynthesisedReceiverSettings>(c.kind);
    } else if (c.kind == 3) {
        s = std::make_unique<CMorvaneLowRate137ReceiverSettings>(c.mode);
    } else {
        s = std::make_unique<CMorvaneLowRateSynthesisedReceiverSettings>(c.kind, c.mode);
    }
    if (c.build != Build::kNew) s->ResetDefaults(c.mode);
    return s;
}

TEST(LowRateReceiverSettings, ModeDefaultsOfEachKind) {
    const auto m4 = ModeValues(146900, 0, 0, 230, 411);
    const auto m7 = ModeValues(75000, 0, 0, 230, 210);
    const auto m14 = ModeValues(256000, 0, 0, 230, 210);
    const auto m16 = ModeValues(147000, 0, 0, 230, 411);
    const auto m17 = ModeValues(1150000, 1, 1, 1725, 1610);
    const auto m27 = ModeValues(463500, 0, 0, 230, 411);
    const auto m31 = ModeValues(64000, 0, 0, 230, 210);
    const Case cases[] = {
        {7, 17, Build::kNew, m17, 1691.0, 2},
        {8, 17, Build::kNew, m17, 1691.0, 2},
        {7, 17, Build::kPlainThenReset, m17, 1691.0, 2},
        {3, 4, Build::kNew, m4, 1691.0, -1},
        // The 137 MHz receiver's fixed frequency gives way to the mode's own on a reset.
        {3, 4, Build::kNewThenReset, m4, 0.0, -1},
        {3, 6, Build::kNewThenReset, m4, 1691.0, 2},
        {3, 16, Build::kNewThenReset, m16, 1691.0, -1},
        {3, 7, Build::kNew, m7, -1, -1},
        {8, 14, Build::kNew, m14, -1, -1},
        {7, 27, Build::kNew, m27, -1, -1},
        {8, 31, Build::kNew, m31, -1, -1},
        {3, 32, Build::kNew, m31, -1, -1},
        // A mode outside the table keeps the cleared values.
        {7, 0, Build::kNew, kCleared, 1691.0, 2},
        {3, 5, Build::kNewThenReset, kCleared, -1, -1},
        {8, 34, Build::kPlainThenReset, kCleared, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + " mode " + std::to_string(c.mode) + " build " +
                     std::to_string(static_cast<int>(c.build)));
        auto s = Make(c);
        EXPECT_EQ(s->GetKind(), c.kind);
        EXPECT_EQ(DemodulatorValues(*s), c.values);
        if (c.frequency >= 0) {
            EXPECT_DOUBLE_EQ(s->m_dFrequency, c.frequency);
        }
        if (c.downconverter >= 0) {
            EXPECT_EQ(s->m_nDownconverterType, c.downconverter);
        }
        // Only the fixed-plan downconverters 2 and 4 go with a low-rate receiver.
        EXPECT_FALSE(s->DownconverterSupportsMode(15, 6));
        EXPECT_TRUE(s->DownconverterSupportsMode(2, 6));
    }
}

}  // namespace
}  // namespace halvarn
