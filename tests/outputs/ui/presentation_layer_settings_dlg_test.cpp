// The presentation layer's "Output" page under the offscreen platform, with the raw file output
// as a real kind: its control states under the lock, the access levels and the selection, the
// details, the context menus, and raw output jobs added, duplicated, edited and deleted from
// the page and stored in the registry.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QHeaderView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <cstdlib>
#include <memory>

#include "foundation/registry_helpers.h"
#include "foundation/ui/message_recorder.h"
#include "outputs/binary_output.h"
#include "outputs/ui/binary_output_dlgs.h"
#include "presentation/presentation_layer_settings.h"
#include "presentation/ui/output_dialogs.h"
#include "presentation/ui/presentation_layer_settings_dlg.h"
#include "platform/registry.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

// The root of what the round trip test stores, kept under a key of its own so that it does not
// meet other settings.
constexpr const char* kKey = "Software\\Morvane\\Halvarn\\Test\\Output";
// A kind number of the test's own, registered in SetUp and withdrawn again in TearDown.
constexpr int32_t kPlainKind = 9400;

// The application must exist before the first widget. It is made once and left alive, with argc
// and argv static because QApplication refers to them as long as it lives.
QApplication* App() {
    static int argc = 1;
    static char name[] = "presentation_layer_settings_dlg_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// A kind without a settings dialog.
struct PlainSettings : CDataOutputSettings {
    // The tests lean on this kind to show that "Settings" stays disabled where there is no dialog
    // to open, while "Add" still works.
    PlainSettings() { SetKind(kPlainKind, "Plain", false); }
    CDataOutputJob* CreateJob() const override { return new CDataOutputJob; }
};

// The registration of a mission's settings: "Image data" (0) with the raw output and the
// plain kind, "Text" (2) with the raw output.
void Register(CPresentationLayerSettings& settings) {
    // Both kinds must be registered before this runs. The round trip test calls it a second time,
    // to give the settings it loads the same types and kinds as the stored ones.
    CDataOutputSettingsType* image = settings.outputs.GetOrAddType(0, "Image data");
    image->GetOrAddOutput(4010);
    image->GetOrAddOutput(kPlainKind);
    settings.outputs.GetOrAddType(2, "Text")->GetOrAddOutput(4010);
}

// The page works on the fixture's settings directly: a click on the page shows in them at once,
// and jobs found through the page are the same objects as those in the settings. The settings are
// declared before the page so that they outlive it.
class OutputPage : public ::testing::Test {
protected:
    // The order matters: the application before a widget, the kinds before the settings that use
    // them, and the settings filled before the page reads and shows them.
    void SetUp() override {
        App();
        RegisterBinaryOutputs();
        RegisterOutputKindDialogs();
        RegisterDataOutputSettings({kPlainKind}, [] { return new PlainSettings; });
        Register(settings);
        settings.outputs.enabled = true;
        settings.previewOverlays.folder = "/usr/share/overlays";
        // Type 0 starts with this one raw job and type 2 with none. The job counts and indices in
        // the tests follow from that.
        settings.outputs.FindType(0)->FindOutput(4010)->AddJob(nullptr)->name = "Images";
        page = std::make_unique<CPresentationLayerSettingsDlg>();
        page->SetNotifyWindow(&notified);
        page->Create();
        page->GetValuesFrom(settings);
        page->resize(900, 520);
        page->show();
        page->ShowValues();
    }
    // The dialog runners set by the tests capture local variables by reference, so they must not
    // stay installed after the test body has ended. This also runs when an ASSERT has cut the test
    // short.
    void TearDown() override {
        SetOutputDialogRunner(nullptr);
        UnregisterDataOutputSettings(kPlainKind);
    }
    // Making the item current is what a click on it does, so the page's own selection handling
    // runs.
    void Select(QTreeWidgetItem* item) { page->GetControls().tree->setCurrentItem(item); }
    // The type must be 0 or 2, the two registered ones, since the lookups are dereferenced
    // unchecked.
    CDataOutputSettings& Raw(int32_t type) { return *settings.outputs.FindType(type)->FindOutput(4010); }

    QObject notified;
    CPresentationLayerSettings settings;
    std::unique_ptr<CPresentationLayerSettingsDlg> page;
    test::MessageRecorder messages;
};

TEST_F(OutputPage, ControlStatesFollowTheLockTheMasterSwitchAndTheSelection) {
    const auto& c = page->GetControls();
    QTreeWidgetItem* imageItem = page->FindTypeItem(0);
    ASSERT_NE(imageItem, nullptr);
    EXPECT_EQ(imageItem->text(0), "Image data");
    EXPECT_EQ(page->FindOutputItem(0, 4010)->text(0), "Raw file");
    QTreeWidgetItem* jobItem = page->FindJobItem(Raw(0).GetJob(0));
    ASSERT_NE(jobItem, nullptr);
    EXPECT_EQ(jobItem->text(0), "Images");

    // These values index the items array in the loop below, so both must keep the same order.
    enum Sel { kNone, kType, kRaw, kPlain, kJob };
    struct Row {
        bool locked, outputData;
        Sel selection;
        // folder controls and the two switches, tree, Settings, Add, Edit/Duplicate/Delete
        bool top, tree, settingsButton, add, jobButtons;
    };
    // The lock disables everything listed. With the master switch off, the tree and its buttons go
    // but the top controls stay usable, or the switch could not be turned on again. "Settings"
    // needs the raw output itself selected, "Add" an output or a job, and the other three buttons
    // a job.
    const Row rows[] = {
        {false, true, kNone, true, true, false, false, false},
        {false, true, kType, true, true, false, false, false},
        {false, true, kRaw, true, true, true, true, false},
        {false, true, kPlain, true, true, false, true, false},
        {false, true, kJob, true, true, false, true, true},
        {false, false, kJob, true, false, false, false, false},
        {false, false, kRaw, true, false, false, false, false},
        {true, true, kJob, false, false, false, false, false},
        {true, true, kRaw, false, false, false, false, false},
        {true, false, kType, false, false, false, false, false},
    };
    // The same table is expected at each access level, so a level that changed a control's state
    // would fail here.
    for (int level : {kAccessNormal, kAccessAdvanced, kAccessEngineer}) {
        page->SetAccessLevel(level);
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << "level " << level << " locked " << r.locked << " output data "
                                            << r.outputData << " selection " << r.selection);
            // The row before may have left the page locked, and a click on a disabled check box
            // does nothing. The lock of this row is therefore set last.
            page->SetLocked(false);
            // A click toggles the box, so it is made just when the state differs from the wanted
            // one.
            if (c.outputData->isChecked() != r.outputData) c.outputData->click();
            QTreeWidgetItem* items[] = {nullptr, imageItem, page->FindOutputItem(0, 4010),
                                        page->FindOutputItem(0, kPlainKind), jobItem};
            c.tree->setCurrentItem(items[r.selection]);
            // Qt keeps the current item and the selection apart, so the row without a selection
            // clears both.
            if (!items[r.selection]) c.tree->clearSelection();
            page->SetLocked(r.locked);
            // The states are worked out again here, once the selection and the lock are both in
            // place.
            page->UpdateControlStates();
            for (QWidget* w : {static_cast<QWidget*>(c.folderLabel), static_cast<QWidget*>(c.folder),
                               static_cast<QWidget*>(c.folderChoose), static_cast<QWidget*>(c.storePreviews),
                               static_cast<QWidget*>(c.outputData)})
                EXPECT_EQ(w->isEnabled(), r.top) << w->metaObject()->className();
            EXPECT_EQ(c.tree->isEnabled(), r.tree);
            EXPECT_EQ(c.settings->isEnabled(), r.settingsButton);
            EXPECT_EQ(c.add->isEnabled(), r.add);
            for (QPushButton* b : {c.edit, c.duplicate, c.remove}) EXPECT_EQ(b->isEnabled(), r.jobButtons);
            // The job's description shows only for a selected job on an enabled tree.
            const bool details = r.selection == kJob && r.tree;
            // isVisibleTo asks whether the widget is hidden within the page, whatever the state of
            // the window itself.
            EXPECT_EQ(c.details->isVisibleTo(page.get()), details);
            EXPECT_EQ(c.noDetails->isVisibleTo(page.get()), !details);
            if (details) {
                // rfind with position 0 is a test for the start of the text. The fixture's job has
                // no service, so its description begins with the placeholder.
                EXPECT_EQ(c.details->toPlainText().toStdString().rfind("Service: (none specified)", 0), 0u);
            }
        }
    }
    // The master switch is the array's own flag.
    page->SetLocked(false);
    // The last table row leaves the switch off, in which case a click would turn it on again.
    if (c.outputData->isChecked()) c.outputData->click();
    EXPECT_FALSE(settings.outputs.enabled);
}

