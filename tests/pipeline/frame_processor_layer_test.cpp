// The frame processor as a layer: frame jobs in, transport jobs with whole packets out, its
// published status, end of data, and the daily statistics lines.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

#include "forge/stream_forge.h"
#include "pipeline/frame_processor_layer.h"
#include "pipeline/frame_sync.h"
#include "pipeline/keeper_layer.h"
#include "layers/layer_test_support.h"
#include "pipeline/transfer_frame.h"
#include "transport/source_packet.h"
#include "transport/transport_layer_job.h"

namespace halvarn {
namespace {

using test::Eventually;
using test::KeeperLayer;
using test::Payload;
using test::RecordingLogger;

// Frames of a forge stream as the data link layer cuts them.
std::vector<CVCDU*> Frames(const forge::ForgedStream& stream) {
    // The factory only makes CXRITVCDU objects, which is what makes the cast to CVCDU below valid.
    CFrameSync sync(FrameSyncParameters::CCSDS(16), [] { return new CXRITVCDU(); });
    const auto wire = stream.Serialise();
    std::vector<CVCDU*> frames;
    // release() gives up ownership, so the caller gets raw pointers and must pass each one on to a
    // job.
    for (auto& unit : sync.Process(wire.data(), static_cast<uint32_t>(wire.size())))
        frames.push_back(static_cast<CVCDU*>(unit.release()));
    return frames;
}

TEST(FrameProcessorLayerThreads, FrameJobsBecomePacketJobsUntilEndOfData) {
    forge::ForgeConfig config;
    config.packetDataSize = 2000;
    // With 2000 data bytes a packet cannot fit in one 884-byte zone: 2006 bytes with its header
    // need at least three frames, so packets have to be joined across frames while fill frames
    // come between them.
    config.fillFrameEvery = 4;
    auto stream = forge::Forge(config, {{0, 40, 1, Payload(30000, 1)}, {3, 41, 2, Payload(20000, 2)}});
    forge::InjectSymbolErrors(stream, 8, 3);
    // The APID alone is enough as key, because channel 0 carries only APID 40 and channel 3 only
    // APID 41. Idle packets are left out since they must not reach the next layer.
    std::map<uint16_t, std::vector<std::vector<uint8_t>>> expected;
    for (const auto& p : stream.packets)
        if (!p.idle) expected[p.apid].push_back(p.bytes);

    // Logger and keeper are declared ahead of the processor, which is given pointers to both, so
    // they are destroyed after it.
    RecordingLogger logger;
    KeeperLayer keeper;
    CXRITFrameProcessorSubLayer processor;
    EXPECT_EQ(processor.GetName(), "CCSDS Frame Processor");
    EXPECT_EQ(processor.GetLogPrefix(), "FPRO");
    processor.SetLogger(&logger);
    // The receiving layer runs before the processor starts, so there is somewhere for the first
    // packets to go.
    ASSERT_TRUE(keeper.Start(false, nullptr, true, false));
    ASSERT_TRUE(processor.Start(false, &keeper, true, false));
    bool first = true;
    for (CVCDU* frame : Frames(stream)) {
        auto* job = new CCCSDSFrameProcessorSubLayerJob(frame, first);
        first = false;
        ASSERT_TRUE(processor.EnqueueJob(job));
    }
    // This job carries no frame. It is queued behind all the frames, so their packets must be with
    // the keeper by the time end of data arrives there.
    auto* end = new CCCSDSFrameProcessorSubLayerJob();
    end->m_bEndOfData = true;
    ASSERT_TRUE(processor.EnqueueJob(end));

    // End of data goes up and the frame processor stops by itself.
    ASSERT_TRUE(Eventually([&] { return keeper.endOfData.load(); }));
    ASSERT_TRUE(Eventually([&] { return processor.IsStopped(); }));
    // The keeper is stopped before its packets are compared, so the map is not read while packets
    // may still be added.
    keeper.Stop(true, false);
    EXPECT_EQ(keeper.packets, expected);

    CCCSDSFrameProcessorSubLayerStatus status;
    ASSERT_TRUE(processor.GetStatusIfChanged(&status, false));
    const auto& c = status.m_counters;
    EXPECT_EQ(c.framesProcessed, stream.frames.size());
    // Symbol errors were put into the whole stream, fill frames included, so the corrected count
    // equals the frame count.
    EXPECT_EQ(c.correctedFrames, stream.frames.size());
    EXPECT_EQ(c.uncorrectableFrames, 0u);
    size_t packets = 0;
    for (const auto& [apid, list] : expected) {
        packets += list.size();
        CCCSDSFrameProcessorSubLayerAPIDStatus row;
        ASSERT_TRUE(status.GetAPIDStatus(apid, &row));
        EXPECT_EQ(row.m_counters.packets, list.size());
    }
    CCCSDSFrameProcessorSubLayerVCStatus vc;
    ASSERT_TRUE(status.GetVCStatus(3, &vc));
    // APID 41 is the only one on channel 3, so the channel row must match that list.
    EXPECT_EQ(vc.m_counters.packets, expected[41].size());
    // The received count includes idle packets; taking off the fill packets leaves those that
    // carry data.
    EXPECT_EQ(c.packetsReceived - c.fillPackets, packets);
    EXPECT_TRUE(logger.LinesOf("FPRO: !!!").empty());
}

TEST(FrameProcessorLayerThreads, WithoutNextLayerPacketsAreCountedNotKept) {
    forge::ForgeConfig config;
    config.packetDataSize = 500;
    auto stream = forge::Forge(config, {{1, 50, 1, Payload(5000, 4)}});
    CXRITFrameProcessorSubLayer processor;
    ASSERT_TRUE(processor.Start(false, nullptr, true, false));
    for (CVCDU* frame : Frames(stream)) {
        auto* job = new CCCSDSFrameProcessorSubLayerJob(frame, false);
        ASSERT_TRUE(processor.EnqueueJob(job));
    }
    CCCSDSFrameProcessorSubLayerStatus status;
    // No end of data is sent here, so the test polls until the last queued frame is counted. The
    // status lives outside the lambda and keeps the last values fetched for the checks below.
    ASSERT_TRUE(Eventually([&] {
        processor.GetStatusIfChanged(&status, false);
        return status.m_counters.framesProcessed == stream.frames.size();
    }));
    processor.Stop(true, false);
    size_t packets = 0;
    for (const auto& p : stream.packets) packets += !p.idle;
    EXPECT_EQ(status.m_counters.packetsReceived - status.m_counters.fillPackets, packets);
    EXPECT_EQ(status.m_counters.packetsProcessed, status.m_counters.packetsReceived);
    EXPECT_EQ(status.m_counters.channels.at(1).packets, 0u);  // none went up
    // The APID row counts complete packets even when there is no next layer, unlike the channel
    // row, which counts those handed up.
    EXPECT_EQ(status.m_counters.apids.at(50).packets, packets);
}

// The frame processor stops before the data link layer, which may still hand it frames of the
// ending run: the next start drops them, so the new run counts only its own packets.
TEST(FrameProcessorLayerThreads, FramesLeftFromTheLastRunAreDroppedAtTheNextStart) {
    forge::ForgeConfig config;
    config.packetDataSize = 500;
    // Both runs use channel 1 but different APIDs, so a leftover frame would show as a row for
    // APID 60.
    const auto last = forge::Forge(config, {{1, 60, 1, Payload(3000, 5)}});
    const auto next = forge::Forge(config, {{1, 61, 1, Payload(3000, 6)}});
    CXRITFrameProcessorSubLayer processor;
    // Queuing before the start puts these frames where leftovers of an earlier run would be.
    for (CVCDU* frame : Frames(last)) {
        auto* job = new CCCSDSFrameProcessorSubLayerJob(frame, false);
        ASSERT_TRUE(processor.EnqueueJob(job));
    }
    ASSERT_TRUE(processor.Start(false, nullptr, true, false));
    for (CVCDU* frame : Frames(next)) {
        auto* job = new CCCSDSFrameProcessorSubLayerJob(frame, false);
        ASSERT_TRUE(processor.EnqueueJob(job));
    }
    CCCSDSFrameProcessorSubLayerStatus status;
    // The wait accepts more frames than expected, so leftovers that were counted would fail the
    // exact check below instead of running into the timeout.
    ASSERT_TRUE(Eventually([&] {
        processor.GetStatusIfChanged(&status, false);
        return !processor.HasJobs() && status.m_counters.apids.count(61) &&
               status.m_counters.framesProcessed >= next.frames.size();
    }));
    processor.Stop(true, false);
    ASSERT_TRUE(processor.GetStatusIfChanged(&status, false));
    EXPECT_EQ(status.m_counters.framesProcessed, next.frames.size());
    EXPECT_EQ(status.m_counters.apids.count(60), 0u);
}

TEST(FrameProcessorLayer, DayLinesThenCountersClearedRowsKept) {
    RecordingLogger logger;
    CCCSDSFrameProcessorSubLayer layer;
    layer.SetLogger(&logger);
    CCCSDSFrameProcessorSubLayerStatus status;
    // A reference into the status, so the checks after the day change see the counters as they
    // were reset in place.
    auto& c = status.m_counters;
    // Every total gets a different value, so a line that printed the wrong counter would be
    // noticed.
    c.framesProcessed = 9;
    c.errorFrames = 8;
    c.uncorrectableFrames = 7;
    c.correctedFrames = 6;
    c.fillFrames = 5;
    c.packetsReceived = 4;
    c.packetsProcessed = 3;
    c.fillPackets = 2;
    c.channels[7] = {7, 1, 2, 3, 4};
    c.apids[300] = {300, 5};
    EXPECT_TRUE(status.CheckDayChange(false, &layer));
    // The whole list is compared, which fixes the order and also shows that the channel and APID
    // rows get no lines of their own.
    EXPECT_EQ(logger.LinesOf("FPRO: "),
              (std::vector<std::string>{"FPRO: Resetting statistics", "FPRO: Frames processed: 9", "FPRO: Error frames: 8",
                                        "FPRO: Uncorrectable frames: 7", "FPRO: Corrected frames: 6",
                                        "FPRO: Fill frames: 5", "FPRO: Packets received: 4",
                                        "FPRO: Packets processed: 3", "FPRO: Fill packets: 2"}));
    EXPECT_EQ(c.framesProcessed, 0u);
    EXPECT_EQ(c.fillPackets, 0u);
    // The row is counted before it is read, because operator[] would create a missing one and hide
    // its loss.
    ASSERT_EQ(c.channels.count(7), 1u);
    EXPECT_EQ(c.channels[7].vcid, 7);
    EXPECT_EQ(c.channels[7].sequenceErrors, 0u);
    EXPECT_EQ(c.apids[300].apid, 300);
    EXPECT_EQ(c.apids[300].packets, 0u);

    CCCSDSFrameProcessorSubLayerStatus copy;
    c.fillFrames = 11;
    copy.CopyFrom(status);
    EXPECT_EQ(copy.m_counters.fillFrames, 11u);
    EXPECT_EQ(copy.m_counters.channels.size(), 1u);
    // Unlike the day change, which keeps the rows and zeroes their counts, Reset removes the rows
    // themselves.
    copy.Reset();
    EXPECT_TRUE(copy.m_counters.channels.empty());
}

}  // namespace
}  // namespace halvarn
