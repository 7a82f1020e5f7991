// The RF input and downconverter power both Quorum receivers remember for the simulator.
#include <gtest/gtest.h>

#include <string>

#include "receivers/quorum_hooks.h"

namespace halvarn {
namespace {

TEST(QuorumInputAndPower, TheSimulatorGivesBackWhatTheConfigurationSet) {
    CQuorumInputAndPower inputs;
    std::string sent;
    bool refuse = false;
    auto sender = [&](char name) {
        return [&, name](int v) {
            sent += name + std::to_string(v) + " ";
            return !refuse;
        };
    };
    const IntSetter input = sender('i'), power = sender('p');

    EXPECT_TRUE(inputs.SetRFInput(1, false, input));
    EXPECT_TRUE(inputs.SetDownconverterPower(0, false, power));
    EXPECT_FALSE(inputs.SetRFInput(2, false, input));  // not a value: nothing sent, nothing kept
    EXPECT_TRUE(inputs.SetRFInput(0, true, input));    // a temporary change is not kept
    EXPECT_EQ(sent, "i1 p0 i0 ");

    sent.clear();
    EXPECT_TRUE(inputs.SwitchSimulator(1, input, power));
    EXPECT_TRUE(inputs.SwitchSimulator(0, input, power));
    EXPECT_EQ(sent, "i1 p1 p0 i1 ");

    // Switching on stops at a refused input; switching off tries both.
    refuse = true;
    sent.clear();
    EXPECT_FALSE(inputs.SwitchSimulator(1, input, power));
    EXPECT_FALSE(inputs.SwitchSimulator(0, input, power));
    EXPECT_EQ(sent, "i1 p0 i1 ");
    // A refused change is not kept either.
    EXPECT_FALSE(inputs.SetDownconverterPower(1, false, power));
    refuse = false;
    sent.clear();
    EXPECT_TRUE(inputs.SwitchSimulator(0, input, power));
    EXPECT_EQ(sent, "p0 i1 ");

    inputs.Clear();
    sent.clear();
    EXPECT_TRUE(inputs.SwitchSimulator(0, input, power));
    EXPECT_EQ(sent, "p0 i0 ");
}

}  // namespace
}  // namespace halvarn
