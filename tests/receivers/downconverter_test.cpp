/*
 * Checks downconverters of two sorts: models whose frequency offset is looked up by receiver mode,
 * and a model programmed over a serial line. The first sort is compared with a table written out
 * here, mode by mode. For the second, a small line protocol class runs against a scripted
 * pseudo-terminal peer, whose trace shows which commands Configure sent and in which order. That
 * trace keeps growing through the test, so its later size checks include the earlier exchanges.
 */
#include "receivers/downconverter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/format.h"
#include "receivers/fixed_plan_downconverters.h"
#include "receivers/receiver.h"
#include "receivers/receiver_kind_settings.h"
#include "support/pty_peer.h"

namespace halvarn {
namespace {

TEST(Downconverters, EveryFixedPlanModelGivesItsOffsetInEveryMode) {
    // The plan of each model: offset per mode, 0 for every mode not listed.
    const std::set<int> hrptAndLrit = {0, 6, 12, 16, 18, 26, 27, 32};
    const std::set<int> withHrit = {0, 6, 12, 16, 17, 18, 26, 27, 32, 33};
    const std::set<int> geostationary = {6, 16, 17, 27, 32, 33};
    struct Row {
        int type;
        const char* name;
        double offset;
        std::set<int> modes;
        double dmsp;  // mode 13
    };
    const Row plan[] = {
        {0, "Wilmanco 1702.5-137.5MHz", 1565, hrptAndLrit, 0},
        {2, "Quorum 1691-137.5MHz", 1553.5, withHrit, 0},
        {4, "Wilmanco 1691-137.5MHz", 1553.5, withHrit, 0},
        {6, "Quorum METMF", 1556, withHrit, 2115},
        {7, "Lannion DC-1555.4", 1555.4, geostationary, 0},
        {8, "Lannion DC-1548.2", 1548.2, geostationary, 0},
        {9, "Quorum L/S-Band", 1565, hrptAndLrit, 2115},
        {10, "Quorum 1702.5-137.5MHz", 1565, hrptAndLrit, 0},
        {11, "DIRPF DC-1548.7", 1548.7, geostationary, 0},
        {12, "DIRPF DC-1550.1", 1550.1, geostationary, 0},
    };
    for (const Row& row : plan) {
        std::unique_ptr<CDownconverter> d(CreateDownconverter(row.type));
        ASSERT_TRUE(d) << row.type;
        EXPECT_TRUE(d->IsModelType(row.type));
        EXPECT_EQ(CDownconverter::GetModelName(row.type), row.name);
        EXPECT_FALSE(d->IsControllable());
        // The range runs past both ends of the listed modes, 0 to 33, so unknown modes are held to
        // an offset of 0 as well.
        for (int mode = -1; mode <= 37; ++mode) {
            // Mode 13 is in none of the sets and takes its value from the dmsp column. Type 6 thus
            // gives 2115 in mode 13, 1556 in mode 17 and 0 in mode 1.
            const double expected = mode == 13 ? row.dmsp : row.modes.count(mode) ? row.offset : 0;
            EXPECT_EQ(d->GetOffset(mode, 1700.0), expected) << row.name << " in mode " << mode;
        }
    }
    EXPECT_NE(dynamic_cast<CLannionDC15482Downconverter*>(std::unique_ptr<CDownconverter>(CreateDownconverter(8)).get()),
              nullptr);
    for (int type : {-1, 1, 3, 5, 13, 14, 19, 100}) EXPECT_EQ(CreateDownconverter(type), nullptr) << type;
}

TEST(Downconverters, AFixedPlanModelConfiguresWithoutOpeningAnything) {
    CQuorumLRD200BReceiverSettings s(27);
    s.m_nDownconverterType = 8;
    std::unique_ptr<CDownconverter> d(CreateDownconverter(8));
    EXPECT_TRUE(d->Configure(27, &s, true, 2));
    EXPECT_FALSE(d->IsOpen());
    // Without settings the configuration is refused, even for a model that has nothing to program.
    EXPECT_FALSE(d->Configure(27, nullptr, true, 2));
    EXPECT_FALSE(d->SendCommand("x"));
    std::string text;
    EXPECT_TRUE(d->GetStatusText(&text, 3));
    EXPECT_EQ(text, "Downconverter: Lannion DC-1548.2");
}

// A serially controlled model with a line protocol: "?f" and "?p" ask, "f<MHz>" and "p<n>" set,
// "OK" confirms; every line ends with a carriage return.
class LineDownconverter : public CDownconverter {
public:
    LineDownconverter() : CDownconverter(16) {}
    bool PrepareCommand(std::string* command) override {
        if (!command) return false;
        *command += '\r';
        return true;
    }
    int GetReplyBufferLength(int) override { return 32; }
    bool IsReplyComplete(int, const char* buffer, int total, int) override {
        // A reply may arrive in pieces, so it counts as complete only when the last byte received
        // is the carriage return.
        return buffer && total > 0 && buffer[total - 1] == '\r';
    }
    bool IsControllable() const override { return true; }
    bool CanReadBack() const override { return true; }
    bool CanSetFrequency(int) const override { return true; }
    bool CanGetFrequency() const override { return true; }
    bool CanSetPolarisation(int) const override { return true; }
    bool CanGetPolarisation() const override { return true; }
    bool GetFrequency(double* mhz, int) override {
        std::string reply;
        if (!Ask("?f", &reply)) return false;
        *mhz = std::strtod(reply.c_str(), nullptr);
        return true;
    }
    bool SetFrequency(double mhz, int) override { return Confirm(StrFormat("f%.3f", mhz)); }
    bool GetPolarisation(int* value, int) override {
        std::string reply;
        if (!Ask("?p", &reply)) return false;
        *value = std::atoi(reply.c_str());
        return true;
    }
    bool SetPolarisation(int, int value, int) override { return Confirm(StrFormat("p%d", value)); }

private:
    bool Ask(const std::string& command, std::string* reply) {
        // The reply keeps its carriage return, so a size of 1 is an empty line and counts as no
        // answer.
        return SendCommand(command) && ReadReply(reply, 0, 300) && reply->size() > 1;
    }
    bool Confirm(const std::string& command) {
        std::string reply;
        // Anything but this exact line is a failure, including a longer text that begins with OK.
        return Ask(command, &reply) && reply == "OK\r";
    }
};

TEST(DownconverterThreads, ASeriallyControlledModelIsProgrammedByItsCommands) {
    test::PtyPeer peer;
    peer.SetRequestTerminator("\r");
    CQuorumLRD200BReceiverSettings s(27);
    s.m_nDownconverterType = 16;
    s.m_strDownconverterSerialPort = peer.PortName();
    s.m_nPolarisation = 1;

    LineDownconverter d;
    // With read-back: the frequency differs and is written, the polarisation is already right.
    peer.ExpectReply("?f\r", "1691.000\r");
    peer.ExpectReply("f1694.100\r", "OK\r");
    peer.ExpectReply("?p\r", "1\r");
    EXPECT_TRUE(d.Configure(27, &s, true, 2));
    EXPECT_EQ(peer.Trace(), (std::vector<std::string>{"?f\r", "f1694.100\r", "?p\r"}));
    EXPECT_FALSE(d.IsOpen());  // a disabled device closes after its sequence

    // Without read-back every value is written.
    peer.ExpectReply("f1694.100\r", "OK\r");
    peer.ExpectReply("p1\r", "OK\r");
    EXPECT_TRUE(d.Configure(27, &s, false, 2));
    // Three requests from the first run and two from this one; no question was asked this time.
    EXPECT_EQ(peer.Trace().size(), 5u);

    // A unit that does not answer ends the configuration at its first question.
    peer.Expect(test::PtyStep::Silent("?f\r"));
    EXPECT_FALSE(d.Configure(27, &s, true, 2));
    ASSERT_TRUE(peer.WaitIdle());
    // Only the unanswered "?f" was added. A polarisation request after it would have made the
    // count 7.
    EXPECT_EQ(peer.Trace().size(), 6u);

    // The status text asks the unit itself: polarisation 0 is reported as left-hand, although the
    // settings hold 1.
    peer.ExpectReply("?f\r", "1694.100\r");
    peer.ExpectReply("?p\r", "0\r");
    std::string text;
    EXPECT_TRUE(d.GetStatusText(&text, 3));
    EXPECT_EQ(text, "Downconverter: Morvane RF module with 1702-137.5MHz LNB\r\nFrequency: 1694.100MHz\r\n"
                    "Polarisation: Left-hand circular");
}

}  // namespace
}  // namespace halvarn