// A job's long name in a narrow page: shown whole, the tree scrolling sideways to it.
TEST_F(OutputPage, JobNamesAreShownWhole) {
    // The job goes into the settings behind the page's back, so the page has to read and show them
    // again before the tree has an item for it.
    Raw(0).AddJob(nullptr)->name = "Tolma image of the full disc, every channel";
    page->GetValuesFrom(settings);
    page->ShowValues();
    page->resize(420, 520);
    QTreeWidget* tree = page->GetControls().tree;
    // Items under a collapsed parent have no rectangle to measure. The events are processed
    // afterwards so that the new page width and the expansion have taken effect.
    tree->expandAll();
    QApplication::processEvents();
    const QFontMetrics metrics(tree->font());
    int checked = 0;
    // The iterator walks through every level, so type and output names are measured along with the
    // job names.
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        const QTreeWidgetItem* item = *it;
        const QRect row = tree->visualItemRect(item);
        const int indent = row.left() + tree->header()->sectionPosition(0) - tree->header()->offset();
        SCOPED_TRACE(item->text(0).toStdString());
        EXPECT_GE(tree->columnWidth(0), indent + metrics.horizontalAdvance(item->text(0)));
        ++checked;
    }
    // Guards against a loop that saw too little to prove anything. The fixture registers two types
    // and three outputs, and there are two jobs by now.
    EXPECT_GE(checked, 4);
}

