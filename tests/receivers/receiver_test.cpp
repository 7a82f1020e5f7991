#include "receivers/receiver.h"

#include <gtest/gtest.h>

#include <memory>

#include "receivers/receiver_settings.h"

namespace halvarn {
namespace {

TEST(Receivers, OnlyTheExternallyControlledReceiverIsMade) {
    for (int kind : {-1, 0, 1, 3, 7, 8, 9, 12, 99}) {
        std::unique_ptr<CReceiverSettings> s(CreateReceiverSettingsForMode(kind, 6));
        std::unique_ptr<CReceiver> r(CreateReceiver(kind, s.get(), 6));
        EXPECT_FALSE(s) << kind;
        EXPECT_FALSE(r) << kind;
    }
    EXPECT_EQ(CReceiver::GetKindName(1), "Quorum MetCom/LRD-100");
    EXPECT_EQ(CReceiver::GetKindName(11), "Externally controlled");
    EXPECT_EQ(CReceiver::GetKindName(12), "Orbital Systems D-300");
    EXPECT_EQ(CReceiver::GetKindName(4), "(unknown)");

    std::unique_ptr<CReceiverSettings> s(CreateReceiverSettingsForMode(11, 27));
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->IsKind(11));
    EXPECT_DOUBLE_EQ(s->m_dFrequency, 1694.1);
    EXPECT_EQ(s->m_nDataRatePreset, 3);
    std::unique_ptr<CReceiver> r(CreateReceiver(11, s.get(), 27));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->Enable(false));
    EXPECT_FALSE(r->IsProgrammable());
    EXPECT_FALSE(r->IsDownconverterControllable());
    EXPECT_FALSE(r->AllowsReprogramming());
    EXPECT_FALSE(r->IsConfigured());
    EXPECT_TRUE(r->Configure(27, s.get(), false, 2));
    EXPECT_TRUE(r->IsReceiverConfigured());
    EXPECT_TRUE(r->IsConfigured());
}

TEST(ReceiverSettings, ExternalKindComparesAndStoresNothing) {
    CExternalReceiverSettings a, b;
    b.m_dFrequency = 1.0;
    b.m_strSerialPort = "/dev/ttyUSB0";
    EXPECT_FALSE(a.IsDifferent(b));
    CReceiverSettings other(12);
    EXPECT_TRUE(a.IsDifferent(other));
    EXPECT_TRUE(a.Save(RegCurrentUser(), "Software\\Morvane\\Test\\Receiver", nullptr));
    EXPECT_TRUE(a.Load(RegCurrentUser(), "Software\\Morvane\\Test\\Receiver", true, nullptr));
    EXPECT_TRUE(a.DownconverterSupportsMode(2, 6));
    EXPECT_FALSE(a.DownconverterSupportsMode(13, 6));
    EXPECT_TRUE(a.DownconverterSupportsMode(13, 22));
}

}  // namespace
}  // namespace halvarn
