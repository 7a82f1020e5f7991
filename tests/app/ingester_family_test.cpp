// The ingester family: ids, names and display order, the chain each id's ingester is built
// from, its working folder; and the table that keeps the main window's tabs by id.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <typeinfo>
#include <vector>

#include "app/eumetcast_xrit_transport_layers.h"
#include "app/ingester_family.h"
#include "app/ingester_tab_table.h"
#include "app/mission_ingesters.h"
#include "missions/electro_xrit_session_layer.h"
#include "missions/eumetcast_saf_presentation_layer.h"
#include "missions/himawaricast_layers.h"
#include "missions/mission_presentation_layers.h"
#include "missions/msg_presentation_layer.h"
#include "missions/msg_session_layer.h"
#include "pipeline/frame_processor_layer.h"
#include "pipeline/ingester_settings.h"
#include "session/gk2a_xrit_session_layer.h"
#include "app/eumetcast_mtg_transport_layers.h"
#include "missions/mtg_fci_presentation_layer.h"
#include "missions/mtg_fci_session_layer.h"
#include "missions/mtg_li_presentation_layer.h"
#include "missions/mtg_li_session_layer.h"
#include "session/goes_lrit_session_layer.h"
#include "session/saf_session_layer.h"
#include "support/test_env.h"
#include "transport/eumetcast_transport_layer.h"
#include "transport/xrit_transport_layers.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// The void parameter lets every instantiation share one function signature, but it also drops the
// type, so the pointer passed in has to be the address of a CLayer. From there dynamic_cast looks
// at the real object, and a class derived from T matches as well. A null layer gives false.
template <class T>
bool Is(const void* layer) {
    return layer && dynamic_cast<const T*>(static_cast<const CLayer*>(layer));
}

// One expected ingester. The three checks are plain function pointers, so a row can name a
// different layer class per column without the struct being a template.
struct Row {
    int id;
    const char* name;
    bool ccsds;
    bool (*transport)(const void*);
    bool (*session)(const void*);
    bool (*presentation)(const void*);
};

bool None(const void* layer) { return layer == nullptr; }
// For rows that only require a transport layer to exist, leaving its concrete class unchecked.
bool Any(const void* layer) { return layer != nullptr; }

TEST(IngesterFamily, IdsNamesOrderChainsAndWorkingFolders) {
    // Row order is part of the expectation: it is the display order, not ascending ids, which is
    // why 18 and 19 sit between 2 and 3. Moving a row changes what the walk below must produce.
    const Row rows[] = {
        {1, "EUMETCast LRIT", false, Is<CEUMETCastLRITTransportLayer>, Is<CMSGXRITSessionLayer>,
         Is<CMSGXRITPresentationLayer>},
        {2, "EUMETCast HRIT", false, Is<CEUMETCastHRITTransportLayer>, Is<CMSGXRITSessionLayer>,
         Is<CMSGXRITPresentationLayer>},
        {18, "EUMETCast MTG FCI", false, Is<CEUMETCastMTGFCITransportLayer>, Is<CMTGFCISessionLayer>,
         Is<CMTGFCIPresentationLayer>},
        {19, "EUMETCast MTG LI", false, Is<CEUMETCastMTGLITransportLayer>, Is<CMTGLISessionLayer>,
         Is<CMTGLIPresentationLayer>},
        {3, "EUMETCast Other", false, Is<CEUMETCastSAFTransportLayer>, Is<CEUMETCastSAFSessionLayer>,
         Is<CEUMETCastSAFPresentationLayer>},
        {5, "GOES LRIT", true, Any, Is<CGOESLRITSessionLayer>, Is<CGOESLRITPresentationLayer>},
        {14, "GOES HRIT", true, Any, Is<CGOESLRITSessionLayer>, Is<CGOESHRITPresentationLayer>},
        {12, "HimawariCast LRIT", false, Is<CHimawariCastLRITTransportLayer>, Is<CHimawariCastXRITSessionLayer>,
         Is<CHimawariCastXRITPresentationLayer>},
        {13, "HimawariCast HRIT", false, Is<CHimawariCastHRITTransportLayer>, Is<CHimawariCastXRITSessionLayer>,
         Is<CHimawariCastXRITPresentationLayer>},
        {15, "GK-2A LRIT", true, Any, Is<CGK2AXRITSessionLayer>, Is<CGK2AXRITPresentationLayer>},
        {16, "GK-2A HRIT", true, Any, Is<CGK2AXRITSessionLayer>, Is<CGK2AXRITPresentationLayer>},
        {17, "GK-2A UHRIT", true, Any, Is<CGK2AXRITSessionLayer>, Is<CGK2AUHRITPresentationLayer>},
        {10, "Electro LRIT", true, Is<CElectroXRITTransportLayer>, Is<CElectroXRITSessionLayer>,
         Is<CElectroXRITPresentationLayer>},
        {11, "Electro HRIT", true, Is<CElectroXRITTransportLayer>, Is<CElectroXRITSessionLayer>,
         Is<CElectroXRITPresentationLayer>},
    };
    test::TempDir temp;

    // Walking the display order visits the fourteen ids once each, in the table's order.
    std::vector<int> walked;
    // An id of 0 ends the walk. The cap of 20 lies above the fourteen rows, so a chain that loops
    // back on itself stops and fails the comparison instead of hanging.
    for (int id = GetFirstIngesterId(); id > 0 && walked.size() < 20; id = GetNextIngesterId(id))
        walked.push_back(id);
    std::vector<int> expected;
    for (const Row& row : rows) expected.push_back(row.id);
    EXPECT_EQ(walked, expected);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(GetIngesterName(row.id), row.name);
        std::unique_ptr<CIngester> ingester = CreateIngester(row.id, temp.path().string());
        // ASSERT rather than EXPECT, since the lines below dereference the pointer. A failure here
        // leaves the test, so later rows go unchecked.
        ASSERT_TRUE(ingester);
        EXPECT_EQ(ingester->GetName(), row.name);
        // The name doubles as the folder name under the base path, so renaming an ingester also
        // moves its working folder.
        EXPECT_EQ(fs::path(ingester->GetWorkingFolder()), temp.path() / row.name);
        EXPECT_TRUE(fs::is_directory(temp.path() / row.name));
        CPellmoreSettings settings;
        EXPECT_TRUE(ingester->GetSettings(&settings)) << "every ingester owns its settings object";
        // Checked in both directions: a row marked false fails too if its ingester turns out to be
        // a CCCSDSIngester.
        EXPECT_EQ(row.ccsds, dynamic_cast<CCCSDSIngester*>(ingester.get()) != nullptr);
        if (row.ccsds) {
            auto* ccsds = static_cast<CCCSDSIngester*>(ingester.get());
            EXPECT_TRUE(ingester->GetDataLinkLayer());
            // Comparing two booleans covers both cases in one line: id 17 needs true on both
            // sides, id 16 false on both. With the next line, this also means the UHRIT sublayer
            // must not derive from the XRIT one, because the cast would then match both.
            EXPECT_EQ(row.id == 17, Is<CGK2AUHRITFrameProcessorSubLayer>(ccsds->GetFrameProcessor()));
            EXPECT_EQ(row.id != 17, Is<CXRITFrameProcessorSubLayer>(ccsds->GetFrameProcessor()));
        } else {
            EXPECT_FALSE(ingester->GetDataLinkLayer());
        }
        EXPECT_TRUE(row.transport(ingester->GetTransportLayer()));
        EXPECT_TRUE(row.session(ingester->GetSessionLayer()));
        EXPECT_TRUE(row.presentation(ingester->GetPresentationLayer()));
    }

    // Ids without an ingester.
    for (int id : {0, 4, 6, 7, 8, 9, 20, -1}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(GetIngesterName(id), "(unknown ingester)");
        EXPECT_EQ(GetNextIngesterId(id), 0);
        EXPECT_FALSE(CreateIngester(id, temp.path().string()));
    }
    // 11 is a valid id but the last in display order, so a result of 0 does not tell the end of
    // the list from an unknown id.
    EXPECT_EQ(GetNextIngesterId(11), 0);
}

