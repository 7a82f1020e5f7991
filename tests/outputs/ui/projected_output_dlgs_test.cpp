// The projected outputs' dialogs under the offscreen platform, for the xRIT ENVI (6130) and
// GeoTIFF (6140) kinds: the product list and its buttons, the data boxes, the map option's
// preview and the checks OK makes of it, titles and placements, and the store. The last test
// files the real COMS-1 infra-red segments and previews a large map option (with
// HALVARN_SCREENSHOT_DIR set the dialog is saved there as a picture).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "foundation/ui/message_recorder.h"
#include "imaging/ui/image_control.h"
#include "missions/coms_xrit_available_data.h"
#include "missions/coms_xrit_file.h"
#include "missions/mission_classes.h"
#include "navigation/cartographic_navigation.h"
#include "navigation/map_options.h"
#include "navigation/overlays.h"
#include "outputs/export/mission_projected_outputs.h"
#include "outputs/ui/binary_output_dlgs.h"
#include "outputs/ui/projected_output_dlgs.h"
#include "platform/registry.h"
#include "presentation/available_data.h"
#include "presentation/fake_file.h"
#include "presentation/ui/output_dialogs.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// Made once and left alive, because a process may hold one application object. The static argc and
// argv are needed as QApplication keeps referring to them.
QApplication* App() {
    static int argc = 1;
    static char name[] = "projected_output_dlgs_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// A map option of the user's with its overlay file.
void SaveMapOption(const std::string& name, int projection, int spheroid, bool overlays = false) {
    // The map is 400 x 300 pixels of 40 km, or 16000 x 12000 km, with its centre at the middle
    // pixel. In the orthographic projection the earth's disc is about 320 pixels wide, so the
    // corners lie off the earth. The position test depends on that.
    CReprojectionDefinition option;
    option.navigation.projectionCode = projection;
    option.navigation.spheroidCode = spheroid;
    option.navigation.latitude = 0;
    option.navigation.longitude = 128.2;
    option.navigation.width = 400;
    option.navigation.height = 300;
    option.navigation.centreColumn = 200;
    option.navigation.centreLine = 150;
    option.navigation.pixelSize = 40;
    // Whatever overlays a new definition brings are dropped first, so an option has overlays just
    // when the caller asks for them.
    option.overlays.RemoveAllOverlays();
    if (overlays) {
        option.overlays.folder = COverlays::GetDefaultOverlayFolder();
        option.overlays.LoadDefaultOverlays(false);
    }
    ASSERT_TRUE(option.SaveByName(name, "", nullptr));
    // The preview drawing is a companion file of the option, found by the option's name with
    // another extension. It is drawn for the navigation passed here, so a changed map needs it
    // saved again.
    ASSERT_TRUE(option.overlays.SaveMetafile(GetMapOptionCompanionPath(name, "", ".nmf"), &option.navigation, 16));
}

// A fake file that can pass for a compressed one, to show that the product list leaves such
// products out.
class ReceivedFile : public test::FakeFile {
public:
    ReceivedFile(test::FakeFileSpec spec, bool compressed) : FakeFile(std::move(spec)), compressed_(compressed) {}
    bool IsCompressed(bool) override { return compressed_; }

private:
    bool compressed_;
};

// The pairs come in list order, so one comparison covers the names, the ticks and the sorting.
std::vector<std::pair<std::string, bool>> Items(const QListWidget* list) {
    std::vector<std::pair<std::string, bool>> items;
    for (int i = 0; i < list->count(); ++i)
        items.emplace_back(list->item(i)->text().toStdString(), list->item(i)->checkState() == Qt::Checked);
    return items;
}

// The whole text must match. Without a match the result is null.
QListWidgetItem* Find(const QListWidget* list, const char* text) {
    const auto found = list->findItems(text, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.front();
}

// Setting the index from code does not emit activated, the signal of a choice made by the user, so
// it is emitted by hand. A text that is not in the list fails here instead of clearing the combo
// box.
void Choose(QComboBox* combo, const std::string& text) {
    const int index = combo->findText(QString::fromStdString(text));
    ASSERT_GE(index, 0) << text;
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

class ProjectedJobDlg : public ::testing::Test {
protected:
    // The kinds and their dialogs are registered before one is asked for, and the tree is filled
    // before a dialog lists its products.
    void SetUp() override {
        App();
        RegisterProjectedOutputs();
        RegisterOutputKindDialogs();
        ASSERT_TRUE(tree.SetFolder(dir.path().string()));
        // MSG4 has three plain products and a compressed one. MSG3 has two others, so changing the
        // service must change the whole list.
        for (const char* product : {"WV_062", "IR_108", "VIS006"}) Receive("MSG4", product, false);
        Receive("MSG4", "ENCODED", true);
        Receive("MSG3", "HRV", false);
        Receive("MSG3", "IR_039", false);
        job.reset(static_cast<CProjectedOutputJob*>(settings.CreateJob()));
        job->name = "Europe";
        job->service = "MSG4";
        job->subType = "Full disk";
        // The job's selected products are numbered from 0 in list order.
        job->products = {{0, "VIS006"}};
        // "TYPED" was never received and can reach the list just through this field. "VIS006" is
        // received and typed, and must still be listed once.
        job->userProducts = {"TYPED", "VIS006"};
    }
    void Receive(const std::string& service, const std::string& product, bool compressed) {
        // The path is empty because the fake file has no data on disk; its product and source are
        // enough to file it.
        EXPECT_TRUE(tree.AddFile(new ReceivedFile({.path = "", .products = {product}, .source = service}, compressed)));
    }
    std::unique_ptr<CProjectedOutputJobDlg> Open(const CDataOutputSettings& kind) {
        std::unique_ptr<CDataOutputJobDlg> made(CreateOutputJobDlg(kind));
        auto* dlg = dynamic_cast<CProjectedOutputJobDlg*>(made.get());
        EXPECT_NE(dlg, nullptr);
        if (!dlg) return nullptr;
        // The ownership moves to the typed pointer after the cast has succeeded. Until then the
        // first pointer holds the dialog, so one of the wrong class is still deleted.
        made.release();
        std::unique_ptr<CProjectedOutputJobDlg> owned(dlg);
        // Files the dialog makes while working go into the temporary folder and disappear with it.
        dlg->SetWorkFolder(dir.path().string());
        // While the dialog is open its edits are in GetWorkingJob(). The job passed here is read
        // at this point, so a test has to prepare it before opening, and it is looked at again
        // after OK.
        EXPECT_TRUE(dlg->SetUp(&tree, 0, &kind, job.get()));
        dlg->resize(1100, 700);
        dlg->show();
        // The list's editors need the focus, which an active window has.
        dlg->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(dlg));
        return owned;
    }
    // The fixture's own kind, ENVI, which most of the tests use.
    std::unique_ptr<CProjectedOutputJobDlg> Open() { return Open(settings); }

    // Declared before the tree so that the folder is removed after the tree is gone.
    test::TempDir dir;
    CAvailableData tree{"Test", true};
    CXRITENVIOutputSettings settings;
    std::unique_ptr<CProjectedOutputJob> job;
    test::MessageRecorder messages;
};

TEST_F(ProjectedJobDlg, ProductListKeepsTypedProductsAndTheButtonsEditIt) {
    // OK refuses a job without a usable map option, so one is needed for the dialog to close at
    // the end of this test.
    SaveMapOption("Orthographic", 14, 19);
    job->exporterSettings.mapOption = "Orthographic";
    auto dlg = Open();
    QListWidget* list = dlg->ProductList();
    // Offered: received decompressed; then the job's own names; sorted, the selection ticked.
    using Items_ = std::vector<std::pair<std::string, bool>>;
    // "ENCODED" is missing because it came compressed. "TYPED" is there through the job alone, and
    // "VIS006" is ticked because the job selects it.
    EXPECT_EQ(Items(list), (Items_{{"IR_108", false}, {"TYPED", false}, {"VIS006", true}, {"WV_062", false}}));
    // This kind takes several products at once, so the list replaces the combo box for a single
    // one.
    EXPECT_FALSE(dlg->ProductCombo()->isVisibleTo(dlg.get()));

    // "Add": a ticked item whose typed name is kept.
    EXPECT_FALSE(dlg->DeleteButton()->isEnabled());
    dlg->AddButton()->click();
    QListWidgetItem* added = list->currentItem();
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->checkState(), Qt::Checked);
    // The editor is found through the focus, as a user's keys would find it. That is why Open
    // waits for the window to be active.
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr) << "the new item's name is edited at once";
    // The blanks around the name are typed on purpose: the item ends up as "MINE".
    QTest::keyClicks(editor, "  MINE ");
    QTest::keyClick(editor, Qt::Key_Return);
    // Closing the editor may leave work in the event queue, which has to run before the list is
    // looked at.
    QApplication::processEvents();
    EXPECT_EQ(list->currentItem()->text().toStdString(), "MINE");
    EXPECT_TRUE(list->currentItem()->isSelected());
    EXPECT_TRUE(dlg->DeleteButton()->isEnabled());
    // An added item left without a name goes.
    dlg->AddButton()->click();
    editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    // Return without a name ends the editing and removes the item. The count is the four products
    // of the start plus "MINE".
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(list->count(), 5);

    // "Delete...": asked, in the singular or plural; No keeps the items.
    struct Case {
        std::vector<const char*> selected;
        int answer;
        const char* question;
        int left;
    } cases[] = {
        {{"TYPED", "WV_062"}, kIdNo, "Are you sure you want to delete the selected products?", 5},
        {{"TYPED", "WV_062"}, kIdYes, "Are you sure you want to delete the selected products?", 3},
        {{"IR_108"}, kIdYes, "Are you sure you want to delete the selected product?", 2},
    };
    // The cases build on each other. Of five items the refused deletion leaves five, the accepted
    // one takes two and leaves three, and deleting "IR_108" leaves "MINE" and "VIS006".
    for (const Case& c : cases) {
        list->clearSelection();
        // Deleting goes by the highlighted items and not by the ticks, so the highlight is set up
        // anew for each case.
        for (const char* name : c.selected) Find(list, name)->setSelected(true);
        messages.shown.clear();
        messages.answer = c.answer;
        dlg->DeleteButton()->click();
        EXPECT_EQ(messages.Texts(), std::vector<std::string>{c.question});
        EXPECT_EQ(list->count(), c.left);
    }
    dlg->UntickAllButton()->click();
    EXPECT_EQ(Items(list), (Items_{{"MINE", false}, {"VIS006", false}}));
    dlg->TickAllButton()->click();
    EXPECT_EQ(Items(list), (Items_{{"MINE", true}, {"VIS006", true}}));
    // Unticked but not deleted: the product must stay among the user's products while it leaves
    // the selected ones.
    Find(list, "VIS006")->setCheckState(Qt::Unchecked);
    dlg->OnOK();
    // A dialog still visible after OK has refused the job, and the recorded messages then tell
    // why.
    ASSERT_FALSE(dlg->isVisible()) << ::testing::PrintToString(messages.Texts());
    // Stored in list order: every name a user product, the ticked ones selected and exported.
    EXPECT_EQ(job->userProducts, (std::vector<std::string>{"MINE", "VIS006"}));
    // The numbering counts the ticked products alone, so "MINE" is number 0.
    EXPECT_EQ(job->products, (std::map<int, std::string>{{0, "MINE"}}));
    EXPECT_EQ(job->exporterSettings.products, std::vector<std::string>{"MINE"});

    // Reopened: the typed product stays, unticked once it was.
    job->products.clear();
    auto again = Open();
    EXPECT_EQ(Items(again->ProductList()),
              (Items_{{"IR_108", false}, {"MINE", false}, {"VIS006", false}, {"WV_062", false}}));
    // Another service: its offered products, all ticked; the typed ones forgotten.
    again->ServiceCombo()->setCurrentText("MSG3");
    EXPECT_EQ(Items(again->ProductList()), (Items_{{"HRV", true}, {"IR_039", true}}));
    // The ticks are in the list at this point and not yet in the working job.
    EXPECT_TRUE(again->GetWorkingJob()->products.empty());
}

