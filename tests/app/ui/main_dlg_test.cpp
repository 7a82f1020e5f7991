// The main window with real pages: the pages of the enabled ingesters in display order, the
// enabled-ingesters dialog and its effect on the tabs, and the state commands of a page.
#include <gtest/gtest.h>

#include <memory>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <chrono>
#include <thread>

#include "app/app_names.h"
#include "app/ingester_family.h"
#include "app/program_startup.h"
#include "app/ui/enabled_ingesters_dlg.h"
#include "app/ui/ingester_dlg.h"
#include "app/ui/ingester_tab_ctrl.h"
#include "app/ui/main_dlg.h"
#include "foundation/ui/message_box.h"
#include "pipeline/data_link_settings.h"
#include "pipeline/ingest_device_settings.h"
#include "pipeline/ingester.h"
#include "layers/layer_test_support.h"
#include "support/event_pump.h"
#include "support/test_env.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

using test::PumpUntil;

std::vector<std::string> TabNames(const CIngesterTabCtrl& tabs) {
    std::vector<std::string> names;
    for (int i = 0; i < tabs.count(); ++i) names.push_back(tabs.tabText(i).toStdString());
    return names;
}

// Answers every message box with answer and remembers the texts.
struct Answering {
    explicit Answering(int answer) {
        SetMessageBoxHandler([this, answer](QWidget*, const std::string& text, MessageIcon, MessageButtons) {
            texts.push_back(text);
            return answer;
        });
    }
    ~Answering() { SetMessageBoxHandler({}); }
    std::vector<std::string> texts;
};

TEST(MainWindow, PagesInDisplayOrderAndTheEnabledIngestersDialog) {
    test::UiApp();
    RegisterProgramClasses();
    test::TempDir temp;
    {
        // Only three ingesters shown.
        CPellmoreAppSettings settings;
        settings.Load(RegCurrentUser(), kRegistryRoot, true, nullptr);
        for (auto& [id, shown] : settings.enabledIngesters) shown = id == 2 || id == 5 || id == 11;
        settings.Save(RegCurrentUser(), kRegistryRoot, nullptr);
    }
    CPellmoreMainDlg window;
    window.SetTemporaryFolder(temp.path().string());
    window.Initialise();
    CIngesterTabCtrl& tabs = *window.GetTabCtrl();
    EXPECT_EQ(TabNames(tabs), (std::vector<std::string>{"EUMETCast HRIT", "GOES LRIT", "Electro HRIT"}));
    EXPECT_EQ(tabs.GetCurrentId(), 2);
    EXPECT_EQ(window.GetPage(2)->GetControls().reception->text(),
              "No reception: received files are taken from the source folder")
        << "no data link layer";

    // Enabling GOES HRIT puts it behind GOES LRIT; hiding the current tab shows the one now
    // at its index.
    window.GetSettings().enabledIngesters[14] = true;
    window.ApplyEnabledIngesters();
    EXPECT_EQ(TabNames(tabs), (std::vector<std::string>{"EUMETCast HRIT", "GOES LRIT", "GOES HRIT", "Electro HRIT"}));
    tabs.SelectIngesterTab(5);
    window.GetSettings().enabledIngesters[5] = false;
    window.ApplyEnabledIngesters();
    EXPECT_EQ(TabNames(tabs), (std::vector<std::string>{"EUMETCast HRIT", "GOES HRIT", "Electro HRIT"}));
    EXPECT_EQ(tabs.GetCurrentId(), 14);
    EXPECT_FALSE(window.GetPage(5));

    // The dialog: all unticked is refused; some unticked asks first.
    CPellmoreAppSettings edited;
    edited.CopyFrom(window.GetSettings());
    CEnabledIngestersDlg dialog(&edited);
    dialog.Create();
    dialog.ShowValues();
    ASSERT_EQ(dialog.List()->count(), 14);
    EXPECT_EQ(dialog.List()->item(2)->text(), "EUMETCast MTG FCI");
    for (int i = 0; i < 14; ++i) dialog.List()->item(i)->setCheckState(Qt::Unchecked);
    {
        Answering yes(kIdYes);
        dialog.OnOK();
        ASSERT_EQ(yes.texts.size(), 1u);
        EXPECT_EQ(yes.texts[0], "You cannot hide all ingesters. Please tick at least one to show.");
        EXPECT_EQ(dialog.result(), 0);
    }
    dialog.List()->item(0)->setCheckState(Qt::Checked);
    {
        Answering no(kIdNo);
        dialog.OnOK();
        EXPECT_EQ(no.texts.size(), 1u);
        EXPECT_EQ(dialog.result(), 0);
        EXPECT_TRUE(edited.IsShown(2)) << "nothing read while the dialog stays";
    }
    {
        Answering yes(kIdYes);
        dialog.OnOK();
        EXPECT_FALSE(edited.IsShown(2));
        EXPECT_TRUE(edited.IsShown(1));
    }
    window.Shutdown();
    CPellmoreAppSettings saved;
    saved.Load(RegCurrentUser(), kRegistryRoot, true, nullptr);
    EXPECT_FALSE(saved.firstRun);
    EXPECT_TRUE(saved.IsShown(14));
    EXPECT_FALSE(saved.IsShown(5));
}

