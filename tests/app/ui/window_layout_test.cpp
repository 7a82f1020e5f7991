// Every page and dialog of the program on a laptop's screen and on a large one: each visible
// control inside the screen and inside its parent, none drawn over a sibling, the latest data
// growing with the window and Tab going through a page in reading order.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QLineEdit>
#include <algorithm>
#include <functional>
#include <set>
#include <memory>

#include "app/app_names.h"
#include "app/ingester_family.h"
#include "app/program_startup.h"
#include "app/ui/about_dlg.h"
#include "app/ui/enabled_ingesters_dlg.h"
#include "app/ui/ingester_dlg.h"
#include "app/ui/ingester_tab_ctrl.h"
#include "app/ui/main_dlg.h"
#include "app/ui/password_dlg.h"
#include "app/ui/security_dlg.h"
#include "foundation/ui/logger_alarms_dlg.h"
#include "foundation/ui/message_box.h"
#include "foundation/ui/logger_dlg.h"
#include "foundation/ui/path_dlg.h"
#include "navigation/overlays.h"
#include "navigation/ui/overlays_dlg.h"
#include "layout_check.h"
#include "outputs/export/mission_projected_outputs.h"
#include "outputs/export/projected_output.h"
#include "outputs/image_output.h"
#include "outputs/pgm_output_job.h"
#include "outputs/tolma_chart_output.h"
#include "outputs/tolma_image_output.h"
#include "outputs/ui/pgm_output_dlgs.h"
#include "outputs/ui/projected_output_dlgs.h"
#include "outputs/ui/tolma_chart_output_dlgs.h"
#include "outputs/ui/tolma_image_output_dlgs.h"
#include "pipeline/data_link_settings.h"
#include "pipeline/ingest_device_settings.h"
#include "pipeline/ingester.h"
#include "pipeline/ui/data_link_status_dlg.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer_settings.h"
#include "presentation/ui/data_output_job_dlg.h"
#include "presentation/ui/data_output_settings_dlg.h"
#include "presentation/ui/output_dialogs.h"
#include "presentation/ui/presentation_layer_settings_dlg.h"
#include "session/ui/coms_xrit_decryption_settings_dlg.h"
#include "support/projected_jobs.h"
#include "support/test_env.h"
#include "transport/ui/transport_layer_status_dlg.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

// Screens as an operator has them; the window manager's title bar takes its room off.
constexpr int kTitleBar = 40;
// Once Usable has taken off the title bar, these leave 1366x728, 1280x680 and 1920x1040 for a
// window. The tests size windows to those figures and use the same figures as the bounds for their
// checks.
const QSize kLaptop(1366, 768), kSmallLaptop(1280, 720), kDesktop(1920, 1080);

QSize Usable(const QSize& screen) { return screen - QSize(0, kTitleBar); }

// The saved settings are loaded first so that only the shown flags change and the rest goes back
// as it was. The loop binds by reference to write into the map itself. It switches on the entries
// Load left there and adds none. It has to run before a main window initialises, since the pages
// are chosen from these settings.
void ShowAllIngesters() {
    CPellmoreAppSettings settings;
    settings.Load(RegCurrentUser(), kRegistryRoot, true, nullptr);
    for (auto& [id, shown] : settings.enabledIngesters) shown = true;
    settings.Save(RegCurrentUser(), kRegistryRoot, nullptr);
}

// Handling a resize or a layout request can post further events, so one pass may leave work
// pending. Three passes are a fixed count, not a wait for a condition. Geometry read without this
// call may still be the old one.
void Settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// Puts each fault on its own indented line for a failure message. An empty list gives an empty
// string.
std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "  " + line + "\n";
    return text;
}

// The order matters: widgets need the application object, so UiApp comes first, and the settings
// are saved last, ready for the window that is built after this object.
struct AppReady {
    AppReady() {
        test::UiApp();
        RegisterProgramClasses();
        ShowAllIngesters();
    }
};

// One running main window per object. The constructor shows the window and settles it before
// returning, so a test can read geometry at once.
struct MainWindow {
    MainWindow() {
        window.SetTemporaryFolder(temp.path().string());
        window.Initialise();
        window.show();
        Settle();
    }
    // The destructor's body runs before the members are destroyed, so the window shuts down while
    // its temporary folder still exists.
    ~MainWindow() { window.Shutdown(); }
    // Shown maximised on a screen of that size.
    void Fit(const QSize& screen) {
        // Qt does not let a resize go below the window's minimum size, so the window can end up
        // larger than asked. The page test compares the resulting size for that reason.
        window.resize(Usable(screen));
        Settle();
    }
    // Members are built in this order and destroyed in reverse. The application, the class
    // registration and the saved settings must be in place before the window is constructed, and
    // the folder must outlive the window. Moving window up would break both.
    AppReady ready;
    test::TempDir temp;
    CPellmoreMainDlg window;
};