TEST_F(ProjectedJobDlg, DataBoxesNeverAllUntickedAndTheSummaryFollows) {
    // Starting with all three ticked lets the steps untick them one after the other until one is
    // left.
    job->exporterSettings.raw = job->exporterSettings.calibrated = job->exporterSettings.additional = true;
    auto dlg = Open();
    auto* working = static_cast<CProjectedOutputJob*>(dlg->GetWorkingJob());
    // Each step clicks a box and gives the state expected of all three afterwards. In the third
    // step "Additional" is the last one ticked, so its click changes nothing. The sixth shows the
    // same for "Raw".
    struct Step {
        QCheckBox* box;
        bool raw, calibrated, additional;
    } steps[] = {
        {dlg->RawBox(), false, true, true},
        {dlg->CalibratedBox(), false, false, true},
        {dlg->AdditionalBox(), false, false, true},  // the last one stays ticked
        {dlg->RawBox(), true, false, true},
        {dlg->AdditionalBox(), true, false, false},
        {dlg->RawBox(), true, false, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.box->text().toStdString());
        s.box->click();
        EXPECT_EQ(dlg->RawBox()->isChecked(), s.raw);
        EXPECT_EQ(dlg->CalibratedBox()->isChecked(), s.calibrated);
        EXPECT_EQ(dlg->AdditionalBox()->isChecked(), s.additional);
        // The working job follows each click at once, without waiting for OK.
        EXPECT_EQ(working->exporterSettings.raw, s.raw);
        EXPECT_EQ(working->exporterSettings.calibrated, s.calibrated);
        EXPECT_EQ(working->exporterSettings.additional, s.additional);
    }
    EXPECT_EQ(dlg->SummaryLabel()->text().toStdString(), "Raw data");
    // The summary names the ticked boxes and puts a comma between them.
    dlg->AdditionalBox()->click();
    EXPECT_EQ(dlg->SummaryLabel()->text().toStdString(), "Raw data, Solar zenith and azimuth");
}