TEST_F(OutputPage, ContextMenusAndTheCheckBoxes) {
    const auto& c = page->GetControls();
    // Turns a menu into a list that can be compared in one go: separators become "-" and the texts
    // keep their "&" mnemonics.
    auto texts = [](QMenu* menu) {
        std::vector<std::string> list;
        for (QAction* a : menu->actions()) list.push_back(a->isSeparator() ? "-" : a->text().toStdString());
        return list;
    };
    // Without an item there is no menu, and the first type is the current item afterwards. A type
    // item has no menu either, as its entries concern outputs and jobs.
    EXPECT_EQ(page->ContextMenuFor(nullptr), nullptr);
    EXPECT_EQ(c.tree->currentItem(), page->FindTypeItem(0));
    EXPECT_EQ(page->ContextMenuFor(page->FindTypeItem(2)), nullptr);
    // The caller owns the menu it gets, so it goes into a unique_ptr and each reset deletes the
    // one before.
    std::unique_ptr<QMenu> menu(page->ContextMenuFor(page->FindOutputItem(0, kPlainKind)));
    ASSERT_TRUE(menu);
    EXPECT_EQ(texts(menu.get()), (std::vector<std::string>{"&Settings...", "-", "&Add output..."}));
    // Entry 0 is "Settings...". It is listed for both kinds, but enabled just for the raw output,
    // which has a dialog to open.
    EXPECT_FALSE(menu->actions()[0]->isEnabled());
    menu.reset(page->ContextMenuFor(page->FindOutputItem(0, 4010)));
    EXPECT_TRUE(menu->actions()[0]->isEnabled());
    menu.reset(page->ContextMenuFor(page->FindJobItem(Raw(0).GetJob(0))));
    EXPECT_EQ(texts(menu.get()), (std::vector<std::string>{"&Add output...", "&Edit output...",
                                                          "&Duplicate output...", "De&lete output..."}));

    // A toggled check box changes its flag only when the values are read.
    QTreeWidgetItem* jobItem = page->FindJobItem(Raw(0).GetJob(0));
    // One job and one type are unticked while type 0 is left alone, so the checks below also show
    // that ReadValues leaves an untouched item's flag as it was.
    jobItem->setCheckState(0, Qt::Unchecked);
    page->FindTypeItem(2)->setCheckState(0, Qt::Unchecked);
    EXPECT_TRUE(Raw(0).GetJob(0)->enabled);
    page->ReadValues();
    EXPECT_FALSE(Raw(0).GetJob(0)->enabled);
    EXPECT_FALSE(settings.outputs.FindType(2)->enabled);
    EXPECT_TRUE(settings.outputs.FindType(0)->enabled);
}