// Every ingester's page with each of its settings tabs, at both laptop sizes.
TEST(WindowLayout, EveryPageAndSettingsTabFitsALaptopScreen) {
    MainWindow main;
    CIngesterTabCtrl& tabs = *main.window.GetTabCtrl();
    // Guards the loops below: if pages were missing, they would run over fewer tabs and still
    // pass.
    ASSERT_GE(tabs.count(), 14);
    for (const QSize& screen : {kLaptop, kSmallLaptop}) {
        main.Fit(screen);
        ASSERT_EQ(main.window.size(), Usable(screen)) << "the window's smallest size is larger than the screen";
        for (int t = 0; t < tabs.count(); ++t) {
            tabs.setCurrentIndex(t);
            CIngesterDlg* page = main.window.GetPage(tabs.GetCurrentId());
            ASSERT_TRUE(page);
            QTabWidget* settings = page->GetControls().pages;
            // The lower bound of 1 checks a page even when it has no settings tabs. Then the
            // current widget is null, qobject_cast passes the null on, and only the whole-window
            // check applies.
            for (int s = 0; s < std::max(1, settings->count()); ++s) {
                settings->setCurrentIndex(s);
                Settle();
                SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()) + " " +
                             page->GetIngesterName() + " / " + settings->tabText(s).toStdString());
                // The check covers the main window, not just the page, so a tab whose contents
                // push something outside the page out of place is caught too.
                const auto faults = test::LayoutFaults(&main.window, Usable(screen));
                EXPECT_TRUE(faults.empty()) << Join(faults);
                // Usable: the tab shows its controls whole, or a good part of them to scroll.
                if (auto* scroll = qobject_cast<QScrollArea*>(settings->currentWidget()); scroll && scroll->widget()) {
                    const int needed = scroll->widget()->minimumSizeHint().height();
                    // The cap of 140 lets long tabs scroll. A tab needing 90 pixels must show all
                    // 90, while one needing 400 passes with 140 in view.
                    EXPECT_GE(scroll->viewport()->height(), std::min(needed, 140))
                        << "the settings tab needs " << needed;
                    // The output tree opens wide enough for its names.
                    if (auto* tree = scroll->widget()->findChild<QTreeWidget*>(); tree && settings->tabText(s) == "Output") {
                        EXPECT_FALSE(tree->horizontalScrollBar()->isVisible()) << "names cut at " << tree->width();
                        const QFontMetrics metrics(tree->font());
                        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
                            if (!tree->visualItemRect(*it).isValid()) continue;  // in a folded branch
                            // The text after its indent and check box, within the tree.
                            const int right = tree->visualItemRect(*it).left() + 24 +
                                              metrics.horizontalAdvance((*it)->text(0));
                            // For example, an item whose row starts at 40 with a name 150 pixels
                            // wide ends at 40 + 24 + 150 = 214, so the viewport must be at least
                            // 214 wide.
                            EXPECT_LE(right, tree->viewport()->width()) << (*it)->text(0).toStdString();
                        }
                    }
                    // Pictures are taken only at the larger laptop size: the first tab of each
                    // page, and every tab of the GK-2A LRIT page.
                    if (screen == kLaptop && (s == 0 || page->GetIngesterName() == "GK-2A LRIT")) {
                        const std::string shot = "settings-" + page->GetIngesterName() + "-" +
                                                 settings->tabText(s).toStdString();
                        test::SaveScreenshot(&main.window, shot.c_str());
                    }
                }
            }
        }
    }
}