TEST(IngesterPage, StartPauseResumeStopFollowTheStateTable) {
    test::UiApp();
    RegisterProgramClasses();
    test::TempDir temp;
    std::unique_ptr<CIngesterDlg> pageOwned(CreateIngesterDlg(2, temp.path().string(), nullptr));
    CIngesterDlg& page = *pageOwned;
    page.Create();
    const auto& c = page.GetControls();
    EXPECT_EQ(c.state->text(), "Not ingesting");
    EXPECT_TRUE(c.start->isEnabled());
    EXPECT_FALSE(c.stop->isEnabled());

    Answering yes(kIdYes);
    page.OnStart();
    EXPECT_TRUE(page.StatusTimersRunning());
    ASSERT_TRUE(PumpUntil([&] { return c.state->text() == "Ingesting"; }, 10)) << c.state->text().toStdString();
    EXPECT_FALSE(c.start->isEnabled());
    EXPECT_TRUE(c.stop->isEnabled());
    EXPECT_TRUE(c.pause->isEnabled());
    EXPECT_FALSE(c.resume->isEnabled());

    page.OnPause();
    ASSERT_TRUE(PumpUntil([&] { return c.state->text() == "Paused"; }, 10));
    EXPECT_TRUE(c.resume->isEnabled());
    EXPECT_FALSE(c.pause->isEnabled());
    page.OnResume();
    ASSERT_TRUE(PumpUntil([&] { return c.state->text() == "Ingesting"; }, 10));

    // Stop asks first; No leaves it running.
    SetMessageBoxHandler([](QWidget*, const std::string&, MessageIcon, MessageButtons) { return kIdNo; });
    page.OnStop();
    EXPECT_TRUE(page.GetIngester()->AreAllLayersRunning());
    Answering stop(kIdYes);
    page.OnStop();
    ASSERT_EQ(stop.texts.size(), 1u);
    EXPECT_NE(stop.texts[0].find("Are you sure you want to stop the EUMETCast HRIT ingester?"), std::string::npos);
    EXPECT_NE(stop.texts[0].find("Received files that are queued or being processed are kept and processed when the "
                                 "EUMETCast HRIT ingester starts again"),
              std::string::npos)
        << stop.texts[0];
    ASSERT_TRUE(PumpUntil([&] { return c.state->text() == "Not ingesting"; }, 10));
    EXPECT_FALSE(page.StatusTimersRunning()) << "the poll that finds all stopped ends the timers";
    EXPECT_TRUE(c.start->isEnabled());
    EXPECT_FALSE(c.stop->isEnabled());
    EXPECT_FALSE(c.pause->isEnabled());
    EXPECT_FALSE(c.resume->isEnabled());

    // Locked: no command is offered.
    page.SetLocked(true);
    EXPECT_FALSE(c.start->isEnabled());
}

