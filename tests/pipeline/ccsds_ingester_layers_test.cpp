/*
 * Creates the protocol layers of an ingester by link name and checks which transport layer class
 * comes out. A derived class opens the ingester's layer pointers to the test, so the dynamic type
 * can be inspected without feeding any data. One ingester serves one link: a second creation must
 * fail.
 */
#include <gtest/gtest.h>

#include "pipeline/ccsds_ingester.h"
#include "support/test_env.h"
#include "transport/xrit_transport_layers.h"

namespace halvarn {
namespace {

class LinkIngester : public CCCSDSIngester {
public:
    using CCCSDSIngester::CCCSDSIngester;
    CLayer* Transport() const { return m_pTransportLayer; }
    CLayer* FrameProcessor() const { return m_pFrameProcessor; }
    CLayer* DataLink() const { return m_pDataLinkLayer; }
};

// Each link gets its mission's transport layer above the frame processor.
TEST(CCSDSIngesterLayers, EachLinkGetsItsTransportLayer) {
    test::TempDir dir;
    {
        LinkIngester goes(dir.path().string());
        ASSERT_TRUE(goes.CreateLinkLayers("goes-lrit"));
        EXPECT_NE(dynamic_cast<CGOESLRITTransportLayer*>(goes.Transport()), nullptr);
        EXPECT_NE(goes.FrameProcessor(), nullptr);
        EXPECT_NE(goes.DataLink(), nullptr);
        EXPECT_FALSE(goes.CreateLinkLayers("gk2a-lrit")) << "layers exist already";
    }
    LinkIngester uhrit(dir.path().string());
    ASSERT_TRUE(uhrit.CreateLinkLayers("gk2a-uhrit"));
    EXPECT_NE(dynamic_cast<CGK2AUHRITTransportLayer*>(uhrit.Transport()), nullptr);
    // An unknown name must fail and leave the transport pointer null, not half set up.
    LinkIngester none(dir.path().string());
    EXPECT_FALSE(none.CreateLinkLayers("no-such-link"));
    EXPECT_EQ(none.Transport(), nullptr);
}

}  // namespace
}  // namespace halvarn
