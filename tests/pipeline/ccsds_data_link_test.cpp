// The lower chain of a CCSDS link on its worker threads: a forge stream replayed from
// "Ingest.raw" through the link's data link layer and frame processor into a layer that keeps
// the packets, with the counters of both layers against what the forge put in and impaired.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "forge/stream_forge.h"
#include "pipeline/ccsds_data_link_layer.h"
#include "pipeline/ccsds_data_link_settings.h"
#include "pipeline/forge_expect.h"
#include "pipeline/frame_processor_layer.h"
#include "pipeline/keeper_layer.h"
#include "layers/layer_test_support.h"
#include "pipeline/stream_peer.h"
#include "support/test_env.h"
#include "transport/source_packet.h"
#include "transport/transport_layer_job.h"

namespace halvarn {
namespace {

using test::KeeperLayer;
using test::Packets;

// One link to replay. The link key selects the layer in CreateCCSDSDataLinkLayer and kind selects
// the forge's frame format. A symbolErrors of 0 skips the injection, and the expected error
// counters then drop to 0 as well.
struct Case {
    const char* link;
    forge::Link kind;
    int symbolErrors;
};

class CCSDSDataLinkThreads : public ::testing::TestWithParam<Case> {};

// Only one frame is meant to get lost, so every frame count below is sent - 1, while the byte
// count still covers the whole file.
TEST_P(CCSDSDataLinkThreads, ForgeStreamFromIngestFileGivesEveryPacketAndTheCounters) {
    const Case c = GetParam();
    forge::ForgeConfig config;
    config.link = c.kind;
    // A packet of 3000 data bytes is longer than a 1024-byte frame of the GOES link, so packets
    // have to be reassembled across frames there.
    config.packetDataSize = 3000;
    config.leadingFillFrames = 3;
    config.fillFrameEvery = 6;
    auto stream = forge::Forge(config, {{0, 10, 1, test::Payload(150000, 1)},
                                        {0, 11, 2, test::Payload(90000, 2)},
                                        {9, 20, 3, test::Payload(120000, 3)}});
    if (c.symbolErrors) forge::InjectSymbolErrors(stream, c.symbolErrors, 5);
    // One marker within the tolerance; one beyond it, which costs the lock and that frame.
    std::mt19937 rng(2);
    // 14 and 15 lie on either side of the marker tolerance. Frame 40 must therefore still be
    // counted as received, and only the frame chosen below may be missing.
    forge::CorruptMarker(stream.frames[40], 14, rng);
    // Looks from the middle of the stream for a data frame of channel 0 in which a packet starts;
    // a first header pointer of 2047, all eleven bits set, means that none does. Losing such a
    // frame costs packet data, which a fill frame would not. As the search begins halfway, 0 can
    // stand for "not found".
    size_t cut = 0;
    for (size_t i = stream.frames.size() / 2; i < stream.frames.size(); ++i)
        if (!stream.frames[i].fill && stream.frames[i].vcid == 0 && stream.frames[i].firstHeaderPointer != 2047) {
            cut = i;
            break;
        }
    ASSERT_NE(cut, 0u);
    forge::CorruptMarker(stream.frames[cut], 15, rng);
    const uint8_t cutChannel = stream.frames[cut].vcid;
    // The packets that should survive are worked out with the lost frame left out, named by its
    // own index field rather than by its position in the vector.
    const Packets expected = test::Expected(stream, {stream.frames[cut].index});

    test::TempDir dir("chain");
    // Serialised only after all the damage is done, so that the file holds the symbol errors and
    // both bad markers.
    const auto wire = stream.Serialise();
    test::WriteFile((dir / "Ingest.raw").string(), wire);

    // The logger and the keeper are declared before the two layers that use them. Locals are
    // destroyed in reverse order, so both outlive the layers' worker threads.
    test::RecordingLogger logger;
    KeeperLayer keeper;
    std::unique_ptr<CCCSDSDataLinkLayer> link(CreateCCSDSDataLinkLayer(c.link, dir.path().string()));
    ASSERT_TRUE(link);
    // The frame processor is built from the link's own constants, so the link has to be created
    // first.
    std::unique_ptr<CCCSDSFrameProcessorSubLayer> processor(
        CreateCCSDSFrameProcessor(*link->GetLink(), dir.path().string()));
    link->SetLogger(&logger);
    processor->SetLogger(&logger);

    // File ingest through a UDP/IP device on loopback (it offers the file buffer).
    std::unique_ptr<CLayerSettings> record = link->NewSettings();
    // The record keeps ownership and s only borrows it. The same object is changed and applied
    // again further down to switch ingest off, so the record must live until then.
    auto* s = static_cast<CCCSDSLinkSettings*>(record.get());
    s->m_nIngestDeviceType = 201;
    ASSERT_TRUE(s->CreateIngestDeviceSettings());
    s->m_pIngestDeviceSettings->m_bUDPIPAnyInterface = false;
    s->m_pIngestDeviceSettings->m_strUDPIPInterface = "127.0.0.1";
    // The replay comes from the file, so nothing is sent to this port. Taking a free one keeps the
    // device from clashing with other sockets on the machine.
    s->m_pIngestDeviceSettings->m_nUDPIPPort = test::FreeLoopbackPort(SOCK_DGRAM);
    s->m_bIngestFromFile = true;
    s->m_nIngestFromFileDelay = 0;
    ASSERT_TRUE(link->ApplySettings(s));

    // Started from the top down: each Start is given the layer above, which must already be
    // running when the first frames or packets reach it.
    ASSERT_TRUE(keeper.Start(false, nullptr, true, false));
    ASSERT_TRUE(processor->Start(false, &keeper, true, false));
    ASSERT_TRUE(link->Start(true, processor.get(), true, false));
    const uint32_t sent = static_cast<uint32_t>(stream.frames.size());
    // The file's end stops ingest quietly once every frame is cut.
    CCCSDSDataLinkLayerStatus dl;
    ASSERT_TRUE(test::Eventually(
        [&] {
            // Both conditions are needed: the count shows that the last frame has gone through,
            // and inactive ingest that the end of the file was noticed.
            link->GetStatusIfChanged(&dl, false);
            return dl.m_nFramesProcessed == sent - 1 && !link->IsIngestActive();
        },
        std::chrono::seconds(60)));
    // Ingest off: the end of data travels up and both lower layers stop.
    s->m_bIngestData = false;
    ASSERT_TRUE(link->ApplySettings(s));
    // The end of data follows the packets upwards, so waiting for it at the keeper makes sure that
    // none is still queued in a lower layer when the results are compared.
    ASSERT_TRUE(test::Eventually([&] { return keeper.endOfData.load(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(test::Eventually([&] { return link->IsStopped() && processor->IsStopped(); }));
    keeper.Stop(true, false);

    EXPECT_TRUE(test::Same(keeper.ByChannel(expected), expected));

    ASSERT_TRUE(link->GetStatusIfChanged(&dl, false));
    // The frame with the bad marker was still read from the file, so its bytes count here although
    // the frame itself does not.
    EXPECT_EQ(dl.m_nBytesReceived, wire.size());
    EXPECT_EQ(dl.m_nFramesReceived, sent - 1);
    EXPECT_EQ(dl.m_nFramesProcessed, sent - 1);
    EXPECT_EQ(dl.m_nInvalidFrames, 0u);
    // The lock went at the bad marker and came back at the next one within the same search,
    // so the flag the status shows never changed: one line, two locks, one loss.
    EXPECT_EQ(logger.LinesOf("RECP: Frame synchronised").size(), 1u);
    ASSERT_TRUE(link->GetFrameSync());
    EXPECT_EQ(link->GetFrameSync()->GetLocks(), 2u);
    EXPECT_EQ(link->GetFrameSync()->GetLosses(), 1u);

    CCCSDSFrameProcessorSubLayerStatus fp;
    ASSERT_TRUE(processor->GetStatusIfChanged(&fp, false));
    const auto& k = fp.m_counters;
    uint32_t fill = 0;
    for (const auto& f : stream.frames) fill += f.fill;
    const bool xrit = c.kind == forge::Link::kXRIT;
    EXPECT_EQ(k.framesProcessed, sent - 1);
    // The lost frame was chosen as a data frame, so the subtraction is 0 here. It keeps the sum
    // right should the choice above ever allow a fill frame.
    EXPECT_EQ(k.fillFrames, fill - (stream.frames[cut].fill ? 1 : 0));
    // The errors are expected in every frame and within what the decoder can repair, so with them
    // each processed frame counts once as an error frame and once as corrected, and never as
    // uncorrectable.
    EXPECT_EQ(k.errorFrames, xrit && c.symbolErrors ? sent - 1 : 0u);
    EXPECT_EQ(k.correctedFrames, xrit && c.symbolErrors ? sent - 1 : 0u);
    EXPECT_EQ(k.uncorrectableFrames, 0u);
    // The received count also includes fill packets and the packet broken by the lost frame;
    // without these it must equal the number of packets expected.
    EXPECT_EQ(k.packetsReceived - k.fillPackets - k.channels.at(cutChannel).packetErrors, test::Count(expected));
    // The lost frame shows as one gap in the sequence and one broken packet on its own channel.
    // The other channels must show neither.
    for (const auto& [vcid, row] : k.channels) {
        EXPECT_EQ(row.sequenceErrors, vcid == cutChannel ? 1u : 0u) << int(vcid);
        EXPECT_EQ(row.packetErrors, vcid == cutChannel ? 1u : 0u) << int(vcid);
    }
    // The counters are kept by APID alone, while the expected packets are keyed by a pair. The
    // comparison works because the forged sources use different APIDs: 10, 11 and 20.
    for (const auto& [key, list] : expected) EXPECT_EQ(k.apids.at(key.second).packets, list.size());
}

INSTANTIATE_TEST_SUITE_P(Links, CCSDSDataLinkThreads,
                         ::testing::Values(Case{"goes-lrit", forge::Link::kXRIT, 8},
                                           Case{"gk2a-hrit", forge::Link::kXRIT, 0},
                                           Case{"gk2a-uhrit", forge::Link::kUHRIT, 0}),
                         [](const auto& info) {
                             // GoogleTest does not accept dashes in parameter names, so
                             // "goes-lrit" becomes "goeslrit". The results must stay different
                             // from each other.
                             std::string name = info.param.link;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

// Takes the frame jobs of a data link layer and notes their first-of-run flags.
class FrameRecorder : public test::SinkLayer {
public:
    FrameRecorder() : SinkLayer("Frames", "FRMS", 5) {}
    // The worker calls ProcessJob, which uses the members below, so it has to be stopped before
    // they are destroyed.
    ~FrameRecorder() override { StopWorker(); }
    bool ProcessJob(CLayerJob* job, bool result) override {
        // A null job stands for the layer's current one. Jobs of another type, or without a frame,
        // are not recorded but still go on to CLayer::ProcessJob.
        if (!job) job = m_pCurrentJob;
        if (auto* f = dynamic_cast<CCCSDSFrameProcessorSubLayerJob*>(job); f && f->m_pFrame) {
            std::lock_guard<std::mutex> lock(mutex);
            first.push_back(f->m_bFirst);
            EXPECT_TRUE(f->m_pFrame->IsComplete());
        }
        return CLayer::ProcessJob(job, result);
    }
    std::mutex mutex;
    // One flag per frame in order of arrival. The worker appends while the test thread polls the
    // size, so both hold the mutex.
    std::vector<bool> first;
};

// Runs a GOES LRIT data link layer over a file of `frames` forge frames until it is cut.
void ReplayFrames(CLayer* next, size_t frames, CCCSDSDataLinkLayerStatus* status, test::RecordingLogger& logger) {
    forge::ForgeConfig config;
    // 900 payload bytes are forged per requested frame, which has to yield at least that many
    // frames. There may be more, so callers should compare with the status and not with their own
    // number.
    auto stream = forge::Forge(config, {{2, 30, 1, test::Payload(frames * 900, 7)}});
    ASSERT_GE(stream.frames.size(), frames);
    test::TempDir dir("frames");
    test::WriteFile((dir / "Ingest.raw").string(), stream.Serialise());
    CGOESLRITDataLinkLayer link(dir.path().string());
    link.SetLogger(&logger);
    CGOESLRITDataLinkLayerSettings s;
    s.m_nIngestDeviceType = 201;
    ASSERT_TRUE(s.CreateIngestDeviceSettings());
    s.m_pIngestDeviceSettings->m_bUDPIPAnyInterface = false;
    s.m_pIngestDeviceSettings->m_strUDPIPInterface = "127.0.0.1";
    s.m_pIngestDeviceSettings->m_nUDPIPPort = test::FreeLoopbackPort(SOCK_DGRAM);
    s.m_bIngestFromFile = true;
    s.m_nIngestFromFileDelay = 0;
    ASSERT_TRUE(link.ApplySettings(&s));
    ASSERT_TRUE(link.Start(true, next, true, false));
    ASSERT_TRUE(test::Eventually([&] {
        link.GetStatusIfChanged(status, false);
        // Nothing is damaged in this stream, so the full number of frames must come through, with
        // no allowance for a lost one.
        return status->m_nFramesProcessed == stream.frames.size() && !link.IsIngestActive();
    }));
    link.Stop(true, false);
}

TEST(CCSDSDataLinkThreads, FramesOfTheFirstBlockCarryTheFirstOfRunFlag) {
    // 600 frames: the first device buffer (275430 bytes) holds 268 whole ones.
    test::RecordingLogger logger;
    FrameRecorder recorder;
    ASSERT_TRUE(recorder.Start(false, nullptr, true, false));
    CCCSDSDataLinkLayerStatus status;
    ReplayFrames(&recorder, 600, &status, logger);
    // The recorder takes its jobs on its own worker, so it may still be behind when the link has
    // stopped. Its vector is read without the lock only after it has been stopped too.
    ASSERT_TRUE(test::Eventually([&] {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        return recorder.first.size() == status.m_nFramesProcessed;
    }));
    recorder.Stop(true, false);
    // 275430 is 15 blocks of 18362 bytes, the goes-lrit constants in the table at the end. Divided
    // by 1024 it gives 268, with 998 bytes over: frames 0 to 267 carry the flag, and frame 268,
    // which ends in the second buffer, does not.
    const size_t inFirst = 275430 / 1024;
    for (size_t i = 0; i < recorder.first.size(); ++i) EXPECT_EQ(recorder.first[i], i < inFirst) << i;
}

TEST(CCSDSDataLinkThreads, WithoutNextLayerFramesAreCountedNotHandedUp) {
    test::RecordingLogger logger;
    CCCSDSDataLinkLayerStatus status;
    ReplayFrames(nullptr, 300, &status, logger);
    EXPECT_EQ(status.m_nFramesReceived, status.m_nFramesProcessed);
    EXPECT_GE(status.m_nFramesReceived, 300u);
    EXPECT_EQ(status.m_nInvalidFrames, 0u);
    EXPECT_TRUE(logger.LinesOf("RECP: !!!").empty());
}

// Returns a connected socket that the caller must close, or -1. A socket that fails to connect is
// closed here.
int ConnectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// A TCP server link taken by a client that trickles a byte every 2 s (never a frame) gives way
// to the real sender waiting behind it once the silence time has passed without a frame.
TEST(CCSDSDataLinkThreads, TricklingTcpClientGivesWayToTheWaitingSender) {
    forge::ForgeConfig config;
    auto stream = forge::Forge(config, {{2, 30, 1, test::Payload(200 * 900, 9)}});
    const auto wire = stream.Serialise();
    test::TempDir dir("trickle");
    test::RecordingLogger logger;
    CGOESLRITDataLinkLayer link(dir.path().string());
    link.SetLogger(&logger);
    CGOESLRITDataLinkLayerSettings s;
    s.m_nIngestDeviceType = 200;
    ASSERT_TRUE(s.CreateIngestDeviceSettings());
    s.m_pIngestDeviceSettings->m_bTCPIPServer = true;
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    s.m_pIngestDeviceSettings->m_nTCPIPPort = port;
    ASSERT_TRUE(link.ApplySettings(&s));
    ASSERT_TRUE(link.Start(true, nullptr, true, false));
    ASSERT_TRUE(test::WaitListening(port));

    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    const int trickler = ConnectLoopback(port);
    ASSERT_GE(trickler, 0);
    std::thread trickle([&] {
        std::unique_lock<std::mutex> lock(mutex);
        // The first byte goes out at once and the next ones every 2 s, well inside the 5 s silence
        // time, so the client is never silent in bytes, only in frames. MSG_NOSIGNAL turns a send
        // after the server has dropped it into an error instead of a signal that would end the
        // test.
        do send(trickler, "x", 1, MSG_NOSIGNAL);
        while (!wake.wait_for(lock, std::chrono::seconds(2), [&] { return done; }));
    });
    auto accepted = [&] {
        size_t n = 0;
        for (const auto& line : logger.Lines()) n += line.find("Accepted TCP/IP client") != std::string::npos;
        return n;
    };
    // The trickler must hold the link before the sender connects, otherwise the sender could be
    // accepted first and nobody would have to give way.
    ASSERT_TRUE(test::Eventually([&] { return accepted() == 1; }));

    const int sender = ConnectLoopback(port);
    ASSERT_GE(sender, 0);
    // Sending gets its own thread because send can block once the socket buffers are full, and the
    // server reads nothing from this client until the trickler is dropped.
    std::thread send_all([&] {
        for (size_t at = 0; at < wire.size();) {
            const ssize_t n = send(sender, wire.data() + at, wire.size() - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            at += size_t(n);
        }
    });
    CCCSDSDataLinkLayerStatus status;
    // The silence time is 5 s; generous for a loaded machine, and far shorter than forever.
    EXPECT_TRUE(test::Eventually(
        [&] {
            // A timeout here is only an EXPECT, so the test still reaches the joins below;
            // returning with a thread still joinable would terminate the process.
            link.GetStatusIfChanged(&status, false);
            return status.m_nFramesReceived >= stream.frames.size() - 1;
        },
        std::chrono::seconds(40)))
        << status.m_nFramesReceived << " of " << stream.frames.size() << " frames";
    {
        // Set under the mutex so that the trickler cannot miss it between testing the flag and
        // going to sleep. The block ends before the join because the trickler needs the mutex to
        // wake up.
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    wake.notify_all();
    trickle.join();
    send_all.join();
    link.Stop(true, false);
    // Closed only after both threads have been joined, so neither can send on a closed or reused
    // descriptor.
    close(trickler);
    close(sender);
    size_t dropped = 0;
    for (const auto& line : logger.Lines())
        dropped += line.find("!!! Dropped TCP/IP client 127.0.0.1:") != std::string::npos &&
                   line.find(": no synchronised frame for 5 s while another client waits") != std::string::npos;
    // Exactly one drop and two accepted clients: the trickler gave way once and the sender kept
    // the link.
    EXPECT_EQ(dropped, 1u);
    EXPECT_EQ(accepted(), 2u);
}

TEST(CCSDSDataLink, LinkConstantsAndSettings) {
    struct Expect {
        const char* key;
        int mode, kind, type;
        uint32_t block, count, run;
    };
    for (const Expect& e : {Expect{"goes-lrit", 6, 3, 2, 18362, 15, 16}, Expect{"goes-hrit", 27, 7, 2, 57937, 15, 16},
                            Expect{"electro-lrit", 16, 3, 2, 18375, 15, 16},
                            Expect{"electro-hrit", 17, 1, 3, 143750, 15, 128},
                            Expect{"gk2a-lrit", 32, 7, 2, 8000, 15, 32}, Expect{"gk2a-hrit", 33, 1, 3, 393216, 15, 512},
                            Expect{"gk2a-uhrit", 34, 11, 201, 4063232, 5, 512}}) {
        // Names the link in every failure of the loop, as all rows share the same checks.
        SCOPED_TRACE(e.key);
        std::unique_ptr<CCCSDSDataLinkLayer> layer(CreateCCSDSDataLinkLayer(e.key, ""));
        ASSERT_TRUE(layer);
        EXPECT_EQ(layer->GetName(), "Reception");
        EXPECT_EQ(layer->GetLogPrefix(), "RECP");
        EXPECT_EQ(layer->GetReceiverMode(), e.mode);
        const CCSDSLinkConstants* link = layer->GetLink();
        ASSERT_TRUE(link);
        EXPECT_EQ(link->blockSize, e.block);
        EXPECT_EQ(link->blockCount, e.count);
        EXPECT_EQ(link->runLimit, e.run);
        auto record = layer->NewSettings();
        // This checks the type that the replay test above takes for granted with its static_cast.
        auto* s = dynamic_cast<CCCSDSLinkSettings*>(record.get());
        ASSERT_TRUE(s);
        EXPECT_EQ(s->GetReceiverMode(), e.mode);
        EXPECT_EQ(s->m_nReceiverKind, e.kind);
        EXPECT_EQ(s->m_nIngestDeviceType, e.type);
        // The reset brings the link's defaults back.
        s->m_nIngestDeviceType = 200;
        // Neither 200 as device type nor 12 as receiver kind is a default in any row, so the reset
        // passes only if it really writes both fields.
        s->m_nReceiverKind = 12;
        s->SetDefaults();
        EXPECT_EQ(s->m_nReceiverKind, e.kind);
        EXPECT_EQ(s->m_nIngestDeviceType, e.type);
    }
    // An unknown key gives no layer at all rather than some default link.
    EXPECT_EQ(CreateCCSDSDataLinkLayer("meteosat", ""), nullptr);
}

}  // namespace
}  // namespace halvarn
