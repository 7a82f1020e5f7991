// The file acquisition page under the offscreen platform: settings in and out (the product
// filter tree through its check boxes), enabling, the hours check, clearing the file types,
// the folder choosers and the DVB variant.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

#include "message_recorder.h"
#include "support/test_env.h"
#include "transport/ui/transport_layer_settings_dlg.h"
#include "layout_check.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

// Answers the chooser with a fixed folder and remembers where it started.
struct FixedChooser : CFolderChooser {
    // A test sets answer before each call that opens the chooser; started is overwritten by each
    // Run, so it holds only the latest starting folder.
    std::string answer, started;
    bool Run(QWidget*, const std::string& initial, std::string* chosen) override {
        started = initial;
        *chosen = answer;
        return true;
    }
};

// The page's main switches start on and processNewTypes and noDataAlarms start off, so both states
// pass through the check boxes. The enabling test relies on this: it expects its whole list of
// controls to be usable before the first click.
CTransportLayerSettings Sample() {
    CTransportLayerSettings s;
    s.outputFiles = true;
    s.lookForFiles = true;
    s.sourcePath = "/srv/halvarn/incoming";
    s.archive.enabled = true;
    s.archive.path = "/srv/halvarn/raw";
    s.archive.manage = true;
    // 36 lies inside the accepted 1 to 168 hours and differs from all three results in the hours
    // test, so a check that left the old value alone would show.
    s.archive.limit = 36;
    s.filter.enabled = true;
    s.filter.processNewTypes = false;
    s.noDataAlarms = false;
    // The references point into the tree held by s.filter, so the children land in s itself;
    // copies here would leave GOES-East without children.
    CFilterNode& goes = s.filter.AddNode("GOES-East", true);
    CFilterNode& images = goes.AddChild("Images", true);
    // AddChild returns the new child, so the chained call puts IR channel 13 below Full disk, on
    // the fourth level. It is off under parents that are on, which shows whether each node keeps
    // its own flag.
    images.AddChild("Full disk", true).AddChild("IR channel 13", false);
    images.AddChild("Mesoscale", false);
    goes.AddChild("Text", false);
    s.filter.AddNode("DCS", false);
    return s;
}

// Walks the tree depth first, parents before children, and gives one string per node: its path and
// its flag. The map sorts siblings by name, so the order of adding doesn't matter. Sample() gives
// "DCS -", "GOES-East +", "GOES-East/Images +", "GOES-East/Images/Full disk +" and so on, seven
// entries in all.
std::vector<std::string> Flatten(const std::map<std::string, CFilterNode>& nodes, const std::string& prefix = "") {
    std::vector<std::string> out;
    for (const auto& [name, node] : nodes) {
        out.push_back(prefix + name + (node.process ? " +" : " -"));
        for (const std::string& s : Flatten(node.Children(), prefix + name + "/")) out.push_back(s);
    }
    return out;
}

// Goes down one level per name, starting at the top-level items. The result is null as soon as one
// name is missing on its level, and also for an empty path.
QTreeWidgetItem* Item(QTreeWidget* tree, std::initializer_list<const char*> path) {
    QTreeWidgetItem* item = nullptr;
    for (const char* name : path) {
        QTreeWidgetItem* next = nullptr;
        const int n = item ? item->childCount() : tree->topLevelItemCount();
        for (int i = 0; i < n && !next; ++i) {
            QTreeWidgetItem* c = item ? item->child(i) : tree->topLevelItem(i);
            if (c->text(0) == name) next = c;
        }
        if (!next) return nullptr;
        item = next;
    }
    return item;
}

// The order matters: Qt needs the application object before the first widget, and the controls
// must exist before ShowValues can put the settings into them.
std::unique_ptr<CTransportLayerSettingsDlg> Shown(const CTransportLayerSettings& s) {
    test::UiApp();
    auto page = std::make_unique<CTransportLayerSettingsDlg>();
    page->SetSettings(s);
    page->Create();
    page->show();
    page->ShowValues();
    return page;
}