// Job names an earlier run saved: after a restart the EUMETCast HRIT page opens its output
// tree as wide as every name, the jobs in its folded branches too, so unfolding them shows
// them whole without a scroll bar.
TEST(WindowLayout, TheOutputTreeShowsSavedJobNamesWholeAfterARestart) {
    {
        // This window lives only inside the block, so it has shut down before the next one opens.
        // What passes between them is what SaveSettings wrote under the registry root.
        MainWindow earlier;
        CIngesterDlg* page = earlier.window.GetPage(2);
        ASSERT_TRUE(page);
        // The lambda gets its own copy through name = name, because C++17 does not allow a
        // structured binding to be captured directly.
        for (auto [kind, name] : {std::pair{6130, "IR108 ENVI disc 0.5 km"}, std::pair{6140, "IR108 GeoTIFF Europe"}})
            test::AddProjectedJob(*page->GetIngester(), kind, [name = name](CProjectedOutputJob& job) { job.name = name; });
        page->ShowSettings();
        page->GetIngester()->SaveSettings(RegCurrentUser(), kRegistryRoot);
    }
    // A new main window is built for each screen, so each one opens its tree from the saved
    // settings. With a shared window, the second round would start from branches the first had
    // already unfolded.
    for (const QSize& screen : {kLaptop, kSmallLaptop}) {
        SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()));
        MainWindow main;
        main.Fit(screen);
        main.window.ShowIngesterPage(2);
        CIngesterDlg* page = main.window.GetPage(2);
        ASSERT_TRUE(page);
        QTabWidget* settings = page->GetControls().pages;
        // The tab is found by its title, as its index may differ between pages. If no title
        // matches, the loop changes nothing, and the assertion after it stops the test.
        for (int s = 0; s < settings->count(); ++s)
            if (settings->tabText(s) == "Output") settings->setCurrentIndex(s);
        ASSERT_EQ(settings->tabText(settings->currentIndex()), "Output");
        Settle();
        auto* tree = settings->currentWidget()->findChild<QTreeWidget*>();
        ASSERT_TRUE(tree);
        std::vector<std::string> names;
        for (QTreeWidgetItemIterator it(tree); *it; ++it) names.push_back((*it)->text(0).toStdString());
        // Proves that a saved job was loaded. Without it, the width checks below could pass on a
        // tree that holds only the shorter built-in names.
        ASSERT_NE(std::find(names.begin(), names.end(), "IR108 ENVI disc 0.5 km"), names.end());
        // The operator unfolds the branches; the tree keeps its width.
        tree->expandAll();
        Settle();
        EXPECT_FALSE(tree->horizontalScrollBar()->isVisible()) << "names cut at " << tree->width();
        const QFontMetrics metrics(tree->font());
        // With every branch expanded the rows have a place in the view, so no item is skipped here
        // as folded, unlike in the page test.
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            // The text after its indent and check box, within the tree.
            const int right = tree->visualItemRect(*it).left() + 24 + metrics.horizontalAdvance((*it)->text(0));
            EXPECT_LE(right, tree->viewport()->width()) << (*it)->text(0).toStdString();
        }
        if (screen == kLaptop) test::SaveScreenshot(&main.window, "output-tree-after-restart");
    }
}

// The Output tab of a page at both laptop sizes: its Settings... and Add... buttons in view, and
// rows enough in its tree; a job added there (before Apply) shows its long name whole, up to 64
// characters, its row in view.
TEST(WindowLayout, TheOutputTabShowsItsButtonsAndANewJobsLongNameWhole) {
    // Message boxes raised while jobs are added are answered with OK by this handler, so the test
    // does not wait for an operator. The null at the end of the test takes the handler out again.
    SetMessageBoxHandler([](QWidget*, const std::string&, MessageIcon, MessageButtons) { return kIdOk; });
    MainWindow main;
    for (const QSize& screen : {kLaptop, kSmallLaptop}) {
        // The three names are 41, 51 and 64 characters long. The last one reaches the limit the
        // test is about, and the screenshot is taken for it alone.
        for (const std::string name : {"IR108 GeoTIFF North 60N 0.5 km calibrated",
                                       "GeoTIFF IR_108 Europe, for the duty forecaster desk",
                                       "GeoTIFF IR_108 Europe 0.5 km, for the duty forecaster at desk 12"})
        for (int id : {2, 5}) {
            const std::string size = std::to_string(screen.width()) + "x" + std::to_string(screen.height());
            main.Fit(screen);
            main.window.ShowIngesterPage(id);
            CIngesterDlg* page = main.window.GetPage(id);
            ASSERT_TRUE(page);
            SCOPED_TRACE(size + " " + page->GetIngesterName() + " " + std::to_string(name.size()) + " characters");
            QTabWidget* settings = page->GetControls().pages;
            for (int s = 0; s < settings->count(); ++s)
                if (settings->tabText(s) == "Output") settings->setCurrentIndex(s);
            ASSERT_EQ(settings->tabText(settings->currentIndex()), "Output");
            Settle();
            auto* scroll = qobject_cast<QScrollArea*>(settings->currentWidget());
            auto* output = scroll ? qobject_cast<CPresentationLayerSettingsDlg*>(scroll->widget()) : nullptr;
            // Either cast failing leaves output null, so this one assertion covers both a tab that
            // is not a scroll area and a scroll area holding some other widget.
            ASSERT_TRUE(output);
            const auto& c = output->GetControls();
            // The button's corner is mapped into the viewport, so scrolling counts. The whole
            // button must be inside: one 25 pixels high at y 300 fails in a viewport 310 tall,
            // although its upper part shows.
            for (QPushButton* button : {c.settings, c.add}) {
                const QRect shown(button->mapTo(scroll->viewport(), QPoint(0, 0)), button->size());
                EXPECT_TRUE(scroll->viewport()->rect().contains(shown))
                    << button->text().toStdString() << " at " << shown.y() << " of a tab " << scroll->viewport()->height()
                    << " tall";
            }
            // sizeHintForRow gives a negative value when there is no such row, and then 20 is
            // used. At 20 pixels a row, the seven rows asked for below come to 140 pixels.
            const int rowHeight = c.tree->sizeHintForRow(0) > 0 ? c.tree->sizeHintForRow(0) : 20;
            EXPECT_GE(c.tree->viewport()->height(), 7 * rowHeight) << "rows of " << rowHeight;

            QTreeWidgetItem* kind = nullptr;
            // Output kinds are children of the tree's first top-level item. The kind is looked up
            // by its text, not by position, so a change in their order does not matter.
            for (int k = 0; k < c.tree->topLevelItem(0)->childCount(); ++k)
                if (c.tree->topLevelItem(0)->child(k)->text(0) == "Raw file") kind = c.tree->topLevelItem(0)->child(k);
            ASSERT_TRUE(kind);
            // click() is used rather than setChecked() because only a click emits the clicked
            // signal. It is done only when the box is off, since a second click would switch it
            // off again.
            if (!c.outputData->isChecked()) c.outputData->click();
            c.tree->setCurrentItem(kind);
            // The runner must be in place before Add is clicked, because the click is what opens
            // the dialog. It fills in the name and presses OK. A dialog of another type makes the
            // reference cast throw. The lambda holds references to local variables, so it is
            // removed right after the click.
            SetOutputDialogRunner([&](CSettingsDlg& dialog) {
                auto& job = dynamic_cast<CDataOutputJobDlg&>(dialog);
                job.NameEdit()->setText(QString::fromStdString(name));
                job.OnOK();
            });
            c.add->click();
            SetOutputDialogRunner(nullptr);
            Settle();
            // Adding a job is expected to leave it as the current item. The text comparison below
            // confirms that the geometry checks look at the new row and not at the kind selected
            // before.
            QTreeWidgetItem* added = c.tree->currentItem();
            ASSERT_TRUE(added);
            ASSERT_EQ(added->text(0).toStdString(), name);
            EXPECT_FALSE(c.tree->horizontalScrollBar()->isVisible()) << "names cut at " << c.tree->width();
            // The rectangle is relative to the viewport, so a row scrolled out of view, or only
            // partly in view, fails the containment check.
            const QRect row = c.tree->visualItemRect(added);
            EXPECT_TRUE(c.tree->viewport()->rect().contains(row)) << "the new row at " << row.y();
            const int right = row.left() + 24 + QFontMetrics(c.tree->font()).horizontalAdvance(added->text(0));
            EXPECT_LE(right, c.tree->viewport()->width());
            if (name.size() == 64)
                test::SaveScreenshot(&main.window, ("new-job-" + page->GetIngesterName() + "-" + size).c_str());
        }
    }
    SetMessageBoxHandler(nullptr);
}

