/*
 * Checks which receivers the factory makes, how the base receiver rounds and stores its values,
 * and in what order a configuration runs. The base class works without a device and simply keeps
 * what it is given, so the tests can use it directly. For the order of calls a derived class
 * records each getter and setter before passing it on, and the recorded list is compared with the
 * expected one. A downconverter, chosen by the model in the settings, is configured after the
 * receiver part and has its own effect on the final state.
 */
#include "receivers/receiver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "receivers/downconverter.h"
#include "receivers/receiver_kind_settings.h"
#include "receivers/receiver_settings.h"

namespace halvarn {
namespace {

// Having a name and being made are separate things: kinds 0 and 10 are named but give no receiver,
// and kind 4 has neither.
TEST(Receivers, EveryListedKindIsMadeAndNamed) {
    struct Case {
        int kind;
        bool made, standIn;
        const char* name;
    };
    const Case cases[] = {
        {0, false, false, "Morvane synthesised HRPT receiver"},
        {1, true, false, "Quorum MetCom/LRD-100"},
        {3, true, false, "Morvane 137 MHz USB LRIT receiver"},
        {7, true, false, "Morvane synthesised USB LRIT receiver"},
        {8, true, false, "Morvane synthesised USB HRIT receiver"},
        {9, true, false, "Quorum LRD-200B"},
        {10, false, false, "Quorum HRD-200B"},
        {11, true, false, "Externally controlled"},
        {12, true, true, "Orbital Systems D-300"},
        {4, false, false, "(unknown)"},
        {-1, false, false, "(unknown)"},
    };
    for (const Case& c : cases) {
        // The result can be null, as it is for kind 4, and is passed on as it stands.
        // CreateReceiver must cope with null settings for a kind it does not make.
        std::unique_ptr<CReceiverSettings> s(CreateReceiverSettingsCopy(c.kind, 6));
        std::unique_ptr<CReceiver> r(CreateReceiver(c.kind, s.get(), 6));
        EXPECT_EQ(r != nullptr, c.made) << c.kind;
        if (r) {
            EXPECT_TRUE(r->IsKind(c.kind));
            EXPECT_EQ(r->IsStandIn(), c.standIn) << c.kind;
        }
        EXPECT_EQ(CReceiver::GetKindName(c.kind), c.name);
    }
}

TEST(Receivers, FrequenciesAreRoundedToTheStepAndLimitedToTheMode) {
    CReceiver r(11);
    struct Case {
        double f;
        int mode;
        bool clamp;
        double expected;
    };
    // The step is 0.001, so 1691.0004 goes down to 1691.000 and 1691.0006 up to 1691.001. With
    // limiting on, mode 6 pulls 1685 up to 1690 and 1720 down to 1710, and modes 34 and 31 give 0.
    // With limiting off, even -5 passes through.
    const Case cases[] = {
        {1691.0004, 6, true, 1691.000}, {1691.0006, 6, true, 1691.001}, {1685, 6, true, 1690},
        {1720, 6, true, 1710},          {1694.1, 34, true, 0},          {1694.1, 31, true, 0},
        {2300, 13, true, 2267.5},       {8000.0004, 21, true, 8000},    {-5, 6, false, -5},
        {0, 6, true, 1690},             {1720, 6, false, 1720},
    };
    // Compared with a small tolerance, because a multiple of 0.001 mostly has no exact binary
    // form.
    for (const Case& c : cases)
        EXPECT_NEAR(r.QuantiseFrequency(c.f, c.mode, c.clamp), c.expected, 1e-9) << c.f << " in " << c.mode;
    EXPECT_EQ(CReceiver::GetModeName(35), "FY-3D (non-inverted)");
    EXPECT_EQ(CReceiver::GetModeName(31), "(unknown)");
}

// The base setters check their input and return false for what they refuse: modes 34 and 31, a
// polarisation of 2, a negative offset. A null target for a getter is refused as well.
TEST(Receivers, BaseValuesAndDownconverterTypes) {
    CReceiver r(11);
    EXPECT_FALSE(r.SetMode(34, 0));
    EXPECT_FALSE(r.SetMode(31, 0));
    EXPECT_TRUE(r.SetMode(23, 0));
    int mode = 0;
    EXPECT_TRUE(r.GetMode(&mode, 0));
    EXPECT_EQ(mode, 23);
    EXPECT_FALSE(r.GetMode(nullptr, 0));
    EXPECT_FALSE(r.SetPolarisation(0, 2, 0));
    EXPECT_TRUE(r.SetPolarisation(0, 1, 0));
    EXPECT_FALSE(r.SetOffset(-1, 0));

    int type = 0;
    // False does not mean that nothing was changed. Type 13 is kept as the type although no
    // downconverter object exists for it, while type 5 is not known and sets the type to -1. Only
    // type 8 gives true and an object.
    EXPECT_FALSE(r.SetDownconverterType(13));
    r.GetDownconverterType(&type);
    EXPECT_EQ(type, 13);
    EXPECT_EQ(r.GetDownconverter(), nullptr);
    EXPECT_FALSE(r.SetDownconverterType(5));
    r.GetDownconverterType(&type);
    EXPECT_EQ(type, -1);
    EXPECT_TRUE(r.SetDownconverterType(8));
    ASSERT_NE(r.GetDownconverter(), nullptr);
    EXPECT_FALSE(r.IsDownconverterControllable());

    struct Name {
        int value, model;
        const char* name;
    };
    // The model picks the pair of names for the same two values: 0 is "Linear" for model 6,
    // "L-band" for model 9 and "Left-hand circular" for model 2.
    for (const Name& n : {Name{0, 6, "Linear"}, Name{0, 9, "L-band"}, Name{0, 2, "Left-hand circular"},
                          Name{1, 9, "S-band"}, Name{1, 6, "Right-hand circular"}, Name{2, 9, "(unknown)"}})
        EXPECT_EQ(CReceiver::GetPolarisationName(n.value, n.model), n.name);
}

TEST(Receivers, ConstructionTakesTheDownconverterOnlyForModesItServes) {
    CQuorumLRD200BReceiverSettings s(27);
    s.m_nDownconverterType = 8;
    // A little off the 0.001 step, to show that the constructor rounds as well: the receiver
    // reports 1694.100.
    s.m_dFrequency = 1694.1004;
    CReceiver served(9, &s, 27);
    int type = 0;
    served.GetDownconverterType(&type);
    EXPECT_EQ(type, 8);
    ASSERT_NE(served.GetDownconverter(), nullptr);
    double offset = 0, f = 0;
    served.GetOffset(&offset, 0);
    served.GetFrequency(&f, 0);
    EXPECT_DOUBLE_EQ(offset, 1548.2);
    EXPECT_NEAR(f, 1694.100, 1e-9);

    CReceiver notServed(9, &s, 0);  // model 8 has no plan for HRPT
    notServed.GetDownconverterType(&type);
    // The settings still say model 8; only the receiver falls back to -1. The two must not be
    // taken as equal after construction.
    EXPECT_EQ(type, -1);
    EXPECT_EQ(notServed.GetDownconverter(), nullptr);
}

// A receiver that programs every value and keeps a trace of its calls; any getter or setter
// can be made to fail, with or without a time-out.
class TracingReceiver : public CReceiver {
public:
    TracingReceiver() : CReceiver(9) {}
    // All these answer yes so that no value is skipped for lack of support. The trace still shows
    // only the calls overridden below: reading the polarisation, for one, leaves no entry.
    bool IsProgrammable() const override { return true; }
    bool CanReadBack() const override { return true; }
    bool HasDownconverter() const override { return true; }
    bool CanSetSimulator(int) const override { return true; }
    bool CanSetSignalDisplay(int) const override { return true; }
    bool CanSetMode() const override { return true; }
    bool CanGetMode() const override { return true; }
    bool CanSetOffset(int) const override { return true; }
    bool CanSetFrequency(int) const override { return true; }
    bool CanSetPolarisation(int) const override { return true; }
    bool CanSetDataRatePreset(int) const override { return true; }