// A restart opens on the page last shown (the first start on EUMETCast HRIT's), with the focus
// on the row of tabs; a page no longer shown gives way to the first.
TEST(MainWindow, ARestartOpensOnThePageLastShown) {
    test::UiApp();
    RegisterProgramClasses();
    test::TempDir temp;
    auto start = [&] {
        auto window = std::make_unique<CPellmoreMainDlg>();
        window->SetTemporaryFolder(temp.path().string());
        window->Initialise();
        return window;
    };
    {
        auto first = start();
        EXPECT_EQ(first->GetTabCtrl()->GetCurrentId(), 2) << "a new user's first start";
        first->Shutdown();
    }
    {
        // The page of the first start is the one last shown, though the operator never changed it.
        auto first = start();
        EXPECT_EQ(first->GetTabCtrl()->GetCurrentId(), 2);
        // Opened, the row of tabs has the focus: Space or Enter starts no ingester.
        first->show();
        first->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(first.get()));
        EXPECT_EQ(QApplication::focusWidget(), first->GetTabCtrl()->tabBar());
        first->ShowIngesterPage(15);
        first->Shutdown();  // takes the pages down, which moves the current tab
    }
    {
        auto second = start();
        EXPECT_EQ(second->GetTabCtrl()->GetCurrentId(), 15);
        second->GetSettings().enabledIngesters[15] = false;
        second->Shutdown();
    }
    auto third = start();
    EXPECT_EQ(third->GetTabCtrl()->GetCurrentId(), third->GetTabCtrl()->GetIdAt(0));
}

// GOES LRIT set to a UDP stream without a port: the start is refused and the page says why.
TEST(IngesterPage, AStartThatCannotOpenTheDataSourceShowsTheFailureAndTheSetting) {
    test::UiApp();
    RegisterProgramClasses();
    test::TempDir temp;
    std::unique_ptr<CIngesterDlg> pageOwned(CreateIngesterDlg(5, temp.path().string(), nullptr));
    CIngesterDlg& page = *pageOwned;
    page.Create();
    CIngester* ingester = page.GetIngester();
    ASSERT_TRUE(ingester && ingester->GetDataLinkLayer());
    {
        std::unique_ptr<CLayerSettings> record = ingester->GetDataLinkLayer()->NewSettings();
        auto* settings = dynamic_cast<CDataLinkLayerSettings*>(record.get());
        ASSERT_TRUE(settings && ingester->GetDataLinkLayerSettings(settings, false, nullptr));
        settings->m_bIngestData = true;
        settings->m_bIngestFromFile = false;
        settings->m_nIngestDeviceType = kIngestDeviceUDPIP;
        ASSERT_TRUE(settings->CreateIngestDeviceSettings());
        settings->m_pIngestDeviceSettings->m_nUDPIPPort = 0;
        ASSERT_TRUE(ingester->SetDataLinkLayerSettings(settings));
        page.ShowSettings();
    }
    EXPECT_EQ(page.UnusableDataSourceSetting(), "UDP port");
    {
        // Applying the settings already says which value is unusable.
        Answering ok(kIdOk);
        page.OnApplySettings();
        ASSERT_EQ(ok.texts.size(), 1u);
        EXPECT_NE(ok.texts[0].find("\"UDP port\" is not usable"), std::string::npos) << ok.texts[0];
    }
    const auto& c = page.GetControls();
    Answering ok(kIdOk);
    page.OnStart();
    ASSERT_EQ(ok.texts.size(), 1u);
    EXPECT_NE(ok.texts[0].find("The GOES LRIT ingester could not be started."), std::string::npos);
    EXPECT_NE(ok.texts[0].find("\"UDP port\""), std::string::npos) << ok.texts[0];
    // The real state: nothing runs, Start is offered again, and the status says why.
    EXPECT_TRUE(ingester->AreAllLayersStopped());
    EXPECT_EQ(c.state->text(), "Not ingesting: start failed");
    EXPECT_NE(c.reception->text().toStdString().find("\"UDP port\" is not usable"), std::string::npos)
        << c.reception->text().toStdString();
    EXPECT_TRUE(c.start->isEnabled());
    EXPECT_FALSE(c.stop->isEnabled());
    EXPECT_FALSE(page.StatusTimersRunning());
    test::SaveScreenshot(&page, "failed_start");

    // With a port the same page starts.
    std::unique_ptr<CLayerSettings> record = ingester->GetDataLinkLayer()->NewSettings();
    auto* settings = dynamic_cast<CDataLinkLayerSettings*>(record.get());
    ASSERT_TRUE(ingester->GetDataLinkLayerSettings(settings, false, nullptr));
    settings->m_pIngestDeviceSettings->m_nUDPIPPort = 1;  // never bound: the layer's own failure is shown
    ASSERT_TRUE(ingester->SetDataLinkLayerSettings(settings));
    EXPECT_EQ(page.UnusableDataSourceSetting(), "");
}