// The share of the window the latest data take: what is left of the status groups'
// minimum goes to the tree and the preview.
TEST(WindowLayout, LatestDataGrowWithTheWindow) {
    MainWindow main;
    main.window.ShowIngesterPage(2);
    CIngesterDlg* page = main.window.GetPage(2);
    ASSERT_TRUE(page);
    const auto& latest = page->GetLatestDataControls();
    ASSERT_TRUE(latest.noProduct->isVisible()) << "the preview's place shows the notice without a product";

    // The same two widgets are measured twice, so their laptop sizes are copied out before the
    // window grows. Reading them after the second Fit would compare the desktop size with itself.
    main.Fit(kLaptop);
    const QSize previewLaptop = latest.noProduct->size(), treeLaptop = latest.tree->size();
    main.Fit(kDesktop);
    const auto faults = test::LayoutFaults(&main.window, Usable(kDesktop));
    EXPECT_TRUE(faults.empty()) << Join(faults);
    const QSize previewDesktop = latest.noProduct->size(), treeDesktop = latest.tree->size();
    // Most of the 554 more pixels of width and 312 of height reach the preview.
    EXPECT_GT(previewDesktop.width(), previewLaptop.width() + 300);
    // Of the 312 extra pixels of height, more than 250 must arrive here, which leaves at most 61
    // for everything stacked with the preview.
    EXPECT_GT(previewDesktop.height(), previewLaptop.height() + 250);
    EXPECT_GT(treeDesktop.height(), treeLaptop.height() + 250);
    // The tree need only keep its width. The extra width is meant for the preview, which must gain
    // more than 300 of the 554 pixels.
    EXPECT_GE(treeDesktop.width(), treeLaptop.width());
    EXPECT_GT(previewLaptop.width(), 400) << "the preview is no strip beside an empty area";
}

