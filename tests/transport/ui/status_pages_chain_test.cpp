// The reception and file acquisition status pages fed from a running chain (a forged GOES
// LRIT stream replayed from file), and the CCSDS ingester page's indicator and APID list.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QTreeWidget>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "forge/stream_forge.h"
#include "forge/xrit_files.h"
#include "pipeline/ccsds_data_link_layer.h"
#include "pipeline/ui/ccsds_reception_view.h"
#include "pipeline/ui/data_link_status_dlg.h"
#include "support/test_env.h"
#include "transport/ccsds_transport_layer_status.h"
#include "transport/ui/transport_layer_status_dlg.h"
#include "ui_test_app.h"
#include "watched_chain.h"

namespace halvarn {
namespace {

// Collects the integer each top-level item holds under Qt::UserRole in column 0, not the text on
// show. The result is a set, so comparisons don't depend on how the list is sorted, and an empty
// list gives an empty set.
std::set<int> Keys(QTreeWidget* list) {
    std::set<int> keys;
    for (int i = 0; i < list->topLevelItemCount(); ++i) keys.insert(list->topLevelItem(i)->data(0, Qt::UserRole).toInt());
    return keys;
}

// Finds a row by the same stored key that Keys reads, so padding or sorting of the visible text
// doesn't matter. Returns nullptr when no row has the key. The tree owns the item, so look it up
// again after each refresh rather than keeping the pointer.
QTreeWidgetItem* Row(QTreeWidget* list, int key) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->data(0, Qt::UserRole).toInt() == key) return list->topLevelItem(i);
    return nullptr;
}

// Accepts the nullptr that Row may return: a missing row then shows up as "(no row)" in a failed
// comparison instead of crashing the test.
std::string Text(QTreeWidgetItem* row, int column) { return row ? row->text(column).toStdString() : "(no row)"; }

// Forges the stream, writes its serialised bytes to a file in dir and returns the path. The frame
// and byte totals handed back are taken from the forged data itself, so they are expectations
// independent of what the chain counts.
std::string WriteStream(const test::TempDir& dir, size_t* frames, size_t* bytes) {
    forge::ForgeConfig config;
    // The replay test expects a fill frame count above zero, so the stream has to contain some.
    config.fillFrameEvery = 8;
    // The test relies on these numbers: channels 0 and 1, APIDs 100, 101 and 200, and three inputs
    // for three dropped files. Change them together with the expectations.
    const std::vector<forge::Input> inputs = {
        forge::GOESFile(0, 100, 1, "goes_text.txt", 2, 30000, 1),
        forge::GOESImage(0, 101, 1, "goes_ir.lrit", 1000, 30, 10, true, 2),
        forge::GOESFile(1, 200, 1, "goes_dcs.dcs", 130, 60000, 3),
    };
    const forge::ForgedStream stream = forge::Forge(config, inputs);
    const std::vector<uint8_t> wire = stream.Serialise();
    const std::string path = (dir / "stream.bin").string();
    // The temporary ofstream is destroyed at the end of this statement, which flushes and closes
    // the file before the path reaches the chain.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(wire.data()), wire.size());
    *frames = stream.frames.size();
    *bytes = wire.size();
    return path;
}