    bool GetMode(int* mode, int retries) override { return Get("?mode", [&] { return CReceiver::GetMode(mode, retries); }); }
    bool SetMode(int mode, int retries) override { return Set("mode", [&] { return CReceiver::SetMode(mode, retries); }); }
    bool GetFrequency(double* f, int retries) override {
        return Get("?freq", [&] { return CReceiver::GetFrequency(f, retries); });
    }
    bool SetFrequency(double f, int retries) override {
        return Set("freq", [&] { return CReceiver::SetFrequency(f, retries); });
    }
    bool SetPolarisation(int mode, int v, int retries) override {
        return Set("pol", [&] { return CReceiver::SetPolarisation(mode, v, retries); });
    }
    // Records whether the end hook was told of an abort, which is how a test tells a time-out from
    // an ordinary failure.
    bool EndConfiguration(int mode, CReceiverSettings* s, bool abort, bool readBack, int retries) override {
        trace.push_back(abort ? "end(abort)" : "end");
        return CReceiver::EndConfiguration(mode, s, abort, readBack, retries);
    }

    std::vector<std::string> trace;
    std::string failing;        // the call that fails
    bool failWithTimeOut = false;

private:
    template <class F>
    bool Get(const char* name, F base) {
        // Recorded before the failure check, so a call that fails still appears in the trace. On
        // failure the base call is left out, and the stored value stays as it was.
        trace.push_back(name);
        if (failing == name) return Fail();
        return base();
    }
    template <class F>
    bool Set(const char* name, F base) {
        trace.push_back(name);
        if (failing == name) return Fail();
        return base();
    }
    bool Fail() {
        // Written on every failure, not just for a time-out, so that a mark from an earlier call
        // cannot linger.
        m_bTimedOut = failWithTimeOut;
        return false;
    }
};

TEST(Receivers, ConfigurationFollowsTheReadBackRule) {
    CQuorumLRD200BReceiverSettings s(27);
    s.m_nDownconverterType = 8;
    struct Case {
        const char* name;
        bool readBack;
        const char* failing;
        bool timeOut;
        bool result;
        std::vector<std::string> trace;
    };
    // An ordinary setter failure lets the later values run and only turns the result to false, as
    // in "setter fails", where "pol" still follows "freq". A time-out cuts the list short instead.
    const Case cases[] = {
        {"written without read-back", false, "", false, true, {"mode", "freq", "pol", "end"}},
        // The base receiver holds mode -1 and frequency 0 at first: both differ and are written.
        {"read back first", true, "", false, true, {"?mode", "mode", "?freq", "freq", "end"}},
        // A value that cannot be read (without a time-out) is left alone.
        {"unreadable", true, "?freq", false, true, {"?mode", "mode", "?freq", "end"}},
        {"setter fails", false, "freq", false, false, {"mode", "freq", "pol", "end"}},
        // A time-out stops the values that follow; the end hook is told.
        {"getter times out", true, "?mode", true, false, {"?mode", "end(abort)"}},
        {"setter times out", false, "mode", true, false, {"mode", "end(abort)"}},
    };
    for (const Case& c : cases) {
        TracingReceiver r;
        r.failing = c.failing;
        r.failWithTimeOut = c.timeOut;
        // Read-back also compares polarisation: make it already right so it is not written.
        r.CReceiver::SetPolarisation(27, s.m_nPolarisation, 0);
        // The trace is still empty at this point, because the qualified call above goes past the
        // tracing override.
        EXPECT_EQ(r.Configure(27, &s, c.readBack, 2), c.result) << c.name;
        EXPECT_EQ(r.trace, c.trace) << c.name;
        EXPECT_EQ(r.IsReceiverConfigured(), c.result) << c.name;
        // The downconverter is set up (from the settings' model) but is programmed only after
        // a receiver part that succeeded.
        EXPECT_EQ(r.IsConfigured(), c.result) << c.name;
        // The object must exist in the failing cases too: setting it up does not depend on how the
        // receiver part ends.
        ASSERT_NE(r.GetDownconverter(), nullptr);
        EXPECT_TRUE(r.GetDownconverter()->IsModelType(8));
    }
}

TEST(Receivers, WithoutADownconverterAFailedReceiverStillCountsAsConfigured) {
    CQuorumLRD200BReceiverSettings s(27);
    s.m_nDownconverterType = 13;  // no class: the configuration fails, the receiver part runs
    TracingReceiver r;
    // False although every setter succeeded: the missing downconverter class is enough to fail the
    // whole call.
    EXPECT_FALSE(r.Configure(27, &s, false, 0));
    EXPECT_EQ(r.trace, (std::vector<std::string>{"mode", "freq", "pol", "end"}));
    EXPECT_FALSE(r.IsReceiverConfigured());
    // With no downconverter object present this flag is true despite the failure, so it has to be
    // read together with IsReceiverConfigured.
    EXPECT_TRUE(r.IsConfigured());

    // The externally controlled kind configures without any device.
    CExternalReceiverSettings external;
    std::unique_ptr<CReceiver> x(CreateReceiver(11, &external, 27));
    EXPECT_TRUE(x->Enable(true));
    EXPECT_TRUE(x->Configure(27, &external, true, 2));
    EXPECT_TRUE(x->IsReceiverConfigured());
    EXPECT_TRUE(x->IsConfigured());
    std::string text;
    EXPECT_FALSE(x->GetDownconverterStatusText(&text, 3));
}

// An unreadable mode is shown as "(unavailable)" and the text still counts as good; only a
// time-out makes the call return false.
TEST(Receivers, StatusTextShowsWhatCouldNotBeRead) {
    TracingReceiver r;
    std::string text;
    r.failing = "?mode";
    EXPECT_TRUE(r.GetStatusText(&text, 3));
    EXPECT_EQ(text, "Receiver: Quorum LRD-200B\r\nMode: (unavailable)");
    r.failing = "";
    // Qualified, so that the mode is stored without passing through the override that records
    // calls and can fail.
    r.CReceiver::SetMode(27, 0);
    EXPECT_TRUE(r.GetStatusText(&text, 3));
    EXPECT_EQ(text, "Receiver: Quorum LRD-200B\r\nMode: GOES HRIT");
    r.failing = "?mode";
    r.failWithTimeOut = true;
    EXPECT_FALSE(r.GetStatusText(&text, 3));
}

}  // namespace
}  // namespace halvarn