TEST_F(ProjectedJobDlg, OkRefusesMapOptionsTheFormatCannotWrite) {
    // Two Robinson options that differ in the spheroid alone separate a refused projection from a
    // refused earth model: ENVI takes projection 21 with spheroid 19 but not with 12, and
    // projection 1 with neither question of the spheroid.
    SaveMapOption("Orthographic", 14, 19);
    SaveMapOption("Robinson sphere", 21, 19);
    SaveMapOption("Robinson WGS 84", 21, 12);
    SaveMapOption("UTM", 1, 12);
    // The same text serves for a job without an option and for one whose option no longer exists.
    const std::string noOption = "Please choose a map option or click \"Edit...\" to add a new one.";
    struct Case {
        const char* option;  // empty: none chosen
        std::string message;
    } cases[] = {
        {"", noOption},
        {"Deleted since", noOption},
        {"UTM", "The " + GetMapProjectionName(1) +
                    " projection is not supported by the ENVI/IDL output.\r\n\r\nPlease choose a different map option."},
        {"Robinson WGS 84", "The " + GetSpheroidName(12) + " earth model is not supported by the ENVI/IDL output for the " +
                                GetMapProjectionName(21) + " projection.\r\n\r\nPlease choose a different map option."},
        {"Robinson sphere", ""},
        {"Orthographic", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        // Set before opening, because the dialog reads the job in SetUp.
        job->exporterSettings.mapOption = c.option;
        messages.shown.clear();
        // A new dialog for each case, since an accepted one is hidden and could not be used again.
        auto dlg = Open();
        dlg->OnOK();
        if (c.message.empty()) {
            EXPECT_TRUE(messages.shown.empty()) << messages.Texts()[0];
            EXPECT_FALSE(dlg->isVisible());
        } else {
            EXPECT_EQ(messages.Texts(), std::vector<std::string>{c.message});
            EXPECT_EQ(messages.shown[0].icon, MessageIcon::kWarning);
            // A refusal leaves the dialog open so that the user can choose another option.
            EXPECT_TRUE(dlg->isVisible());
        }
    }
    // ERDAS IMAGINE writes no Robinson at all, on the sphere either.
    CXRITERDASOutputSettings erdas;
    // ENVI accepted this very option in the loop above, so the refusal below depends on the format
    // and not on the map.
    job->exporterSettings.mapOption = "Robinson sphere";
    messages.shown.clear();
    auto dlg = Open(erdas);
    dlg->OnOK();
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"The " + GetMapProjectionName(21) +
                                                         " projection is not supported by the ERDAS IMAGINE output."
                                                         "\r\n\r\nPlease choose a different map option."});
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(ProjectedJobDlg, MapOptionPreviewShowsTheMapAndItsOverlay) {
    SaveMapOption("Far East", 14, 19, true);
    SaveMapOption("Robinson sphere", 21, 19);
    auto dlg = Open();
    // The job names no map option, so nothing is chosen, there is no image and zooming has nothing
    // to work on.
    EXPECT_EQ(dlg->MapOptionCombo()->currentIndex(), -1);
    EXPECT_FALSE(dlg->Preview()->IsImageShown());
    EXPECT_FALSE(dlg->ZoomInButton()->isEnabled());
    Choose(dlg->MapOptionCombo(), "Far East");
    EXPECT_EQ(static_cast<CProjectedOutputJob*>(dlg->GetWorkingJob())->exporterSettings.mapOption, "Far East");
    ASSERT_TRUE(dlg->Preview()->IsImageShown());
    // The preview has the size of the option's own map, 400 x 300, and not that of the widget.
    EXPECT_EQ(dlg->Preview()->GetImageWidth(), 400);
    EXPECT_EQ(dlg->Preview()->GetImageHeight(), 300);
    EXPECT_NE(dlg->Preview()->GetOverlay(), nullptr);
    EXPECT_TRUE(dlg->ZoomInButton()->isEnabled());
    EXPECT_EQ(dlg->ZoomInButton()->toolTip().toStdString(), "Zoom in");
    EXPECT_EQ(dlg->ZoomOutButton()->toolTip().toStdString(), "Zoom out");
    // The zoom an image has when it is first shown, taken as the starting point for the button.
    const double fitted = dlg->Preview()->GetZoom();
    dlg->ZoomInButton()->click();
    EXPECT_GT(dlg->Preview()->GetZoom(), fitted);

    // The pointer's pixel gives the position on the map; off the earth, none.
    struct Case {
        const char* column;
        const char* line;
        bool shown;
    } cases[] = {{"200", "150", true}, {"0", "0", false}, {"", "150", false}};
    // The labels hold the pointer's pixel and are set here in place of moving a mouse. Pixel
    // 200,150 is the map's centre. Pixel 0,0 lies 250 pixels or 10000 km from it, beyond the
    // earth's radius of about 6371 km. An empty column stands for a pointer off the image.
    for (const Case& c : cases) {
        dlg->CursorColumnLabel()->setText(c.column);
        dlg->CursorLineLabel()->setText(c.line);
        dlg->OnCursorMoved();
        EXPECT_EQ(dlg->PositionLabel()->text().startsWith("Lat: "), c.shown) << c.column << "," << c.line;
    }
    // "Edit...": the manager opens on the job's map option, under this dialog's placement;
    // the one it ends on becomes the job's.
    std::string managerKey;
    SetOutputDialogRunner([&](CSettingsDlg& manager) {
        managerKey = static_cast<CStickyDlg&>(manager).GetStickyKey();
        auto* names = manager.findChild<QComboBox*>();
        ASSERT_NE(names, nullptr);
        Choose(names, "Robinson sphere");
        // The manager is closed with Cancel, and the option chosen in it is still taken over by
        // the job.
        static_cast<CStickyDlg&>(manager).OnCancel();
    });
    dlg->EditMapOptionsButton()->click();
    // The runner refers to a local variable and this fixture has no TearDown to take it out, so it
    // is removed as soon as the manager has closed.
    SetOutputDialogRunner(nullptr);
    // The manager's placement is kept below the name of the dialog that opened it, so each output
    // format remembers its own.
    EXPECT_EQ(managerKey, "Software\\Morvane\\Halvarn\\Sticky\\ENVI/IDL output settings\\Map options manager");
    EXPECT_EQ(dlg->MapOptionCombo()->currentText().toStdString(), "Robinson sphere");
    EXPECT_EQ(static_cast<CProjectedOutputJob*>(dlg->GetWorkingJob())->exporterSettings.mapOption, "Robinson sphere");
}

