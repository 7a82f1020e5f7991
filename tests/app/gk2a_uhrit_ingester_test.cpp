// The GK-2A UHRIT ingester as the program runs it, fed a forged UHRIT stream on loopback: each
// file ends on its last packet's sequence flag and is handed on then, as on the xRIT links,
// not when a later file of its APID begins. The stream holds one file per APID, cut into
// several packets, and nothing after them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app_names.h"
#include "app/ingester_family.h"
#include "app/ingester_state.h"
#include "app/program_startup.h"
#include "forge/stream_forge.h"
#include "forge/xrit_files.h"
#include "pipeline/ingester.h"
#include "support/ingester_runs.h"
#include "support/loopback_sender.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

TEST(GK2AUHRITIngesterThreads, EachFileIsHandedOnWhenItsLastPacketArrives) {
    RegisterProgramClasses();
    forge::ForgeConfig config;
    config.link = forge::Link::kUHRIT;
    config.packetDataSize = 3000;  // first, continuation and last packets
    config.fillFrameEvery = 10;
    const std::vector<forge::Input> inputs = {
        forge::GK2AImage(4, 10, 1, "IMG_FD_001_IR105_20240316_000006_01.uhrit", 200, 40, 1),
        forge::GK2AFile(5, 20, 2, "ANS_ENG_20240316_000500_00.uhrit", 2, 7000, 2),
    };
    const forge::ForgedStream stream = forge::Forge(config, inputs);
    for (uint16_t apid : {10, 20}) {
        std::vector<uint8_t> flags;
        for (const auto& p : stream.packets)
            if (p.apid == apid) flags.push_back(p.sequenceFlags);
        ASSERT_GE(flags.size(), 3u) << apid;
        EXPECT_EQ(flags.front(), 1) << apid;
        EXPECT_EQ(flags.back(), 2) << apid;
    }
    test::LoopbackSender peer(stream.Serialise());
    ASSERT_GT(peer.Port(), 0);

    test::TempDir dir;
    std::unique_ptr<CIngester> ingester = CreateIngester(17, (dir / "tmp").string());
    ASSERT_TRUE(ingester);
    ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
    SetUpNewIngester(*ingester, 17, false, nullptr);
    ASSERT_NO_FATAL_FAILURE(test::UseLoopbackPeer(*ingester, peer.Port()));
    ASSERT_TRUE(ingester->Start(true, false, false));
    // Both files, though no later file of either APID follows.
    EXPECT_TRUE(test::WaitFor([&] { return test::FilesHandedOn(*ingester) == inputs.size(); }, 60))
        << test::FilesHandedOn(*ingester);
    EXPECT_TRUE(peer.AllSent());
    EXPECT_TRUE(StopIngesterBounded(*ingester, 30000));
}

}  // namespace
}  // namespace halvarn
