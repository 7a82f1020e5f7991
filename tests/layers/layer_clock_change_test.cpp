// A change of the system clock: the stamped copies are exchanged once more in both
// directions, and the periodic timer is restamped. The worker runs its turns when told.
#include <gtest/gtest.h>

#include "layers/layer_test_support.h"

namespace halvarn {
namespace {

using test::CountJob;
using test::CountSettings;
using test::CountStatus;
using test::FakeClock;
using test::TestLayer;
using test::UtcMs;

class LayerClockChangeThreads : public ::testing::TestWithParam<int64_t> {};

TEST_P(LayerClockChangeThreads, ForcesOneMoreExchangeOfSettingsAndStatus) {
    const int64_t stepMs = GetParam();
    FakeClock clock(UtcMs(2026, 6, 1, 10));
    TestLayer layer("Layer", "LAY", 0);
    layer.SetWorker(&TestLayer::SteppedWorker);
    layer.publish = true;
    ASSERT_TRUE(layer.Start(true, nullptr, true, false));

    // The page and the status reader hold their copies; the worker holds its own.
    CountSettings page;
    CountStatus reader;
    bool changed = false;
    ASSERT_TRUE(layer.GetSettingsIfChanged(&page, false));
    CountJob* job = new CountJob(1);
    ASSERT_TRUE(layer.EnqueueJob(job));
    layer.Step();  // processes and publishes
    ASSERT_TRUE(layer.GetStatusIfChanged(&reader, true, &changed));
    ASSERT_TRUE(changed);
    EXPECT_EQ(reader.jobs, 1u);
    layer.Step();
    const int workingCopies = layer.Working().copies;
    ASSERT_TRUE(layer.GetSettingsIfChanged(&page, true, &changed));
    EXPECT_FALSE(changed);
    ASSERT_TRUE(layer.GetStatusIfChanged(&reader, true, &changed));
    EXPECT_FALSE(changed);

    clock.Step(stepMs);
    ASSERT_TRUE(layer.OnTimeChange());
    // Readers copy again although nobody edited or published anything.
    ASSERT_TRUE(layer.GetSettingsIfChanged(&page, true, &changed));
    EXPECT_TRUE(changed);
    ASSERT_TRUE(layer.GetStatusIfChanged(&reader, true, &changed));
    EXPECT_TRUE(changed);
    // The worker takes the shared settings again and forgets its own stamps.
    layer.Step();
    EXPECT_GT(layer.Working().copies, workingCopies);
    layer.Step();
    const int settled = layer.Working().copies;
    layer.Step();
    EXPECT_EQ(layer.Working().copies, settled);  // once, not on every turn

    // After the change, stamps of the new clock are compared again: a publication is seen
    // even when the clock was set back.
    ASSERT_TRUE(layer.GetStatusIfChanged(&reader, true, &changed));
    clock.Advance(10);
    job = new CountJob(2);
    ASSERT_TRUE(layer.EnqueueJob(job));
    layer.Step();
    ASSERT_TRUE(layer.GetStatusIfChanged(&reader, true, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(reader.jobs, 2u);
    ASSERT_TRUE(layer.GetStatusIfChanged(&reader, true, &changed));
    EXPECT_FALSE(changed);

    // The periodic timer counts from the change.
    const int periodic = layer.periodic.load();
    clock.Advance(59000);
    layer.Step();
    EXPECT_EQ(layer.periodic.load(), periodic);
    clock.Advance(1100);
    layer.Step();
    EXPECT_EQ(layer.periodic.load(), periodic + 1);
    ASSERT_TRUE(layer.Stop(true, false));
}

// A reader that asks only after the worker has taken notice of a clock set back still sees
// the publications that follow, although their stamps are earlier than its own.
TEST(LayerClockChangeThreads, ReaderThatMissedTheChangeKeepsSeeingPublications) {
    FakeClock clock(UtcMs(2026, 6, 1, 10));
    TestLayer layer("Layer", "LAY", 0);
    layer.SetWorker(&TestLayer::SteppedWorker);
    layer.publish = true;
    ASSERT_TRUE(layer.Start(true, nullptr, true, false));
    CountStatus reader;
    CountSettings page;
    bool changed = false;
    CountJob* job = new CountJob(1);
    ASSERT_TRUE(layer.EnqueueJob(job));
    layer.Step();
    ASSERT_TRUE(layer.GetStatusIfChanged(&reader, true, &changed));
    ASSERT_TRUE(layer.GetSettingsIfChanged(&page, false));

    clock.Step(-3600000);
    ASSERT_TRUE(layer.OnTimeChange());
    layer.Step();  // the worker clears the flag before the reader asks
    layer.Step();
    job = new CountJob(2);
    ASSERT_TRUE(layer.EnqueueJob(job));
    layer.Step();
    ASSERT_TRUE(layer.GetStatusIfChanged(&reader, true, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(reader.jobs, 2u);
    ASSERT_TRUE(layer.GetStatusIfChanged(&reader, true, &changed));
    EXPECT_FALSE(changed);
    // The page's copy of the settings follows the shared copy again too.
    ASSERT_TRUE(layer.GetSettingsIfChanged(&page, true, &changed));
    EXPECT_TRUE(changed);
    ASSERT_TRUE(layer.GetSettingsIfChanged(&page, true, &changed));
    EXPECT_FALSE(changed);
    clock.Advance(1000);
    page.value = 4;
    ASSERT_TRUE(layer.ApplySettings(&page));
    layer.Step();
    EXPECT_EQ(layer.Working().value, 4u);
    ASSERT_TRUE(layer.Stop(true, false));
}

INSTANTIATE_TEST_SUITE_P(Steps, LayerClockChangeThreads, ::testing::Values(-3600000, 3600000),
                         [](const ::testing::TestParamInfo<int64_t>& info) {
                             return std::string(info.param < 0 ? "SetBack" : "SetForward");
                         });

}  // namespace
}  // namespace halvarn