TEST(TransportLayerSettingsDlg, ShowsSettingsAndReadsThemBackUnchanged) {
    const CTransportLayerSettings sample = Sample();
    auto page = Shown(sample);
    const auto& c = page->GetControls();
    EXPECT_EQ(page->GetCaption(), "File acquisition");
    EXPECT_TRUE(c.acquire->isChecked());
    EXPECT_EQ(c.sourcePath->text().toStdString(), sample.sourcePath);
    EXPECT_EQ(c.hours->value(), 36);
    EXPECT_FALSE(c.processNew->isChecked());
    EXPECT_FALSE(c.noDataAlarms->isChecked());
    QTreeWidgetItem* ir = Item(c.tree, {"GOES-East", "Images", "Full disk", "IR channel 13"});
    ASSERT_TRUE(ir);
    // The parent Full disk is on, so this also shows that a parent's check mark doesn't spread to
    // its children.
    EXPECT_EQ(ir->checkState(0), Qt::Unchecked);
    EXPECT_EQ(c.tree->topLevelItem(0)->text(0), "DCS");  // sorted

    ASSERT_TRUE(page->ReadValues());
    const CTransportLayerSettings& back = page->GetSettings();
    EXPECT_EQ(back.outputFiles, sample.outputFiles);
    EXPECT_EQ(back.lookForFiles, sample.lookForFiles);
    EXPECT_EQ(back.sourcePath, sample.sourcePath);
    EXPECT_EQ(back.archive.enabled, sample.archive.enabled);
    EXPECT_EQ(back.archive.path, sample.archive.path);
    EXPECT_EQ(back.archive.manage, sample.archive.manage);
    EXPECT_EQ(back.archive.limit, sample.archive.limit);
    EXPECT_EQ(back.filter.enabled, sample.filter.enabled);
    EXPECT_EQ(back.filter.processNewTypes, sample.filter.processNewTypes);
    EXPECT_EQ(back.filter.addNewTypes, sample.filter.addNewTypes);
    EXPECT_EQ(back.noDataAlarms, sample.noDataAlarms);
    // Comparing the flattened trees covers names, nesting and flags at once; a node lost or added
    // on the way through the tree widget fails here too.
    EXPECT_EQ(Flatten(back.filter.Nodes()), Flatten(sample.filter.Nodes()));
}

TEST(TransportLayerSettingsDlg, FilterTreeRoundTripsThroughTheCheckBoxes) {
    auto page = Shown(Sample());
    const auto& c = page->GetControls();
    Item(c.tree, {"GOES-East", "Images", "Full disk", "IR channel 13"})->setCheckState(0, Qt::Checked);
    // Comes after IR channel 13 was switched on beneath it: if clearing a parent cleared its
    // descendants, the check of that channel below would fail.
    Item(c.tree, {"GOES-East", "Images"})->setCheckState(0, Qt::Unchecked);
    Item(c.tree, {"DCS"})->setCheckState(0, Qt::Checked);
    ASSERT_TRUE(page->ReadValues());
    CFilter& f = page->GetSettings().filter;
    EXPECT_TRUE(f.FindNode("DCS")->process);
    EXPECT_FALSE(f.FindNode("GOES-East")->FindChild("Images")->process);
    EXPECT_TRUE(f.FindNode("GOES-East")->FindChild("Images")->FindChild("Full disk")->FindChild("IR channel 13")->process);

    // A node the layer added since is shown in sorted place under its parent, with its flag;
    // the items already there keep their place.
    CTransportLayerSettings later = page->GetSettings();
    // later is a copy, so the page still holds the old tree until SetSettings hands it the new
    // one.
    later.filter.FindNode("GOES-East")->FindChild("Images")->AddChild("CONUS", false);
    later.filter.AddNode("Admin", true);
    page->SetSettings(later);
    page->ShowValues();
    QTreeWidgetItem* images = Item(c.tree, {"GOES-East", "Images"});
    // CONUS joins Full disk and Mesoscale, which makes three, and sorts before both, hence index
    // 0. The assertion stops the test before child(0) is used on a wrong list.
    ASSERT_EQ(images->childCount(), 3);
    EXPECT_EQ(images->child(0)->text(0), "CONUS");
    EXPECT_EQ(images->child(0)->checkState(0), Qt::Unchecked);
    EXPECT_TRUE(images->isExpanded());
    EXPECT_EQ(c.tree->topLevelItem(0)->text(0), "Admin");
    EXPECT_EQ(c.tree->topLevelItem(0)->checkState(0), Qt::Checked);
}

TEST(TransportLayerSettingsDlg, EnablingFollowsTheCheckBoxesAndTheLock) {
    auto page = Shown(Sample());
    const auto& c = page->GetControls();
    // The controls that depend on acquire. acquire itself and clearTypes are left out because they
    // stay usable when acquisition is off; only the lock takes them away.
    const std::vector<QWidget*> all = {c.lookForFiles, c.sourcePath, c.chooseSource, c.archive, c.archivePath,
                                       c.chooseArchive, c.deleteOld, c.hours, c.hoursOld, c.filterEnabled,
                                       c.tree, c.processNew, c.noDataAlarms};
    for (QWidget* w : all) EXPECT_TRUE(w->isEnabled());
    // click() toggles, and Sample() starts with this box on, so the click switches it off. The
    // hours follow it, while the archive path depends on other boxes and stays usable.
    c.deleteOld->click();
    EXPECT_FALSE(c.hours->isEnabled());
    EXPECT_TRUE(c.archivePath->isEnabled());
    c.filterEnabled->click();
    EXPECT_FALSE(c.tree->isEnabled());
    EXPECT_FALSE(page->GetSettings().filter.enabled);  // stored at once

    c.acquire->click();
    for (QWidget* w : all) EXPECT_FALSE(w->isEnabled());
    EXPECT_TRUE(c.acquire->isEnabled());
    EXPECT_TRUE(c.clearTypes->isEnabled());
    page->SetLocked(true);
    EXPECT_FALSE(c.acquire->isEnabled());
    EXPECT_FALSE(c.clearTypes->isEnabled());
}