// Tab goes through a page's controls as they are read: down a column, then to the column on
// its right; never back up into a column it has left.
TEST(WindowLayout, TabFollowsReadingOrder) {
    MainWindow main;
    main.Fit(kLaptop);
    for (int id : {2, 15}) {
        main.window.ShowIngesterPage(id);
        Settle();
        CIngesterDlg* page = main.window.GetPage(id);
        ASSERT_TRUE(page);
        SCOPED_TRACE(page->GetIngesterName());
        const auto& c = page->GetControls();
        // On a settings tab with controls (a DVB page's "Reception" tab has none).
        c.pages->setCurrentIndex(1);
        Settle();
        // The stops Tab makes from Start on, as far as the page's last control.
        std::vector<QWidget*> stops;
        QWidget* w = c.start;
        // The focus chain is a ring, so the walk ends when it comes back to Start. The
        // stops.empty() test lets the first round run, as w is already Start then. The guard
        // bounds the walk at 500 widgets if Start is never reached again.
        for (int guard = 0; guard < 500 && (stops.empty() || w != c.start); ++guard) {
            // These are the conditions for Tab to stop at a widget: visible, enabled and accepting
            // focus by Tab. The chain runs through the whole window, so widgets outside the page
            // are left out.
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && page->isAncestorOf(w))
                stops.push_back(w);
            w = w->nextInFocusChain();
        }
        const QWidget* settings = c.pages;
        const QWidget* output = c.output->parentWidget();
        // The panes in reading order; each stop's pane may only stay or move on.
        auto paneOf = [&](const QWidget* stop) {
            // The panes are tested from the most specific parent, and whatever belongs to none of
            // them falls into pane 2. If Start's parent ever held the whole page, every stop would
            // count as pane 0. The last check of this test, which expects pane 3, would then fail.
            if (c.start->parentWidget()->isAncestorOf(stop)) return 0;
            if (settings->isAncestorOf(stop)) return 1;
            if (output->isAncestorOf(stop)) return 3;
            return 2;  // apply and status below the settings
        };
        ASSERT_GE(stops.size(), 10u);
        EXPECT_EQ(stops.front(), c.start);
        int pane = 0;
        for (size_t i = 1; i < stops.size(); ++i) {
            const int next = paneOf(stops[i]);
            EXPECT_GE(next, pane) << test::DescribeWidget(stops[i]) << " after " << test::DescribeWidget(stops[i - 1]);
            // Within a pane: below, or to the right on the same line.
            if (next == pane) {
                const QRect a(stops[i - 1]->mapTo(page, QPoint(0, 0)), stops[i - 1]->size());
                const QRect b(stops[i]->mapTo(page, QPoint(0, 0)), stops[i]->size());
                // Three positions are accepted, with 2 pixels of tolerance. If a spans 10 to 89
                // across and 100 to 123 down, b passes with its top at 121 (below), with its left
                // edge at 87 and top at 110 (same line), or with its left edge at 89 and any top
                // (a column to the right). With left 10 and top 80 it fails, as Tab would have
                // gone back up.
                EXPECT_TRUE(b.top() >= a.bottom() - 2 || (b.left() >= a.right() - 2 && b.top() < a.bottom()) ||
                            b.left() >= a.right())
                    << test::DescribeWidget(stops[i]) << " at " << test::DescribeRect(b) << " after "
                    << test::DescribeWidget(stops[i - 1]) << " at " << test::DescribeRect(a);
            }
            // The pane is updated even after a failure, so one step back is reported once and not
            // again for each later stop in that pane.
            pane = next;
        }
        EXPECT_EQ(paneOf(stops.back()), 3) << "the latest data end the page";
    }
}

// A start that fails says why in the narrow Reception group, whole, on laptop and desktop
// screens: GOES LRIT with an unusable UDP port, Electro HRIT with no data source chosen.
TEST(WindowLayout, AFailedStartsReasonIsShownWhole) {
    MainWindow main;
    for (int id : {5, 11}) {
        main.window.ShowIngesterPage(id);
        CIngesterDlg* page = main.window.GetPage(id);
        ASSERT_TRUE(page);
        SCOPED_TRACE(page->GetIngesterName());
        CIngester* ingester = page->GetIngester();
        std::unique_ptr<CLayerSettings> record = ingester->GetDataLinkLayer()->NewSettings();
        auto* settings = dynamic_cast<CDataLinkLayerSettings*>(record.get());
        // The && keeps the null pointer from a failed cast from being passed on to the ingester.
        ASSERT_TRUE(settings && ingester->GetDataLinkLayerSettings(settings, false, nullptr));
        settings->m_bIngestData = true;
        settings->m_bIngestFromFile = false;
        // Each page gets its own cause of failure: page 5 has a UDP device whose port is set to 0
        // below, and page 11 has -1, no device at all. The device settings are created after the
        // type is set and before the port, because the port is a field of that object. For page 11
        // the pointer is never followed.
        settings->m_nIngestDeviceType = id == 5 ? kIngestDeviceUDPIP : -1;
        settings->CreateIngestDeviceSettings();
        if (id == 5) settings->m_pIngestDeviceSettings->m_nUDPIPPort = 0;
        ASSERT_TRUE(ingester->SetDataLinkLayerSettings(settings));
        page->ShowSettings();
        ASSERT_FALSE(page->StartIngester());
        Settle();
        const QLabel* reception = page->GetControls().reception;
        ASSERT_TRUE(reception->text().startsWith("Not started:")) << reception->text().toStdString();
        EXPECT_EQ(page->GetControls().state->text(), "Not ingesting: start failed");
        // The start fails once, and the same text is then laid out at three sizes. The reason must
        // wrap anew and stay whole each time the group's width changes.
        for (const QSize& screen : {kLaptop, kSmallLaptop, kDesktop}) {
            main.Fit(screen);
            SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()));
            EXPECT_FALSE(test::TextCut(reception)) << test::DescribeRect(reception->geometry()) << " needs "
                                             << reception->heightForWidth(reception->width());
            for (const QLabel* label : page->findChildren<QLabel*>()) {
                // The other labels in the same group are checked as well, since a long reason that
                // takes several lines could squeeze them.
                if (label->isVisible() && !label->text().isEmpty() &&
                    label->parentWidget() == reception->parentWidget()) {
                    EXPECT_FALSE(test::TextCut(label)) << test::DescribeWidget(label);
                }
            }
            const auto faults = test::LayoutFaults(&main.window, Usable(screen));
            EXPECT_TRUE(faults.empty()) << Join(faults);
            const std::string shot = "failed-start-" + std::to_string(id) + "-" + std::to_string(screen.width());
            test::SaveScreenshot(&main.window, shot.c_str());
        }
    }
}