// Every page whose ingester reads a stream, with ingest on and no data source chosen (as a
// new Electro-L HRIT ingester has it): Start is refused and the page says so, instead of a
// data link that retries behind an "Ingesting" page.
TEST(IngesterPage, AStartWithNoDataSourceChosenIsRefusedOnEveryPage) {
    test::UiApp();
    RegisterProgramClasses();
    test::TempDir temp;
    int pages = 0;
    for (int id = GetFirstIngesterId(); id; id = GetNextIngesterId(id)) {
        std::unique_ptr<CIngesterDlg> page(CreateIngesterDlg(id, temp.path().string(), nullptr));
        ASSERT_TRUE(page);
        page->Create();
        CIngester* ingester = page->GetIngester();
        if (!ingester || !ingester->GetDataLinkLayer()) continue;
        SCOPED_TRACE(page->GetIngesterName());
        ++pages;
        std::unique_ptr<CLayerSettings> record = ingester->GetDataLinkLayer()->NewSettings();
        auto* settings = dynamic_cast<CDataLinkLayerSettings*>(record.get());
        ASSERT_TRUE(settings && ingester->GetDataLinkLayerSettings(settings, false, nullptr));
        settings->m_bIngestData = true;
        settings->m_nIngestDeviceType = -1;
        settings->CreateIngestDeviceSettings();
        ASSERT_TRUE(ingester->SetDataLinkLayerSettings(settings));
        page->ShowSettings();
        EXPECT_TRUE(page->NoDataSourceChosen());

        auto owned = std::make_unique<test::RecordingLogger>();
        test::RecordingLogger& logger = *owned;
        ingester->SetLogger(std::move(owned));
        Answering ok(kIdOk);
        page->OnStart();
        // The refusal's alarm alone: nothing was started.
        const std::vector<std::string> alarms = logger.Alarms();
        ASSERT_EQ(alarms.size(), 1u) << ::testing::PrintToString(alarms);
        EXPECT_NE(alarms[0].find("could not be started because no data source has been chosen"), std::string::npos)
            << alarms[0];
        ASSERT_EQ(ok.texts.size(), 1u);
        EXPECT_NE(ok.texts[0].find("could not be started.\n\nNo data source has been chosen."), std::string::npos)
            << ok.texts[0];
        EXPECT_TRUE(ingester->AreAllLayersStopped());
        const auto& c = page->GetControls();
        // A few polls later the page still says it.
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        EXPECT_EQ(c.state->text(), "Not ingesting: start failed");
        EXPECT_EQ(c.reception->text(), "Not started: No data source has been chosen.");
        EXPECT_TRUE(c.start->isEnabled());
        EXPECT_FALSE(c.stop->isEnabled());
    }
    EXPECT_EQ(pages, 7) << "the GOES, GK-2A and Electro-L pages";
}

}  // namespace
}  // namespace halvarn