// A renamed duplicate writes the same files as its original: OK in its dialog warns; once it
// writes elsewhere, OK says nothing.
TEST_F(OutputPage, AJobWritingTheNamesOfAnotherIsWarnedOfAtOK) {
    const auto& c = page->GetControls();
    std::vector<std::function<void(CBinaryOutputJobDlg&)>> steps = {
        [](CBinaryOutputJobDlg& d) {  // Duplicate...
            // The copy gets a name of its own but keeps the path and the file naming of the
            // original, so both would write the same files. Saving it is allowed, with a warning.
            d.NameEdit()->setText("Images copy");
            d.OnOK();
        },
        [](CBinaryOutputJobDlg& d) {  // Edit... of the copy
            // With a folder of its own the copy no longer collides, although its file names are
            // still those of the original.
            d.GetControls().useThisPath->click();
            d.GetControls().path->setText("/srv/copies");
            d.OnOK();
        },
    };
    size_t step = 0;
    // The runner stands in for the modal loop: each dialog the page opens is handed to the next
    // step, which fills it in and closes it. The assertion catches a dialog that nobody expected
    // before the index passes the end of the steps.
    SetOutputDialogRunner([&](CSettingsDlg& dialog) {
        ASSERT_LT(step, steps.size());
        // Casting a reference throws when the page opens another kind of dialog, so a step never
        // works on the wrong one.
        steps[step++](dynamic_cast<CBinaryOutputJobDlg&>(dialog));
    });
    Select(page->FindJobItem(Raw(0).GetJob(0)));
    c.duplicate->click();
    ASSERT_EQ(Raw(0).jobs.size(), 2u);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].icon, MessageIcon::kWarning);
    const std::string& text = messages.shown[0].text;
    // The start of the text is compared and the folder that follows is left out.
    EXPECT_EQ(text.rfind("The outputs \"Images\" and \"Images copy\" write files of the same names to \"", 0), 0u)
        << text;
    Select(page->FindJobItem(Raw(0).GetJob(1)));
    c.edit->click();
    EXPECT_EQ(step, steps.size());
    // Still the one warning from duplicating: the recorder keeps its list, so a second warning
    // would make this 2.
    EXPECT_EQ(messages.shown.size(), 1u);
}