// The alarms window as the main window opens it: a failed start's alarm read whole in every
// column.
TEST(WindowLayout, TheAlarmsWindowShowsAnAlarmWhole) {
    MainWindow main;
    main.Fit(kLaptop);
    CLoggerAlarmsDlg* alarms = main.window.GetAlarmsDlg();
    ASSERT_TRUE(alarms);
    alarms->AddAlarm(CLoggerAlarm("EUMETCast HRIT",
                                  "The GOES LRIT ingester could not be started because the data source setting "
                                  "\"UDP port\" is not usable.",
                                  CLoggerAlarm::kSignificant));
    alarms->show();
    Settle();
    QTreeWidget* list = alarms->List();
    // Exactly one row is expected, so an alarm raised while the window starts would fail here and
    // not be measured in place of the one added above.
    ASSERT_EQ(list->topLevelItemCount(), 1);
    const QTreeWidgetItem* row = list->topLevelItem(0);
    const QFontMetrics metrics(list->font());
    for (int column = 0; column < list->columnCount(); ++column) {
        SCOPED_TRACE(column);
        // The text beside the icon and the cell's margins.
        const int needed = metrics.horizontalAdvance(row->text(column)) + (column == 0 ? list->iconSize().width() : 0) + 12;
        const QRect cell = list->visualItemRect(row);
        // Only column 0 carries the icon. A text 100 pixels wide beside an icon of 16 needs 100 +
        // 16 + 12 = 128 there, and 112 in the other columns.
        EXPECT_GE(list->columnWidth(column), needed) << row->text(column).toStdString();
        // A column can be wide enough for its text and still end outside the window. The right
        // edge, position plus width, may pass the viewport by one pixel at most.
        EXPECT_LE(list->header()->sectionViewportPosition(column) + list->columnWidth(column),
                  list->viewport()->width() + 1)
            << "the column runs past the window's edge (cell " << test::DescribeRect(cell) << ")";
    }
    EXPECT_TRUE(Usable(kSmallLaptop).width() >= alarms->width());
}
// The dialogs and windows the program opens, each at its own opening size and in each of its
// modes, on both laptop screens.
TEST(WindowLayout, DialogsFitTheSmallerLaptopScreen) {
    MainWindow main;
    CIngesterDlg* page = main.window.GetPage(15);
    ASSERT_TRUE(page);
    CPellmoreAppSettings edited;
    // The ingesters dialog is given a pointer to this copy, so the main window's own settings are
    // not what it works on. The copy is declared before the cases and so outlives the dialogs.
    edited.CopyFrom(main.window.GetSettings());
    // A case holds a function that builds the dialog, not the dialog itself, so each screen gets a
    // new one at its own opening size.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QWidget>()> make;
    };
    // The dialogs are handed the addresses of these records, so the records are declared out here,
    // where they outlive each dialog made in the loop below.
    CTolmaChartOutputSettings chartSettings;
    CXRITENVIOutputSettings projectedSettings;
    CTolmaImageOutputSettings tolmaSettings;
    CPGMOutputSettings pgmSettings;
    // An image job's dialog with the job in one of its modes; the job outlives the dialog.
    std::vector<std::unique_ptr<CDataOutputJob>> jobs;
    // The depth is set before SetUp so that the dialog opens in that mode; a job that is not an
    // image job keeps its own. The dialog receives a raw pointer, which stays valid as jobs grows,
    // because the vector moves its unique_ptrs and not the jobs they own.
    auto imageJob = [&](auto dialog, const CDataOutputSettings& settings, int bitDepth) {
        jobs.emplace_back(settings.CreateJob());
        if (auto* image = dynamic_cast<CImageOutputJob*>(jobs.back().get())) image->bitDepth = bitDepth;
        dialog->SetUp(nullptr, 0, &settings, jobs.back().get());
        return std::unique_ptr<QWidget>(std::move(dialog));
    };
    // The overlays are loaded before any dialog is built, so the list in the overlays dialog has
    // its rows when the check for cut-off rows measures it.
    COverlays overlays;
    overlays.folder = COverlays::GetDefaultOverlayFolder();
    overlays.LoadDefaultOverlays(false);
    const std::vector<Case> cases = {
        {"about", [] { return std::make_unique<CMorvaneAboutDlg>(); }},
        {"overlays",
         [&] {
             auto dialog = std::make_unique<COverlaysDlg>();
             dialog->SetOverlays(&overlays);
             return dialog;
         }},
        {"ingesters", [&] { return std::make_unique<CEnabledIngestersDlg>(&edited); }},
        {"diagnostics", [] { return std::make_unique<CLoggerDlg>(); }},
        {"security", [] { return std::make_unique<CSecurityDlg>(); }},
        {"password", [] { return std::make_unique<CPasswordDlg>("Engineer"); }},
        {"folder chooser", [] { return std::make_unique<CPathDlg>(); }},
        {"decryption", [] { return std::make_unique<CCOMSXRITDecryptionSettingsDlg>(); }},
        {"output settings", [] { return std::make_unique<CDataOutputSettingsDlg>(); }},
        {"chart job",
         [&] {
             auto dialog = std::make_unique<CTolmaChartOutputJobDlg>();
             dialog->SetUp(nullptr, 0, &chartSettings, nullptr);
             return dialog;
         }},
        {"projected job",
         [&] {
             auto dialog = std::make_unique<CSegmentedProjectedOutputJobDlg>(
                 nullptr, std::make_unique<CXRITENVIExporter>(""));
             dialog->SetUp(nullptr, 0, &projectedSettings, nullptr);
             return dialog;
         }},
        {"tolma job single plane",
         [&] { return imageJob(std::make_unique<CTolmaImageOutputJobDlg>(), tolmaSettings, 8); }},
        {"tolma job multi-plane",
         [&] {
             return imageJob(std::make_unique<CTolmaImageOutputJobDlg>(), tolmaSettings,
                             CTolmaImageOutputJob::kColourBitDepth);
         }},
        {"pgm job 8 bit", [&] { return imageJob(std::make_unique<CPGMOutputJobDlg>(), pgmSettings, 8); }},
        {"pgm job 16 bit", [&] { return imageJob(std::make_unique<CPGMOutputJobDlg>(), pgmSettings, 16); }},
    };
    for (const Case& c : cases) {
        for (const QSize& screen : {kLaptop, kSmallLaptop}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(screen.height()));
            std::unique_ptr<QWidget> dialog = c.make();
            dialog->show();
            Settle();
            const auto faults = test::LayoutFaults(dialog.get(), Usable(screen));
            EXPECT_TRUE(faults.empty()) << Join(faults);
            const auto cut = test::CutTexts(dialog.get());
            EXPECT_TRUE(cut.empty()) << Join(cut);
            // Lists show every row they hold.
            for (QListWidget* list : dialog->findChildren<QListWidget*>())
                if (list->count() > 0 && list->isVisible())
                    EXPECT_GE(list->viewport()->rect().bottom(), list->visualItemRect(list->item(list->count() - 1)).bottom())
                        << "the last of " << list->count() << " rows is cut off";
            // Reachable: the dialog can be made as small as the screen.
            EXPECT_LE(dialog->minimumSizeHint().height(), Usable(screen).height());
            // A minimum height set on the widget is separate from the hint its layout computes,
            // and either could keep the dialog too tall. On the smaller screen both must be at
            // most 680.
            EXPECT_LE(dialog->minimumHeight(), Usable(screen).height());
            if (screen == kSmallLaptop) test::SaveScreenshot(dialog.get(), c.name);
            dialog->hide();
        }
    }
    // The windows the main window and the page own.
    page->GetControls().detailedReception->setChecked(true);
    // Both boxes are ticked before the page is asked for its status windows, and the assertion in
    // the loop stops the test if one is null. These windows belong to the main window and the
    // page, so the loop hides them and deletes nothing.
    page->GetControls().detailedAcquisition->setChecked(true);
    for (QWidget* window : {static_cast<QWidget*>(main.window.GetAlarmsDlg()),
                            static_cast<QWidget*>(page->GetReceptionStatusWindow()),
                            static_cast<QWidget*>(page->GetFileAcquisitionStatusWindow())}) {
        ASSERT_TRUE(window);
        SCOPED_TRACE(window->windowTitle().toStdString());
        window->show();
        Settle();
        // The smaller screen is enough here: 1280x680 fits inside 1366x728 in both directions.
        const auto faults = test::LayoutFaults(window, Usable(kSmallLaptop));
        EXPECT_TRUE(faults.empty()) << Join(faults);
        window->hide();
    }
}