// A map option as halvarn-mapoption writes it (the shipped disc: no overlay folder, no preview
// file) previews with its overlay and opens in the manager like one the manager saved.
TEST_F(ProjectedJobDlg, AMapOptionWithoutItsPreviewFileGetsOneAndOpensInTheManager) {
    const std::string shipped = GetDefaultMapOptionsSource();
    ASSERT_FALSE(shipped.empty());
    const std::string name = "North 60N 0.5 km";
    // Just the option's own file is copied, under another name. Its companion is left out, so the
    // first preview has to make one.
    fs::copy_file(shipped + "/Disc 0.0E (Meteosat).crd", GetMapOptionPath(name, "", true, true));
    auto dlg = Open();
    Choose(dlg->MapOptionCombo(), name);
    ASSERT_TRUE(dlg->Preview()->IsImageShown());
    EXPECT_NE(dlg->Preview()->GetOverlay(), nullptr);
    // Showing the option wrote the missing companion file next to it.
    EXPECT_TRUE(fs::is_regular_file(GetMapOptionCompanionPath(name, "", ".nmf")));

    // The preview file is drawn from the installation's overlays: without it, it would be empty.
    fs::remove(GetMapOptionCompanionPath(name, "", ".nmf"));
    // The manager's preview can be looked at just while the runner works on it, so the result is
    // carried out in this variable.
    bool overlaid = false;
    SetOutputDialogRunner([&](CSettingsDlg& manager) {
        auto* preview = manager.findChild<CImageControl*>();
        ASSERT_NE(preview, nullptr);
        overlaid = preview->GetOverlay() != nullptr;
        static_cast<CStickyDlg&>(manager).OnCancel();
    });
    dlg->EditMapOptionsButton()->click();
    SetOutputDialogRunner(nullptr);
    EXPECT_TRUE(overlaid);
    EXPECT_TRUE(messages.Texts().empty()) << messages.Texts().front();
    EXPECT_EQ(dlg->MapOptionCombo()->currentText().toStdString(), name);
    // A drawing without overlays would be a nearly empty file. The size shows that coasts or grid
    // lines were really written when the manager opened.
    EXPECT_GT(fs::file_size(GetMapOptionCompanionPath(name, "", ".nmf")), 1000u);
}