TEST(StatusPagesChain, PagesFollowAReplayedStream) {
    test::UiApp();
    // Declared before the chain, so it is destroyed after it and the stream file's directory
    // outlasts its reader.
    test::TempDir dir;
    size_t frames = 0, bytes = 0;
    const std::string stream = WriteStream(dir, &frames, &bytes);
    test::WatchedChain chain("goes-lrit", stream, dir.path().string());

    CDataLinkLayerStatusDlg reception;
    reception.Create();
    reception.show();
    CTransportLayerStatusDlg acquisition;
    acquisition.Create();
    acquisition.show();
    CCCSDSReceptionView page;
    // The page pulls its status through this callback, which holds the chain by reference; the
    // chain is declared earlier and so outlives the page.
    page.SetStatusSource([&](CLayerStatus* s, bool only, bool* changed) { return chain.ReadDataLinkStatus(s, only, changed); });
    page.SetDataLinkStatusPage(&reception);
    page.InitPage();
    CCCSDSTransportLayerStatus transport;

    // The light follows the flag at every refresh, whenever lock comes and goes.
    int polls = 0, mismatches = 0;
    // Runs repeatedly while the chain works. It compares the light with the flag in the page's own
    // status, so both come from the same refresh even if lock changes meanwhile.
    auto poll = [&] {
        page.RefreshStatus(false);
        const bool locked = page.GetDataLinkStatus()->m_bSynchronised;
        // The comparison adds 0 or 1, so many bad refreshes end in one failed expectation with a
        // count.
        mismatches += reception.GetControls().sync->toolTip() != (locked ? "Frame synchronised" : "Not frame synchronised");
        chain.Transport()->GetStatusIfChanged(&transport, false);
        acquisition.ShowStatus(&transport, true);
        // Lets queued Qt events, such as repaints, run between refreshes.
        QCoreApplication::processEvents();
        ++polls;
    };
    ASSERT_TRUE(chain.Start());
    double seconds = 0;
    ASSERT_TRUE(chain.RunToEnd(poll, 10, &seconds));
    // The data link publishes its counters on its own turns, which may come after the chain
    // has stopped: wait, bounded, for the last frames to be counted before the final refresh.
    {
        CCCSDSDataLinkLayerStatus last;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            chain.ReadDataLinkStatus(&last, false, nullptr);
            // Reaching the limit is not a failure here; the kFramesReceived expectation further
            // down reports a count that stayed short.
            if (last.m_nFramesReceived >= frames) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < limit);
    }
    // Forced, so the page is brought up to date even if nothing is reported as changed since the
    // last poll.
    page.RefreshStatus(true);
    chain.Transport()->GetStatusIfChanged(&transport, false);
    ASSERT_TRUE(acquisition.ShowStatus(&transport, true));
    EXPECT_EQ(chain.FilesDropped(3, 10), 3);

    // Reception counters, as the layers counted them and as the stream was made.
    const auto& c = reception.GetControls();
    // Refers to the status the page itself holds, so the widgets are compared with the snapshot
    // they were filled from and not with a later reading.
    const CCCSDSDataLinkLayerStatus& s = *page.GetDataLinkStatus();
    EXPECT_EQ(mismatches, 0) << polls << " refreshes";
    EXPECT_EQ(c.counters[CDataLinkLayerStatusDlg::kBytesReceived]->text().toStdString(), std::to_string(bytes));
    EXPECT_EQ(c.counters[CDataLinkLayerStatusDlg::kFramesReceived]->text().toStdString(), std::to_string(frames));
    EXPECT_EQ(c.counters[CDataLinkLayerStatusDlg::kFillFrames]->text().toStdString(),
              std::to_string(s.m_frameProcessor.m_counters.fillFrames));
    EXPECT_GT(s.m_frameProcessor.m_counters.fillFrames, 0u);
    EXPECT_EQ(c.counters[CDataLinkLayerStatusDlg::kPacketsProcessed]->text().toStdString(),
              std::to_string(s.m_frameProcessor.m_counters.packetsProcessed));
    EXPECT_EQ(c.sync->toolTip().toStdString(), s.m_bSynchronised ? "Frame synchronised" : "Not frame synchronised");

    // One row per channel and per APID.
    std::set<int> vcids;
    for (const auto& [vcid, row] : s.m_frameProcessor.m_counters.channels) vcids.insert(vcid);
    EXPECT_EQ(Keys(c.channels), vcids);
    // Two empty sets would also pass the comparison above; this makes sure both forged channels
    // really arrived.
    EXPECT_TRUE(vcids.count(0) && vcids.count(1));
    const auto& vc0 = s.m_frameProcessor.m_counters.channels.at(0);
    EXPECT_EQ(Text(Row(c.channels, 0), 2), std::to_string(vc0.frames));
    EXPECT_EQ(Text(Row(c.channels, 0), 0), "00");

    QTreeWidget* apids = page.GetApplicationProcesses();
    // Checks only that these APIDs are present, so further ones would not fail it, whereas the
    // file acquisition list below must match exactly.
    EXPECT_TRUE(Keys(apids).count(100) && Keys(apids).count(101) && Keys(apids).count(200));
    // Column 0 pads the APID to four digits, column 1 shows it plain: 200 gives "0200" and "200".
    EXPECT_EQ(Text(Row(apids, 200), 0), "0200");
    EXPECT_EQ(Text(Row(apids, 200), 1), "200");
    EXPECT_EQ(Text(Row(apids, 200), 2), std::to_string(s.m_frameProcessor.m_counters.apids.at(200).packets));

    QTreeWidget* files = acquisition.GetList();
    EXPECT_EQ(Keys(files), (std::set<int>{100, 101, 200}));
    const auto& a200 = transport.m_apids.at(200);
    EXPECT_EQ(Text(Row(files, 200), CTransportLayerStatusDlg::kKey), "0200");
    EXPECT_EQ(Text(Row(files, 200), CTransportLayerStatusDlg::kPackets), std::to_string(a200.m_nPackets));
    EXPECT_EQ(Text(Row(files, 200), CTransportLayerStatusDlg::kBytesReceived), std::to_string(a200.m_nBytesReceived));
    test::SaveScreenshot(&reception, "reception_status");
    test::SaveScreenshot(&acquisition, "file_acquisition_status");
    test::SaveScreenshot(&page, "ccsds_ingester_page");
}