// Every output kind of every ingester: its job dialog (a new job, and an image job in colour
// too) and its settings dialog, each opened on both laptop screens with OK and Cancel on it.
TEST(WindowLayout, EveryOutputKindsDialogsFitBothLaptopScreens) {
    MainWindow main;
    // Several ingesters can offer the same output kind. Its id is recorded here, so its dialogs
    // are opened once, with the settings of the first ingester that has it.
    std::set<int32_t> seen;
    int opened = 0;
    for (int t = 0; t < main.window.GetTabCtrl()->count(); ++t) {
        CIngesterDlg* page = main.window.GetPage(main.window.GetTabCtrl()->GetIdAt(t));
        ASSERT_TRUE(page);
        CLayer* layer = page->GetIngester()->GetPresentationLayer();
        // An ingester without a presentation layer has no outputs to open and is passed over. The
        // counts at the end of the test show whether too many were.
        if (!layer) continue;
        std::unique_ptr<CLayerSettings> record = layer->NewSettings();
        auto* presentation = dynamic_cast<CPresentationLayerSettings*>(record.get());
        ASSERT_TRUE(presentation && page->GetIngester()->GetPresentationLayerSettings(presentation, false, nullptr));
        for (int32_t type : presentation->outputs.TypeCodes()) {
            for (int32_t id : presentation->outputs.FindType(type)->OutputIds()) {
                if (!seen.insert(id).second) continue;
                CDataOutputSettings& settings = *presentation->outputs.FindType(type)->FindOutput(id);
                // A folder as deep as a user's home may make it.
                settings.defaultPath = "/home/" + std::string(60, 'o') + "/.local/share/Morvane/Pellmore/" +
                                       std::string(80, 'x') + "/" + settings.GetKindName();
                // The path just set has 6 + 60 + 31 + 80 + 1 = 178 characters before the kind's
                // name. An image job is opened at both depths, any other job only in the round for
                // 8.
                for (int depth : {8, 24}) {
                    std::unique_ptr<CDataOutputJob> job(settings.CreateJob());
                    auto* image = dynamic_cast<CImageOutputJob*>(job.get());
                    if (depth == 24 && !image) continue;
                    if (image) image->bitDepth = depth;
                    std::unique_ptr<CDataOutputJobDlg> dialog(CreateOutputJobDlg(settings));
                    // A kind without a job or a job dialog is skipped here, and with it its
                    // settings dialog is still tried below, as this only ends the round for one
                    // depth.
                    if (!dialog || !job) continue;
                    dialog->SetUp(nullptr, type, &settings, job.get());
                    // One dialog serves both screens and is hidden in between, so the second round
                    // also covers showing it again after it has been laid out once.
                    for (const QSize& screen : {kLaptop, kSmallLaptop}) {
                        SCOPED_TRACE(settings.GetKindName() + " job, " + std::to_string(depth) + " bits, " +
                                     std::to_string(screen.height()));
                        dialog->show();
                        Settle();
                        const auto faults = test::LayoutFaults(dialog.get(), Usable(screen));
                        EXPECT_TRUE(faults.empty()) << Join(faults);
                        const auto cut = test::CutTexts(dialog.get());
                        EXPECT_TRUE(cut.empty()) << Join(cut);
                        if (screen == kSmallLaptop && depth == 8)
                            test::SaveScreenshot(dialog.get(), (settings.GetKindName() + " job").c_str());
                        dialog->hide();
                        ++opened;
                    }
                }
                // The shorter path goes into a copy, so the deep path stays in the record the job
                // dialogs were built from.
                std::unique_ptr<CDataOutputSettings> copy(CreateDataOutputSettings(&settings));
                std::unique_ptr<CDataOutputSettingsDlg> settingsDialog(CreateOutputSettingsDlg(settings));
                if (!settingsDialog || !copy) continue;
                // A new user's default path is shown whole.
                const QString path = "/home/operator/.local/share/Morvane/Pellmore/Output";
                copy->defaultPath = path.toStdString();
                settingsDialog->SetUp(nullptr, copy.get());
                settingsDialog->show();
                Settle();
                SCOPED_TRACE(settings.GetKindName() + " settings");
                const auto edits = settingsDialog->findChildren<QLineEdit*>();
                // The field is found by the text it shows, so the check works for every settings
                // dialog whatever its class. No match means that the path did not reach a field,
                // and the assertion stops the test before the iterator is used.
                const auto shown = std::find_if(edits.begin(), edits.end(), [&](QLineEdit* e) { return e->text() == path; });
                ASSERT_NE(shown, edits.end());
                EXPECT_GE((*shown)->contentsRect().width(), (*shown)->fontMetrics().horizontalAdvance(path))
                    << "the default path in a field " << (*shown)->width() << " wide";
                const auto faults = test::LayoutFaults(settingsDialog.get(), Usable(kSmallLaptop));
                EXPECT_TRUE(faults.empty()) << Join(faults);
                const auto cut = test::CutTexts(settingsDialog.get());
                EXPECT_TRUE(cut.empty()) << Join(cut);
                settingsDialog->hide();
            }
        }
    }
    // These two lower bounds keep the skips above from emptying the test. A kind with a non-image
    // job adds 2 to opened, one per screen, and an image job adds 4, so ten plain kinds already
    // give the 20 required.
    EXPECT_GE(seen.size(), 10u);
    EXPECT_GE(opened, 20);
}

}  // namespace
}  // namespace halvarn