TEST_F(ProjectedJobDlg, TitlesPlacementsAndTheStoreFollowTheKind) {
    SaveMapOption("Orthographic", 14, 19);
    // The second kind shares the dialog classes with ENVI. Titles, keys and extension must
    // therefore come from the kind.
    CXRITGeoTIFFOutputSettings geotiff;
    struct Case {
        const CDataOutputSettings* kind;
        const char* format;
        const char* extension;
    } cases[] = {{&settings, "ENVI/IDL", ".dat"}, {&geotiff, "GeoTIFF", ".tif"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string format = c.format;
        EXPECT_EQ(c.kind->GetKindName(), format);
        auto dlg = Open(*c.kind);
        EXPECT_EQ(dlg->windowTitle().toStdString(), format + " output settings");
        EXPECT_EQ(dlg->GetStickyKey(), "Software\\Morvane\\Halvarn\\Sticky\\" + format + " job");
        EXPECT_EQ(dlg->ExtensionLabel()->text().toStdString(), c.extension);
        std::unique_ptr<CDataOutputSettingsDlg> made(CreateOutputSettingsDlg(*c.kind));
        auto* settingsDlg = dynamic_cast<CProjectedOutputSettingsDlg*>(made.get());
        ASSERT_NE(settingsDlg, nullptr);
        // Both settings objects were made non-const, so taking the const away is allowed. The
        // settings dialog edits its kind and needs it writable, unlike the job dialog.
        CDataOutputSettings* editable = const_cast<CDataOutputSettings*>(c.kind);
        ASSERT_TRUE(settingsDlg->SetUp(&tree, editable));
        settingsDlg->show();
        EXPECT_EQ(settingsDlg->windowTitle().toStdString(), format + " settings");
        EXPECT_EQ(settingsDlg->GetStickyKey(), "Software\\Morvane\\Halvarn\\Sticky\\" + format + " settings");
        EXPECT_EQ(settingsDlg->DefaultsText()->text().toStdString(),
                  "Changes will affect new " + format +
                      " outputs and existing outputs configured to use the default settings.");
    }

    // A job edited in the dialog comes back from the store as it was left.
    auto dlg = Open();
    Choose(dlg->MapOptionCombo(), "Orthographic");
    // The click turns the box to the opposite of its starting state, whatever that is, so the
    // stored value is compared with the job's at the end and not with a fixed one.
    dlg->AdditionalBox()->click();
    Find(dlg->ProductList(), "IR_108")->setCheckState(Qt::Checked);
    dlg->OnOK();
    ASSERT_FALSE(dlg->isVisible());
    settings.AddJob(job.get());
    ASSERT_TRUE(settings.Save(RegCurrentUser(), "Software\\Test\\Projected", nullptr));
    // A fresh object, so the values compared below must have come through the registry.
    CXRITENVIOutputSettings loaded;
    ASSERT_TRUE(loaded.Load(RegCurrentUser(), "Software\\Test\\Projected", true, nullptr));
    ASSERT_EQ(loaded.jobs.size(), 1u);
    const auto& back = static_cast<const CProjectedOutputJob&>(*loaded.jobs[0]);
    // Every name in the list is stored as a user product, the ticked and the unticked ones. The
    // two ticked ones are numbered 0 and 1 in list order.
    EXPECT_EQ(back.userProducts, (std::vector<std::string>{"IR_108", "TYPED", "VIS006", "WV_062"}));
    EXPECT_EQ(back.products, (std::map<int, std::string>{{0, "IR_108"}, {1, "VIS006"}}));
    EXPECT_EQ(back.exporterSettings.products, (std::vector<std::string>{"IR_108", "VIS006"}));
    EXPECT_EQ(back.exporterSettings.mapOption, "Orthographic");
    EXPECT_EQ(back.exporterSettings.additional, job->exporterSettings.additional);
    EXPECT_EQ(back.exporterSettings.raw, job->exporterSettings.raw);
}

// The real COMS-1 infra-red segments filed as the presentation layer files them and a job on
// a 9600 x 8000 map at 0.5 km: the dialog opens at once on the map's image under its overlay.
// Drawing the product into the preview reprojected the whole map on the window's thread
// (over a minute, with no way out).
TEST(ProjectedJobDlgComs, ALargeMapsPreviewShowsItsOverlayAtOnce) {
    // The data is optional, and the test skips without it before anything is registered.
    const fs::path coms = fs::path(HALVARN_SHARED_DIR) / "testdata" / "coms-lrit";
    if (!fs::exists(coms)) GTEST_SKIP() << "no shared test data";
    App();
    RegisterProjectedOutputs();
    RegisterOutputKindDialogs();
    // The COMS classes have to be known before files of that mission are opened and filed.
    RegisterCOMSXRITClasses();
    test::MessageRecorder messages;
    test::TempDir dir;
    CCOMSXRITAvailableData tree{dir.path().string()};
    // Switched on before the segments are added, so the filing does its preview work as well.
    tree.SetUpdatePreviews(true);
    CAvailableDataProduct* product = nullptr;
    // The four segments are added one by one. The product kept for the job is the one the last of
    // them touched.
    for (int segment = 1; segment <= 4; ++segment) {
        const std::string name = "IMG_ENH_01_IR1_20120101_000920_0" + std::to_string(segment) + ".lrit";
        fs::copy_file(coms / name, dir / name);
        auto* file = new CCOMSXRITFile(CCOMSXRITFile::kLRIT);
        ASSERT_TRUE(file->Open((dir / name).string(), false));
        std::vector<CAvailableDataProduct*> touched;
        ASSERT_TRUE(tree.AddFile(file, &touched));
        ASSERT_FALSE(touched.empty());
        product = touched[0];
    }
    SaveMapOption("COMS disc", 14, 19, true);
    CReprojectionDefinition large;
    // Loading the small option and changing its size keeps its projection and overlays, so the
    // maps differ in extent and resolution alone.
    ASSERT_TRUE(large.LoadByName("COMS disc", "", nullptr));
    // 9600 x 8000 pixels of 0.5 km cover 4800 x 4000 km, less ground than the small map but 640
    // times its pixels. The centre moves to half of each side to stay in the middle.
    large.navigation.width = 9600;
    large.navigation.height = 8000;
    large.navigation.centreColumn = 4800;
    large.navigation.centreLine = 4000;
    large.navigation.pixelSize = 0.5;
    ASSERT_TRUE(large.SaveByName("COMS 0.5 km", "", nullptr));
    // The drawing belongs to one navigation, so the large map gets its own instead of a copy of
    // the small map's.
    ASSERT_TRUE(large.overlays.SaveMetafile(GetMapOptionCompanionPath("COMS 0.5 km", "", ".nmf"), &large.navigation, 16));

    CXRITGeoTIFFOutputSettings settings;
    std::unique_ptr<CProjectedOutputJob> job(static_cast<CProjectedOutputJob*>(settings.CreateJob()));
    job->name = "Korea";
    job->service = product->m_strSourceName;
    job->subType = product->m_strSubtypeName;
    // The dialog opens on the small map, so that the clock below measures the change to the large
    // one by itself.
    job->exporterSettings.mapOption = "COMS disc";
    job->products = {{0, product->m_strName}};
    std::unique_ptr<CDataOutputJobDlg> made(CreateOutputJobDlg(settings));
    auto* dlg = dynamic_cast<CProjectedOutputJobDlg*>(made.get());
    ASSERT_NE(dlg, nullptr);
    dlg->SetWorkFolder(dir.path().string());
    ASSERT_TRUE(dlg->SetUp(&tree, product->m_nTypeCode, &settings, job.get()));
    dlg->resize(1200, 720);
    dlg->show();
    QApplication::processEvents();
    // The four segments make up one product and not four.
    EXPECT_EQ(dlg->ProductList()->count(), 1);

    // Chosen as the operator chooses it. A generous bound for "at once": this takes well under
    // a second; reprojecting the map took a minute.
    QElapsedTimer clock;
    clock.start();
    Choose(dlg->MapOptionCombo(), "COMS 0.5 km");
    // Drawing that was put off to the event loop is done here, while the clock is still running.
    QApplication::processEvents();
    EXPECT_LT(clock.elapsed(), 15000);
    ASSERT_TRUE(dlg->Preview()->IsImageShown());
    EXPECT_EQ(dlg->Preview()->GetImageWidth(), 9600);
    EXPECT_EQ(dlg->Preview()->GetImageHeight(), 8000);
    ASSERT_NE(dlg->Preview()->GetOverlay(), nullptr);
    // Fitting brings the whole map into the widget, so the picture below cannot miss the overlay
    // by showing an empty part.
    dlg->Preview()->FitToWindow();
    // The coasts and grid lines in colour over the map.
    const QImage picture = dlg->Preview()->grab().toImage();
    int coloured = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            // A grey pixel has equal red, green and blue, so a difference between them marks a
            // coloured line.
            if (c.red() != c.green() || c.green() != c.blue()) ++coloured;
        }
    EXPECT_GT(coloured, 200);
    if (const char* out = std::getenv("HALVARN_SCREENSHOT_DIR"))
        dlg->grab().save(QString::fromStdString(std::string(out) + "/projected_job_dialog.png"));
    // Neither the filing nor the choice of the large map may have raised a message.
    EXPECT_TRUE(messages.shown.empty());
}

}  // namespace
}  // namespace halvarn