// A hand-made status: rows come and go with the keys of the status.
TEST(StatusPagesChain, RowsFollowTheKeysOfEachStatus) {
    test::UiApp();
    CDataLinkLayerStatusDlg reception;
    reception.Create();
    reception.show();
    CCCSDSReceptionView page;
    CCCSDSDataLinkLayerStatus source;
    bool changed = true;
    // Stands in for the data link: it copies the source only while changed is set and reports that
    // flag back, so the test decides when the page sees new data.
    page.SetStatusSource([&](CLayerStatus* s, bool, bool* c) {
        if (changed) s->CopyFrom(source);
        *c = changed;
        return true;
    });
    page.SetDataLinkStatusPage(&reception);
    auto& counters = source.m_frameProcessor.m_counters;
    // Indexing creates the missing entry, so these lines alone make channels 0 and 7 and APIDs 3
    // and 900 exist.
    counters.channels[0].frames = 5;
    counters.channels[7].frames = 9;
    counters.apids[3].packets = 11;
    counters.apids[900].packets = 2;
    source.m_bSynchronised = true;
    page.RefreshStatus(false);
    EXPECT_EQ(Keys(reception.GetControls().channels), (std::set<int>{0, 7}));
    EXPECT_EQ(Keys(page.GetApplicationProcesses()), (std::set<int>{3, 900}));
    EXPECT_EQ(Text(Row(page.GetApplicationProcesses(), 3), 0), "0003");
    EXPECT_EQ(page.GetSyncIndicator()->toolTip().toStdString(), "Frame synchronised");

    // Unchanged and not forced: nothing moves, even though the source differs now.
    counters.channels.erase(7);
    counters.apids.erase(900);
    counters.apids[4].packets = 1;
    source.m_bSynchronised = false;
    changed = false;
    page.RefreshStatus(false);
    EXPECT_EQ(Keys(page.GetApplicationProcesses()), (std::set<int>{3, 900}));
    EXPECT_EQ(page.GetSyncIndicator()->toolTip().toStdString(), "Frame synchronised");

    changed = true;
    // The edits held back above now arrive together: channel 7 and APID 900 lose their rows, APID
    // 4 gains one and APID 3 stays.
    page.RefreshStatus(false);
    EXPECT_EQ(Keys(reception.GetControls().channels), (std::set<int>{0}));
    EXPECT_EQ(Keys(page.GetApplicationProcesses()), (std::set<int>{3, 4}));
    EXPECT_EQ(page.GetSyncIndicator()->toolTip().toStdString(), "Not frame synchronised");
    EXPECT_EQ(reception.GetControls().sync->toolTip().toStdString(), "Not frame synchronised");

    CTransportLayerStatusDlg acquisition;
    acquisition.Create();
    acquisition.show();
    CCCSDSTransportLayerStatus transport;
    // APID 5 gets packets but no file details, so its file columns must show "-"; APID 6 is marked
    // as having a known file and shows its values.
    transport.m_apids[5].m_nAPID = 5;
    transport.m_apids[5].m_nPackets = 3;
    transport.m_apids[6].m_nAPID = 6;
    transport.m_apids[6].m_bFileKnown = true;
    transport.m_apids[6].m_nFileID = 42;
    transport.m_apids[6].m_nSize = 123456;
    transport.m_apids[6].m_dComplete = 37.26;
    ASSERT_TRUE(acquisition.ShowStatus(&transport, true));
    QTreeWidget* files = acquisition.GetList();
    EXPECT_EQ(Text(Row(files, 5), CTransportLayerStatusDlg::kFileID), "-");
    EXPECT_EQ(Text(Row(files, 5), CTransportLayerStatusDlg::kSize), "-");
    EXPECT_EQ(Text(Row(files, 5), CTransportLayerStatusDlg::kComplete), "-");
    EXPECT_EQ(Text(Row(files, 6), CTransportLayerStatusDlg::kFileID), "42");
    EXPECT_EQ(Text(Row(files, 6), CTransportLayerStatusDlg::kSize), "123456");
    // The percentage is rounded to one decimal: 37.26 becomes "37.3%".
    EXPECT_EQ(Text(Row(files, 6), CTransportLayerStatusDlg::kComplete), "37.3%");
    transport.m_apids.erase(5);
    ASSERT_TRUE(acquisition.ShowStatus(&transport, true));
    EXPECT_EQ(Keys(files), (std::set<int>{6}));
}

// With true as second argument, ShowStatus refuses a page that is created but not visible; with
// false it fills the page anyway. It returns whether the status was shown, and a page without a
// window or a null status gives false even with the visibility condition lifted.
TEST(StatusPagesChain, AHiddenPageShowsOnlyWhenAskedRegardless) {
    test::UiApp();
    CDataLinkLayerStatusDlg reception;
    CCCSDSDataLinkLayerStatus status;
    EXPECT_FALSE(reception.ShowStatus(&status, false));  // no window yet
    reception.Create();
    EXPECT_FALSE(reception.ShowStatus(&status, true));
    EXPECT_TRUE(reception.ShowStatus(&status, false));
    EXPECT_FALSE(reception.ShowStatus(nullptr, false));
}

}  // namespace
}  // namespace halvarn
