// The ingester page's detailed status windows follow their check boxes both ways, and a
// received stream's page carries the "Reception" settings tab whose edits reach the ingester (a
// DVB page one that says it does not apply).
#include <gtest/gtest.h>

#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTabWidget>
#include <chrono>
#include <thread>

#include "app/app_names.h"
#include "app/program_startup.h"
#include "app/ui/ingester_dlg.h"
#include "app/ui/ingester_tab_ctrl.h"
#include "pipeline/data_link_settings.h"
#include "pipeline/ingester.h"
#include "pipeline/ui/data_link_settings_dlg.h"
#include "pipeline/ui/data_link_status_dlg.h"
#include "platform/registry.h"
#include "support/event_pump.h"
#include "support/test_env.h"
#include "ui_test_app.h"
#include "transport/ui/transport_layer_status_dlg.h"

namespace halvarn {
namespace {

using test::PumpUntil;

std::vector<std::string> TabTexts(const QTabWidget& tabs) {
    std::vector<std::string> texts;
    for (int i = 0; i < tabs.count(); ++i) texts.push_back(tabs.tabText(i).toStdString());
    return texts;
}

TEST(IngesterStatusWindows, CheckBoxesAndWindowsFollowEachOther) {
    test::UiApp();
    RegisterProgramClasses();
    test::TempDir temp;
    std::unique_ptr<CIngesterDlg> pageOwned(CreateIngesterDlg(5, temp.path().string(), nullptr));
    CIngesterDlg& page = *pageOwned;  // GOES LRIT: a received stream
    page.Create();
    page.show();
    const auto& c = page.GetControls();
    struct Case {
        const char* what;
        QAbstractButton* box;
        QWidget* window;
        const char* caption;
    } cases[] = {
        {"reception", c.detailedReception, page.GetReceptionStatusWindow(), "Reception status"},
        {"file acquisition", c.detailedAcquisition, page.GetFileAcquisitionStatusWindow(), "File acquisition status"},
    };
    for (const Case& w : cases) {
        SCOPED_TRACE(w.what);
        ASSERT_TRUE(w.box && w.window);
        EXPECT_EQ(w.window->windowTitle(), w.caption);
        EXPECT_FALSE(w.window->isVisible());
        w.box->click();
        EXPECT_TRUE(w.window->isVisible());
        w.box->click();
        EXPECT_FALSE(w.window->isVisible());
        // Shown and closed by other means: the check box follows.
        w.window->show();
        ASSERT_TRUE(PumpUntil([&] { return w.box->isChecked(); }, 5));
        w.window->close();
        ASSERT_TRUE(PumpUntil([&] { return !w.box->isChecked(); }, 5));
        EXPECT_FALSE(w.window->isVisible());
    }
    // A hidden page takes its windows with it and brings the ticked ones back.
    c.detailedAcquisition->click();
    page.hide();
    EXPECT_FALSE(page.GetFileAcquisitionStatusWindow()->isVisible());
    QApplication::processEvents();
    EXPECT_TRUE(c.detailedAcquisition->isChecked()) << "the operator's choice stays while the page is hidden";
    page.show();
    EXPECT_TRUE(page.GetFileAcquisitionStatusWindow()->isVisible());
    EXPECT_FALSE(page.GetReceptionStatusWindow()->isVisible());
}

TEST(IngesterStatusWindows, ReceivedStreamPageHasTheReceptionTab) {
    test::UiApp();
    RegisterProgramClasses();
    test::TempDir temp;
    {
        std::unique_ptr<CIngesterDlg> dvbOwned(CreateIngesterDlg(2, temp.path().string(), nullptr));
        CIngesterDlg& dvb = *dvbOwned;
        dvb.Create();
        // Its "Reception" tab only says that it has no reception of its own.
        auto* none = dynamic_cast<CDVBDataLinkLayerSettingsDlg*>(dvb.GetDataLinkPage());
        ASSERT_NE(none, nullptr);
        EXPECT_EQ(TabTexts(*dvb.GetControls().pages).front(), "Reception");
        EXPECT_FALSE(none->GetControls().notApplicable->isHidden());
        EXPECT_TRUE(none->GetControls().ingestData->isHidden());
    }
    bool ingest = false;
    {
        std::unique_ptr<CIngesterDlg> pageOwned(CreateIngesterDlg(5, temp.path().string(), nullptr));
        CIngesterDlg& page = *pageOwned;  // GOES LRIT
        page.Create();
        page.show();
        ASSERT_NE(page.GetDataLinkPage(), nullptr);
        const std::vector<std::string> tabs = TabTexts(*page.GetControls().pages);
        ASSERT_FALSE(tabs.empty());
        EXPECT_EQ(tabs.front(), "Reception");
        // The page shows what the layer holds; an edit applied reaches the layer and the store.
        CDataLinkLayerSettingsDlg& link = *page.GetDataLinkPage();
        QCheckBox* box = link.GetControls().ingestData;
        ingest = !box->isChecked();
        box->click();
        EXPECT_TRUE(PumpUntil([&] { return page.HasUnappliedChanges(); }, 5));
        page.OnApplySettings();
        CDataLinkLayerSettings held;
        ASSERT_TRUE(page.GetIngester()->GetDataLinkLayerSettings(&held, false, nullptr));
        EXPECT_EQ(held.m_bIngestData, ingest);
        // The reception window's "Update" works from the page's copy.
        EXPECT_EQ(dynamic_cast<CDataLinkLayerSettings*>(page.GetDataLinkLayerSettings())->m_bIngestData, ingest);
    }
    std::unique_ptr<CIngesterDlg> againOwned(CreateIngesterDlg(5, temp.path().string(), nullptr));
    CIngesterDlg& again = *againOwned;
    again.Create();
    EXPECT_EQ(again.GetDataLinkPage()->GetControls().ingestData->isChecked(), ingest);
}

}  // namespace
}  // namespace halvarn