// Type 2's raw output starts empty, so the job indices here are those of the jobs made below: 0
// for the added job and 1 for its copy.
TEST_F(OutputPage, RawJobsMadeOnThePageRoundTripThroughTheRegistry) {
    const auto& c = page->GetControls();
    // Each dialog the page opens is worked by the next step.
    std::vector<std::function<void(CBinaryOutputJobDlg&)>> steps = {
        [](CBinaryOutputJobDlg& d) {  // Add...
            d.NameEdit()->setText("Bulletins");
            d.ServiceCombo()->setCurrentText("MSG4");
            d.SubTypeCombo()->setCurrentText("Alphanumeric text");
            d.GetControls().useThisPath->click();
            d.GetControls().path->setText("/srv/bulletins");  // a job of its own path needs one
            d.FixedRadio()->click();
            d.ExtensionEdit()->setText("txt");
            // Pictures are saved just when the variable names a folder, and no check depends on
            // them.
            if (const char* dir = std::getenv("HALVARN_SCREENSHOT_DIR"))
                d.grab().save(QString::fromStdString(std::string(dir) + "/raw_job_dialog.png"));
            d.OnOK();
        },
        [](CBinaryOutputJobDlg& d) {  // Add... cancelled
            // The name is typed before cancelling to show that nothing entered in a cancelled
            // dialog reaches the settings. The job count stays 1.
            d.NameEdit()->setText("Never");
            d.OnCancel();
        },
        [](CBinaryOutputJobDlg& d) {  // Duplicate...
            // The dialog of a duplicate opens with the values of the original, the name included.
            EXPECT_EQ(d.NameEdit()->text(), "Bulletins");
            d.NameEdit()->setText("Bulletins copy");
            d.OnOK();
        },
        [](CBinaryOutputJobDlg& d) {  // Edit... of the first
            // A fixed file name replaces the automatic one. It also ends the clash with the copy,
            // so this OK gives no new warning.
            d.GetControls().useFileName->click();
            d.GetControls().fileName->setText("latest");
            d.OnOK();
        },
    };
    size_t step = 0;
    SetOutputDialogRunner([&](CSettingsDlg& dialog) {
        ASSERT_LT(step, steps.size());
        steps[step++](dynamic_cast<CBinaryOutputJobDlg&>(dialog));
    });
    Select(page->FindOutputItem(2, 4010));
    c.add->click();
    // Once the dialog is accepted the page selects the new job, and its pointer is the very object
    // held by the settings.
    EXPECT_EQ(page->GetSelectedJob(), Raw(2).GetJob(0));
    EXPECT_EQ(c.tree->currentItem()->text(0), "Bulletins");
    // The new job is selected now, so the output is selected again before the second "Add...".
    Select(page->FindOutputItem(2, 4010));
    c.add->click();
    EXPECT_EQ(Raw(2).jobs.size(), 1u);
    Select(page->FindJobItem(Raw(2).GetJob(0)));
    c.duplicate->click();
    EXPECT_EQ(c.tree->currentItem()->text(0), "Bulletins copy");
    // The copy writes the original's file until the edit below names it otherwise.
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].icon, MessageIcon::kWarning);
    // Emptied so that the comparison after the deletions sees their questions and nothing else.
    messages.shown.clear();
    Select(page->FindJobItem(Raw(2).GetJob(0)));
    c.edit->click();
    EXPECT_EQ(step, steps.size());
    // The details are refreshed after the edit without a new selection.
    EXPECT_TRUE(c.details->toPlainText().contains("File name: latest"));
    if (const char* dir = std::getenv("HALVARN_SCREENSHOT_DIR"))
        page->grab().save(QString::fromStdString(std::string(dir) + "/output_page.png"));

    // Delete... asks first: No keeps the job, Yes removes it and its item.
    Select(page->FindJobItem(Raw(2).GetJob(1)));
    // No answer has been set on the recorder yet, and that counts as a refusal: both jobs are
    // still there after the first click.
    c.remove->click();
    EXPECT_EQ(Raw(2).jobs.size(), 2u);
    messages.answer = kIdYes;
    // The refused deletion left the job selected, so a second click is enough. Each click asked
    // once, which gives the same text twice.
    c.remove->click();
    EXPECT_EQ(messages.Texts(), std::vector<std::string>(2, "Are you sure you want to delete the selected output?"));
    ASSERT_EQ(Raw(2).jobs.size(), 1u);
    EXPECT_EQ(page->FindOutputItem(2, 4010)->childCount(), 1);

    // Added as 0, duplicated as 1, the edit gave job 0 the id 2, and 1 was deleted.
    ASSERT_TRUE(page->ReadValues());
    page->PutValuesInto(&settings);
    ASSERT_TRUE(settings.outputs.Save(RegCurrentUser(), std::string(kKey) + "\\Outputs", nullptr));
    CPresentationLayerSettings loaded;
    // A fresh object with the same types and kinds registered, so that what is checked below can
    // come from nowhere but the registry.
    Register(loaded);
    ASSERT_TRUE(loaded.outputs.Load(RegCurrentUser(), std::string(kKey) + "\\Outputs", true, nullptr));
    CDataOutputSettings& text = *loaded.outputs.FindType(2)->FindOutput(4010);
    // The next id is one more than the highest given out, 2, and not the number of jobs. An id is
    // not used again after its job is deleted.
    EXPECT_EQ(text.nextJobId, 3u);
    ASSERT_EQ(text.jobs.size(), 1u);
    // The cast also checks that loading made a job of the raw output's own class. Another class
    // would throw here.
    const auto& job = dynamic_cast<const CBinaryOutputJob&>(*text.GetJob(0));
    EXPECT_EQ(job.id, 2u);
    EXPECT_EQ(job.name, "Bulletins");
    EXPECT_EQ(job.service, "MSG4");
    EXPECT_EQ(job.subType, "Alphanumeric text");
    EXPECT_FALSE(job.useDefaultPath);
    EXPECT_EQ(job.path, "/srv/bulletins");
    EXPECT_FALSE(job.buildAutomatically);
    EXPECT_EQ(job.fileName, "latest");
    EXPECT_FALSE(job.appendExtension);
    EXPECT_EQ(job.fileExtension, "txt");
    // The job of type 0 was never touched on the page and must survive the round trip as well.
    EXPECT_EQ(loaded.outputs.FindType(0)->FindOutput(4010)->jobs.size(), 1u);
    HKEY key = nullptr;
    // The last part of the key is the job's id, 2, and not its index, which is 0.
    ASSERT_EQ(OpenRegistryKey(RegCurrentUser(), std::string(kKey) + "\\Outputs\\File types\\2\\Outputs\\4010\\Jobs\\2",
                              &key, nullptr, false),
              kRegSuccess);
    // Both the variable and the default of the read are 1, so the 0 expected below can only be a
    // stored value.
    uint32_t append = 1;
    std::string extension;
    EXPECT_EQ(ReadRegistryDword(key, "File name append extension", &append, 1), kRegSuccess);
    EXPECT_EQ(ReadRegistryString(key, "File extension", &extension, ""), kRegSuccess);
    CloseRegistryKey(key);
    EXPECT_EQ(append, 0u);
    EXPECT_EQ(extension, "txt");
}

}  // namespace
}  // namespace halvarn