TEST(IngesterFamily, WorkingFolderFallsBackToTheTemporaryFolder) {
    test::TempDir temp;
    // The unnamed stream closes at the end of this statement, leaving a regular file under the
    // very name the ingester wants for its directory.
    std::ofstream(temp / "GOES LRIT") << "a file where the folder would go";
    CGOESLRITIngester ingester(temp.path().string());
    // The fallback is the base folder itself, with no subfolder, and the layer chain is still
    // built.
    EXPECT_EQ(fs::path(ingester.GetWorkingFolder()), temp.path());
    EXPECT_TRUE(ingester.GetSessionLayer());
}

TEST(IngesterTabTable, KeepsIndexesAsTabsComeAndGo) {
    CIngesterTabTable table;
    // Adding a tab takes two steps: ask for the position, then record the id there. The count
    // passed in is the number of tabs before the insertion.
    auto insert = [&](int id, int after, int count) {
        const int at = table.PositionFor(after, count);
        table.Inserted(id, at);
        return at;
    };
    // An after value of -1 means append, so the position equals the count: 0, 1, then 2.
    EXPECT_EQ(insert(1, -1, 0), 0);
    EXPECT_EQ(insert(2, -1, 1), 1);
    EXPECT_EQ(insert(18, -1, 2), 2);
    // Id 2 sits at index 1, so 19 goes to index 2 and pushes 18 from 2 to 3. The order is now 1,
    // 2, 19, 18.
    EXPECT_EQ(insert(19, 2, 3), 2);
    EXPECT_EQ(table.GetIndexOfId(18), 3);
    EXPECT_EQ(table.PositionFor(0, 4), 0);
    EXPECT_EQ(table.PositionFor(7, 4), 0) << "behind an id without a tab: the front";

    // Taking out index 1 closes the gap: 19 drops to 1 and 18 to 2, while 1 stays at 0. A second
    // removal finds nothing and returns false.
    EXPECT_TRUE(table.Removed(2));
    EXPECT_FALSE(table.Removed(2));
    EXPECT_EQ(table.GetIndexOfId(1), 0);
    EXPECT_EQ(table.GetIndexOfId(19), 1);
    EXPECT_EQ(table.GetIndexOfId(18), 2);
    EXPECT_EQ(table.GetIdAt(2), 18);
    // Only three tabs remain, so index 3 is past the end and gives 0, whereas looking up an id
    // without a tab gives -1, as 0 is a valid index.
    EXPECT_EQ(table.GetIdAt(3), 0);
    EXPECT_EQ(table.GetIndexOfId(2), -1);
    table.ForgetAllIds();
    EXPECT_EQ(table.GetIdAt(0), 0);
}

}  // namespace
}  // namespace halvarn