TEST(TransportLayerSettingsDlg, HoursOutsideTheRangeAreBroughtBackWithAMessage) {
    const struct {
        const char* typed;
        int value;
        // Above the range goes to its upper end, below it to its lower end, and a value inside is
        // kept without a message.
        bool message;
    } cases[] = {{"200", 168, true}, {"0", 1, true}, {"24", 24, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.typed);
        // A fresh page for each case starts again from 36 hours, so no case sees the result of the
        // one before.
        auto page = Shown(Sample());
        test::MessageRecorder messages;
        // The text goes into the spin box's inner line edit, as typing would put it there;
        // setValue takes a number and holds it to the box's range first.
        QLineEdit* edit = page->GetControls().hours->findChild<QLineEdit*>();
        edit->setText(k.typed);
        page->CheckHours();
        EXPECT_EQ(page->GetControls().hours->value(), k.value);
        // ReadValues isn't called, so CheckHours itself has to store the corrected number in the
        // settings.
        EXPECT_EQ(page->GetSettings().archive.limit, k.value);
        if (k.message)
            EXPECT_EQ(messages.Texts(),
                      std::vector<std::string>{"The maximum age of archived files must be between 1 and 168 hours."});
        else
            EXPECT_TRUE(messages.Texts().empty());
    }
}

TEST(TransportLayerSettingsDlg, ClearFileTypesAsksFirst) {
    auto page = Shown(Sample());
    test::MessageRecorder messages;
    messages.answer = kIdNo;
    page->OnClearFileTypes();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text,
              "This will remove all file types from the list, which will then be rebuilt as new files are "
              "received.\n\nAre you sure you want to do this?");
    // Answering No keeps both top-level nodes of Sample(), GOES-East and DCS.
    EXPECT_EQ(page->GetSettings().filter.Nodes().size(), 2u);
    messages.answer = kIdYes;
    page->OnClearFileTypes();
    EXPECT_TRUE(page->GetSettings().filter.Nodes().empty());
    // The tree widget has to be emptied by the handler itself, since the test doesn't call
    // ShowValues after the answer Yes.
    EXPECT_EQ(page->GetControls().tree->topLevelItemCount(), 0);
}

TEST(TransportLayerSettingsDlg, ChoosersFillTheFolderEdits) {
    auto page = Shown(Sample());
    test::TempDir dir;
    FixedChooser chooser;
    chooser.answer = (dir / "in").string();
    page->SetFolderChooser(&chooser);
    page->OnChooseSource();
    EXPECT_EQ(chooser.started, "/srv/halvarn/incoming");
    EXPECT_EQ(page->GetControls().sourcePath->text().toStdString(), chooser.answer);
    // The chosen folder reaches the settings as well as the edit, without a ReadValues in between.
    EXPECT_EQ(page->GetSettings().sourcePath, chooser.answer);
    chooser.answer = (dir / "raw").string();
    page->OnChooseArchive();
    EXPECT_EQ(page->GetSettings().archive.path, chooser.answer);
}

TEST(TransportLayerSettingsDlg, DVBPageKeepsLookingForFiles) {
    test::UiApp();
    // Set up by hand because Shown() builds the general page; the order of calls is the same.
    CDVBTransportLayerSettingsDlg page;
    page.SetSettings(Sample());
    page.Create();
    page.show();
    page.ShowValues();
    test::MessageRecorder messages;
    // The box starts on, so a click would switch it off; the page has to put it back, keep the
    // setting and explain why. The recorder is in place first because the message comes during the
    // click.
    page.GetControls().lookForFiles->click();
    EXPECT_TRUE(page.GetControls().lookForFiles->isChecked());
    EXPECT_TRUE(page.GetSettings().lookForFiles);
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"This option cannot be switched off for DVB ingesters."});
}

// The file-type tree, "Process new file types by default" and "Clear file types" apart.
TEST(TransportLayerSettingsDlg, FileTypeTreeAndItsControlsShowWhole) {
    auto page = Shown(Sample());
    // The narrowest the settings column gives it, and the width it has beside the status.
    for (const QSize size : {page->minimumSizeHint(), QSize(460, page->sizeHint().height())}) {
        page->resize(size);
        // Lets Qt handle the pending resize and layout events, so that the geometry is settled
        // before it is examined.
        QApplication::processEvents();
        const auto faults = test::LayoutFaults(page.get(), size);
        // faults.front() would be invalid on an empty list, but gtest evaluates the streamed part
        // only when the expectation fails, and then there is at least one fault.
        EXPECT_TRUE(faults.empty()) << size.width() << "x" << size.height() << ": " << faults.front();
    }
}

}  // namespace
}  // namespace halvarn
