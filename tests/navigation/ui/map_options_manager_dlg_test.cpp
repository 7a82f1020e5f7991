// The map options manager under the offscreen platform, every question answered by script:
// opening, the save question in each wording with each answer, the projection and value rules,
// saving, removing and failed loads. Each case runs in its own process with a fresh home.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QImage>
#include <QTest>
#include <deque>
#include <filesystem>
#include <fstream>

#include "foundation/ui/message_box.h"
#include "navigation/map_options.h"
#include "navigation/overlays.h"
#include "navigation/ui/map_options_manager_dlg.h"
#include "imaging/ui/image_control.h"
#include "platform/registry.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// Builds the QApplication on the first call and hands back the same one afterwards, as Qt allows
// one per process. QApplication keeps a reference to argc and the argv array, so both are static
// and live as long as it does. The object is not deleted, which avoids tearing Qt down among the
// other statics at exit.
QApplication* App() {
    static int argc = 1;
    static char name[] = "map_options_manager_dlg_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// Records every message box and answers questions from a script (No when it runs out).
struct Script {
    struct Shown {
        std::string text;
        MessageIcon icon;
        MessageButtons buttons;
    };
    std::vector<Shown> shown;
    // Taken from the front, one for each box that offers a choice. OK boxes take none, so a
    // warning in between does not shift the answers.
    std::deque<int> answers;
    Script() {
        // The handler holds a pointer to this Script, so the tests declare Script before Opened:
        // the dialog is then destroyed first, while the handler can still be called.
        SetMessageBoxHandler([this](QWidget*, const std::string& text, MessageIcon icon, MessageButtons buttons) {
            shown.push_back({text, icon, buttons});
            // The int{} braces give every return the type int, which the lambda needs to deduce a
            // single return type from constants and a variable.
            if (buttons == MessageButtons::kOk) return int{kIdOk};
            if (answers.empty()) return int{kIdNo};
            const int answer = answers.front();
            answers.pop_front();
            return answer;
        });
    }
    // Without this the next message box would call through a Script that no longer exists.
    ~Script() { SetMessageBoxHandler(nullptr); }
};

// The folder in which a map option's ".crd", ".nmf" and ".msk" files lie, each under the name of
// the map option.
std::string Folder() { return GetMapOptionsFolder("", true, nullptr); }

// A saved map option of the projection, with its ".nmf".
void SaveOption(const std::string& name, int projection = 5, int width = 400) {
    CReprojectionDefinition option;
    option.navigation.projectionCode = projection;
    option.navigation.width = width;
    option.navigation.height = 300;
    option.navigation.centreColumn = width / 2;
    option.navigation.centreLine = 150;
    // Emptied before either save, so both files are written without overlays.
    option.overlays.RemoveAllOverlays();
    // ASSERT needs a function returning void and leaves this helper alone: after a failure here
    // the calling test still runs on, without the file it counts on.
    ASSERT_TRUE(option.SaveByName(name, "", nullptr));
    ASSERT_TRUE(option.overlays.SaveMetafile(Folder() + "/" + name + ".nmf", &option.navigation, 16));
}

// Gives the entries in list order, "(new)" included, so a comparison checks the sorting as well as
// the content.
std::vector<std::string> Entries(const QComboBox* combo) {
    std::vector<std::string> entries;
    for (int i = 0; i < combo->count(); ++i) entries.push_back(combo->itemText(i).toStdString());
    return entries;
}

std::string Text(const QLineEdit* edit) { return edit->text().toStdString(); }

// Types text into an edit as the operator does, then moves the focus away.
void Type(QLineEdit* edit, const char* text) {
    // With the old text selected, the first key replaces it; otherwise the new digits would be
    // added to the old value.
    edit->selectAll();
    QTest::keyClicks(edit, text);
    // Key clicks do not send editingFinished, and the focus does not really move here, so the
    // signal is sent by hand. The tests read the checked value straight after this call.
    emit edit->editingFinished();
}

void Choose(QComboBox* combo, const std::string& text) {
    const int index = combo->findText(QString::fromStdString(text));
    // The search is for the whole text with its case. A missing entry fails the test, but leaves
    // just this helper, with the selection as it was.
    ASSERT_GE(index, 0) << text;
    combo->setCurrentIndex(index);
    // setCurrentIndex does not send activated, which Qt keeps for a choice by the user, so it is
    // sent by hand. The index is set first so that a slot reading the combo box finds the new
    // entry.
    emit combo->activated(index);
}

// Opens a dialog the way a caller does: settings key, overlay folder and name are set before
// show(). The key is the same for all instances, so a second one in the same test finds what the
// first one stored.
struct Opened {
    explicit Opened(const std::string& name = "") {
        App();
        dialog = std::make_unique<CMapOptionsManagerDlg>();
        dialog->SetStickyKey(RegCurrentUser(), "Software\\Morvane\\Test");
        dialog->SetOverlayFolder(overlays.path().string());
        dialog->SetMapOptionName(name);
        dialog->show();
    }
    // Declared before the dialog and so destroyed after it: the folder exists as long as the
    // dialog may read it. Nothing is put into it, so these dialogs start without overlay files.
    test::TempDir overlays{"overlays"};
    std::unique_ptr<CMapOptionsManagerDlg> dialog;
    CMapOptionsManagerDlg* operator->() { return dialog.get(); }
};

TEST(MapOptionsManager, OpensWithTheDefaultsWhenNothingIsSaved) {
    Script script;
    Opened d;
    EXPECT_EQ(Entries(d->nameList_), (std::vector<std::string>{"(new)"}));
    // "(new)" sits at position 0 of the combo box but is reported as -1. Saved map options are
    // reported by their position, so the first one is 1.
    EXPECT_EQ(d->ListIndex(), -1);
    EXPECT_EQ(d->projectionList_->currentText().toStdString(), "Mercator");
    EXPECT_EQ(d->spheroidList_->currentText().toStdString(), "WGS 84");
    EXPECT_EQ(Text(d->widthEdit_), "1000");
    EXPECT_EQ(Text(d->heightEdit_), "1000");
    EXPECT_EQ(Text(d->resolutionEdit_), "5.0000");
    EXPECT_TRUE(d->easyRadio_->isChecked());
    EXPECT_EQ(d->latitudeLabel_->text().toStdString(), "Centre latitude:");
    EXPECT_EQ(d->longitudeLabel_->text().toStdString(), "Centre longitude:");
    // Untouched defaults count as saved although no file exists, so there is nothing to apply or
    // save yet.
    EXPECT_TRUE(d->IsSaved());
    EXPECT_FALSE(d->applyButton_->isEnabled());
    EXPECT_FALSE(d->saveButton_->isEnabled());
    EXPECT_FALSE(d->removeButton_->isEnabled());
    EXPECT_EQ(d->preview_->GetImageWidth(), 1000);
    EXPECT_TRUE(script.shown.empty());
    // The centre at 0: no minus sign on a longitude that is stored negated.
    EXPECT_EQ(Text(d->latitudeEdit_), "0.0000");
    EXPECT_EQ(Text(d->longitudeEdit_), "0.0000");
    // The two escapes are the degree sign in UTF-8. The second one ends before the W because W is
    // not a hexadecimal digit.
    EXPECT_EQ(d->longitudeUnit_->text().toStdString(), "\xC2\xB0W (west positive)");
    // The first edit shows the hint in room kept for it: the mapping rows keep their places.
    const QRect description = d->description_->geometry(), model = d->spheroidList_->geometry();
    Type(d->widthEdit_, "800");
    // Lets a pending layout run. Without it the geometry could look unchanged simply because the
    // layout had not been redone yet.
    QApplication::processEvents();
    EXPECT_TRUE(d->hintText_->isVisible());
    EXPECT_EQ(d->description_->geometry(), description);
    EXPECT_EQ(d->spheroidList_->geometry(), model);
    // The folder has to exist already: the result of save() is not looked at, so a failed write
    // goes unnoticed.
    if (const char* dir = std::getenv("HALVARN_SCREENSHOT_DIR"))
        d.dialog->grab().save(QString::fromStdString(std::string(dir) + "/map_options_manager_edited.png"));
}

TEST(MapOptionsManager, OpensOnTheNamedOrElseTheFirstSavedMapOption) {
    // Saved before "Alps" so that the expected list shows the sorting and not the order of saving.
    SaveOption("b", 5, 200);
    SaveOption("Alps", 11, 300);
    Script script;
    {
        // Without a name the first saved map option is opened, at position 1 behind "(new)".
        Opened d;
        EXPECT_EQ(Entries(d->nameList_), (std::vector<std::string>{"(new)", "Alps", "b"}));
        EXPECT_EQ(d->ListIndex(), 1);
        EXPECT_EQ(d->GetMapOptionName(), "Alps");
        EXPECT_EQ(d->projectionList_->currentText().toStdString(), "Lambert Azimuthal Equal Area");
        EXPECT_EQ(Text(d->widthEdit_), "300");
        EXPECT_TRUE(d->removeButton_->isEnabled());
    }
    // The name is matched ignoring case, and the dialog reports the spelling of the saved one,
    // "b".
    Opened named("B");
    EXPECT_EQ(named->ListIndex(), 2);
    EXPECT_EQ(named->GetMapOptionName(), "b");
    EXPECT_EQ(Text(named->widthEdit_), "200");
    EXPECT_TRUE(script.shown.empty());
}

// The question's three wordings, with and without unapplied changes, and what each answer does.
TEST(MapOptionsManager, SaveQuestionInEachWordingWithEachAnswer) {
    SaveOption("Alps", 5, 300);
    // The widths 300 and 500 and the typed 640 all differ, so a width read back tells which map
    // option it belongs to and whether the edit reached the file.
    SaveOption("Europe", 5, 500);
    struct Case {
        const char* how;  // "close", "select" (from Alps) or "new" (select from a new map option)
        bool apply;       // Apply pressed before, so only saving is missing
        int answer;
        // Null leaves the wording unchecked in that case; the buttons and the icon are checked in
        // all of them.
        const char* question;
    } cases[] = {
        {"close", false, kIdCancel,
         "Changes made to the current map option have not been applied or saved.\n\nDo you want to apply and save "
         "the changes now?"},
        {"close", true, kIdNo,
         "Changes made to the current map option have not been saved.\n\nDo you want to save the changes now?"},
        {"close", false, kIdYes, nullptr},
        {"select", false, kIdCancel,
         "Changes made to the map option \"Alps\" have not been applied or saved.\n\nDo you want to apply and save "
         "the changes now?"},
        {"select", true, kIdNo,
         "Changes made to the map option \"Alps\" have not been saved.\n\nDo you want to save the changes now?"},
        {"select", false, kIdYes, nullptr},
        {"new", false, kIdCancel,
         "Changes made to the new map option have not been applied or saved.\n\nDo you want to apply and save the "
         "changes now?"},
        {"new", true, kIdYes, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.how << " apply " << c.apply << " answer " << c.answer);
        Script script;
        Opened d("Alps");
        // Done before the edit, while there is nothing to save. Afterwards it would raise the
        // question itself and shift the boxes checked below.
        if (std::string(c.how) == "new") Choose(d->nameList_, "(new)");
        Type(d->widthEdit_, "640");
        if (c.apply) QTest::mouseClick(d->applyButton_, Qt::LeftButton);
        EXPECT_FALSE(d->IsSaved());
        // Apply clears just the "not applied" half: the map option stays unsaved either way, and
        // the wording of the question depends on this difference.
        EXPECT_EQ(d->IsNotApplied(), !c.apply);
        // One answer for the one question expected. Should another question follow, the script has
        // run out and answers No.
        script.answers = {c.answer};
        if (std::string(c.how) == "close") QTest::mouseClick(d->closeButton_, Qt::LeftButton);
        else Choose(d->nameList_, "Europe");

        // Stops the test here when no box came up, since the next lines read the first one.
        ASSERT_GE(script.shown.size(), 1u);
        EXPECT_EQ(script.shown[0].buttons, MessageButtons::kYesNoCancel);
        EXPECT_EQ(script.shown[0].icon, MessageIcon::kQuestion);
        if (c.question) {
            EXPECT_EQ(script.shown[0].text, c.question);
        }
        // Read back from the file, so the checks below show what was written and not what the
        // dialog holds in memory.
        CReprojectionDefinition alps;
        ASSERT_TRUE(alps.LoadByName("Alps", "", nullptr));
        const bool newOption = std::string(c.how) == "new";
        if (c.answer == kIdCancel) {
            EXPECT_TRUE(d->isVisible());
            EXPECT_FALSE(d->IsSaved());
            EXPECT_EQ(Text(d->widthEdit_), "640");
            // The list had already moved to "Europe" when the question came; Cancel has to put
            // back the name of the map option being edited, which is empty for a new one.
            EXPECT_EQ(d->nameList_->currentText().toStdString(), newOption ? "" : "Alps");
        } else if (c.answer == kIdNo) {
            EXPECT_EQ(alps.navigation.width, 300);  // nothing written
            if (std::string(c.how) == "close") EXPECT_FALSE(d->isVisible());
            else EXPECT_EQ(d->GetMapOptionName(), "Europe");
        } else if (newOption) {
            // A new map option has no name to save under: the save fails and the manager stays.
            ASSERT_EQ(script.shown.size(), 2u);
            EXPECT_EQ(script.shown[1].text, "The map option could not be saved as \"\".");
            EXPECT_FALSE(d->IsSaved());
        } else {
            // Apply had not been pressed in the cases that get here, so 640 in the file shows that
            // Yes applies the edits before saving them.
            EXPECT_EQ(alps.navigation.width, 640);
            EXPECT_TRUE(fs::exists(Folder() + "/Alps.nmf"));
            if (std::string(c.how) == "close") EXPECT_FALSE(d->isVisible());
            else EXPECT_EQ(d->GetMapOptionName(), "Europe");
        }
        if (c.answer != kIdCancel) {
            SaveOption("Alps", 5, 300);  // as it was, for the next case
        }
    }
}

TEST(MapOptionsManager, RobinsonUsesTheSphereAndClearsWhatItDoesNotUse) {
    Script script;
    Opened d;
    // The false easting can be edited in advanced mode but not in easy mode, as the end of this
    // test shows.
    QTest::mouseClick(d->advancedRadio_, Qt::LeftButton);
    Choose(d->projectionList_, "Lambert Conformal Conic");
    Type(d->latitudeEdit_, "45");
    // A value other than 0, so that the 0.0000 expected below comes from clearing the field and
    // not from its starting value.
    Type(d->eastingEdit_, "12");
    Choose(d->projectionList_, "Robinson");
    EXPECT_EQ(d->spheroidList_->currentText().toStdString(), "Sphere Radius 6370997m");
    EXPECT_FALSE(d->spheroidList_->isEnabled());
    EXPECT_FALSE(d->latitudeEdit_->isEnabled());
    EXPECT_FALSE(d->parallel1Edit_->isEnabled());
    EXPECT_FALSE(d->parallel2Edit_->isEnabled());
    EXPECT_TRUE(d->eastingEdit_->isEnabled());  // cartographic mode
    EXPECT_TRUE(d->northingEdit_->isEnabled());
    for (QLineEdit* edit : {d->parallel1Edit_, d->parallel2Edit_, d->eastingEdit_, d->northingEdit_})
        EXPECT_EQ(Text(edit), "0.0000");
    // rfind with position 0 can match just at the start of the text, so this tests for a beginning
    // and leaves the rest of the description open.
    EXPECT_EQ(d->description_->toPlainText().toStdString().rfind("Offset type false northings", 0), 0u);
    // The sphere is also stored in the map option, as code 19, and not merely shown in the
    // disabled list.
    EXPECT_EQ(d->MapOption().navigation.spheroidCode, 19);

    // Robinson takes offsets, but easy mode locks them again: the mode and the projection both
    // decide whether a field is enabled.
    QTest::mouseClick(d->easyRadio_, Qt::LeftButton);
    EXPECT_FALSE(d->eastingEdit_->isEnabled());
    EXPECT_FALSE(d->northingEdit_->isEnabled());
    EXPECT_TRUE(script.shown.empty());
}

TEST(MapOptionsManager, LambertConicCopiesTheLatitudeIntoBothParallels) {
    Script script;
    Opened d;
    QTest::mouseClick(d->advancedRadio_, Qt::LeftButton);
    // Entered before the projection is chosen, because it is the choice that copies the latitude
    // into the parallels: 52.5 appears in both as 52.5000.
    Type(d->latitudeEdit_, "52.5");
    Choose(d->projectionList_, "Lambert Conformal Conic");
    EXPECT_EQ(Text(d->parallel1Edit_), "52.5000");
    EXPECT_EQ(Text(d->parallel2Edit_), "52.5000");
    EXPECT_TRUE(d->parallel1Edit_->isEnabled());
    EXPECT_TRUE(d->spheroidList_->isEnabled());
    // The label follows projection and mode: "Centre latitude:" in easy mode with the default
    // projection, and in advanced mode "Origin latitude:" here and "Truescale latitude:" for
    // Mercator.
    EXPECT_EQ(d->latitudeLabel_->text().toStdString(), "Origin latitude:");
    EXPECT_EQ(d->description_->toPlainText().toStdString().rfind("Standard parallels must be on the same side", 0), 0u);
    Choose(d->projectionList_, "Mercator");
    EXPECT_EQ(d->latitudeLabel_->text().toStdString(), "Truescale latitude:");
}

// Each edit's range and what it stores when it loses the focus.
TEST(MapOptionsManager, ValueChecksClampWarnAndStore) {
    Script script;
    Opened d;
    QTest::mouseClick(d->advancedRadio_, Qt::LeftButton);
    // A projection that uses both standard parallels, so the rule that ties them together can be
    // tested.
    Choose(d->projectionList_, "Albers Conical Equal Area");

    // 100 lies above the limit of 89.9: there is one warning, the value becomes 89.9, and the
    // corrected text is left selected so that typing replaces it.
    Type(d->latitudeEdit_, "100");
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(script.shown[0].text, "The latitude must be between -89.9 and 89.9 degrees.");
    EXPECT_EQ(script.shown[0].icon, MessageIcon::kWarning);
    EXPECT_EQ(Text(d->latitudeEdit_), "89.9000");
    EXPECT_EQ(d->latitudeEdit_->selectedText().toStdString(), "89.9000");
    EXPECT_DOUBLE_EQ(d->MapOption().navigation.latitude, 89.9);

    // The edit counts west as positive while the stored longitude has the opposite sign: 10 typed
    // is stored as -10 and still shown as 10.0000.
    Type(d->longitudeEdit_, "10");
    EXPECT_DOUBLE_EQ(d->MapOption().navigation.longitude, -10.0);
    EXPECT_EQ(Text(d->longitudeEdit_), "10.0000");

    Type(d->parallel1Edit_, "30");
    // 30 and -20 lie on opposite sides of the equator. The parallel just edited gives way and
    // becomes 0, while the first one keeps its 30.
    Type(d->parallel2Edit_, "-20");
    EXPECT_EQ(Text(d->parallel2Edit_), "0.0000");
    EXPECT_EQ(d->MapOption().navigation.standardParallel2, 0.0);
    EXPECT_DOUBLE_EQ(d->MapOption().navigation.standardParallel1, 30.0);
    EXPECT_EQ(script.shown.back().text,
              "The standard parallels must be between -89.9 and 89.9 degrees and on the same side of the equator.");

    // 8 is raised to the minimum of 16, and the centre column follows the corrected width: 16 / 2
    // = 8.
    Type(d->widthEdit_, "8");
    EXPECT_EQ(Text(d->widthEdit_), "16");
    EXPECT_EQ(d->MapOption().navigation.centreColumn, 8);
    EXPECT_EQ(script.shown.back().text, "The image width must be between 16 and 32000 pixels.");
    // One above the maximum, so it is lowered to 32000.
    Type(d->widthEdit_, "32001");
    EXPECT_EQ(d->MapOption().navigation.width, 32000);
    // The centre line follows the height in whole pixels: 777 / 2 gives 388, the half pixel being
    // dropped.
    Type(d->heightEdit_, "777");
    EXPECT_EQ(d->MapOption().navigation.centreLine, 388);
    // Counted first to show that 2.5, which lies within 0.1 to 30.0, is stored without a warning.
    const size_t before = script.shown.size();
    Type(d->resolutionEdit_, "2.5");
    EXPECT_EQ(script.shown.size(), before);
    EXPECT_DOUBLE_EQ(d->MapOption().navigation.pixelSize, 2.5);
    Type(d->resolutionEdit_, "0");
    EXPECT_EQ(script.shown.back().text, "The image resolution must be between 0.1 and 30.0 kilometres.");
    Choose(d->projectionList_, "Mercator");  // one with a false northing
    // Below the lower limit, so it is raised to -20000 and shown with four decimals like the other
    // values.
    Type(d->northingEdit_, "-25000");
    EXPECT_EQ(Text(d->northingEdit_), "-20000.0000");
    EXPECT_TRUE(d->applyButton_->isEnabled());
    EXPECT_TRUE(d->hintText_->isVisibleTo(d.dialog.get()));
}

TEST(MapOptionsManager, SavingInsertsTheTypedNameSortedAndOverwritesWithoutAsking) {
    // Lower case on purpose: sorted by character code "alps" would come after "Zone", whereas the
    // order expected below ignores case.
    SaveOption("alps");
    SaveOption("Zone");
    Script script;
    Opened d("alps");
    Type(d->widthEdit_, "321");
    d->nameList_->lineEdit()->selectAll();
    QTest::keyClicks(d->nameList_->lineEdit(), "Europe");
    // The typed name matches no saved map option, so there is no list position until saving has
    // added one.
    EXPECT_EQ(d->ListIndex(), -1);
    EXPECT_TRUE(d->saveButton_->isEnabled());
    QTest::mouseClick(d->saveButton_, Qt::LeftButton);
    EXPECT_EQ(Entries(d->nameList_), (std::vector<std::string>{"(new)", "alps", "Europe", "Zone"}));
    // "Europe" goes in between "alps" and "Zone", at position 2 counted from "(new)" at 0, and
    // becomes the selected one.
    EXPECT_EQ(d->ListIndex(), 2);
    EXPECT_EQ(d->GetMapOptionName(), "Europe");
    EXPECT_TRUE(d->IsSaved());
    EXPECT_FALSE(d->IsNotApplied());  // saving applied first
    EXPECT_TRUE(fs::exists(Folder() + "/Europe.crd"));
    EXPECT_GT(fs::file_size(Folder() + "/Europe.nmf"), 0u);

    // A second save under the same name replaces the file without a question and adds no entry:
    // the count stays at four, "(new)" included.
    Type(d->widthEdit_, "654");
    QTest::mouseClick(d->saveButton_, Qt::LeftButton);
    CReprojectionDefinition saved;
    ASSERT_TRUE(saved.LoadByName("Europe", "", nullptr));
    EXPECT_EQ(saved.navigation.width, 654);
    EXPECT_EQ(d->nameList_->count(), 4);
    EXPECT_TRUE(script.shown.empty());

    // Closing after a save asks nothing; the manager hands back the name.
    QTest::mouseClick(d->closeButton_, Qt::LeftButton);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->GetMapOptionName(), "Europe");
}

// A save that fails leaves the map option unsaved, so closing asks again.
TEST(MapOptionsManager, FailedSavesAreReportedAndKeepTheChangesUnsaved) {
    Script script;
    Opened d;
    // The inner folder keeps "Europe.nmf" from being empty, as an empty folder could be deleted or
    // replaced more easily than a full one.
    fs::create_directories(Folder() + "/Europe.nmf/busy");  // the overlay file cannot take its place
    Type(d->widthEdit_, "640");
    d->nameList_->lineEdit()->selectAll();
    QTest::keyClicks(d->nameList_->lineEdit(), "Europe");
    QTest::mouseClick(d->saveButton_, Qt::LeftButton);
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(script.shown[0].text, "The map option's overlay could not be saved.");
    EXPECT_EQ(script.shown[0].icon, MessageIcon::kError);
    EXPECT_FALSE(d->IsSaved());

    d->nameList_->lineEdit()->selectAll();
    // A name that leads out of the folder: the save is refused, and the check below makes sure
    // that no file was written one level up.
    QTest::keyClicks(d->nameList_->lineEdit(), "../Europe");
    QTest::mouseClick(d->saveButton_, Qt::LeftButton);
    ASSERT_EQ(script.shown.size(), 2u);
    EXPECT_EQ(script.shown[1].text, "The map option could not be saved as \"../Europe\".");
    EXPECT_FALSE(fs::exists(Folder() + "/../Europe.crd"));

    script.answers = {kIdCancel};
    QTest::mouseClick(d->closeButton_, Qt::LeftButton);
    // Two errors and then the save question, which shows that the failed saves left the changes
    // marked as unsaved.
    EXPECT_EQ(script.shown.size(), 3u);
    EXPECT_TRUE(d->isVisible());
}

TEST(MapOptionsManager, RemovingDeletesTheThreeFilesAndShowsANewMapOption) {
    SaveOption("Alps", 11, 300);
    // SaveOption does not write this file itself. The temporary stream is closed at the end of the
    // statement, so the file is complete before the dialog opens.
    std::ofstream(Folder() + "/Alps.msk").put('m');
    SaveOption("Europe");
    Script script;
    Opened d("Alps");
    // No comes first: the files stay and so does the selection, which lets the second click ask
    // about the same map option.
    script.answers = {kIdNo};
    QTest::mouseClick(d->removeButton_, Qt::LeftButton);
    EXPECT_TRUE(fs::exists(Folder() + "/Alps.crd"));
    // Filled again because the first question has used up its answer.
    script.answers = {kIdYes};
    QTest::mouseClick(d->removeButton_, Qt::LeftButton);
    ASSERT_EQ(script.shown.size(), 2u);
    EXPECT_EQ(script.shown[1].text, "Are you sure you want to delete the selected map option?");
    EXPECT_EQ(script.shown[1].buttons, MessageButtons::kYesNo);
    for (const char* ext : {".crd", ".nmf", ".msk"}) EXPECT_FALSE(fs::exists(Folder() + "/Alps" + ext)) << ext;
    EXPECT_TRUE(fs::exists(Folder() + "/Europe.crd"));
    EXPECT_EQ(Entries(d->nameList_), (std::vector<std::string>{"(new)", "Europe"}));
    // The dialog goes to a new map option with the defaults and not to "Europe", the one that is
    // left.
    EXPECT_EQ(d->ListIndex(), -1);
    EXPECT_EQ(d->GetMapOptionName(), "");
    EXPECT_EQ(d->projectionList_->currentText().toStdString(), "Mercator");
    EXPECT_FALSE(d->removeButton_->isEnabled());
}

TEST(MapOptionsManager, CentreOnStationTakesTheCentreInEasyModeOnly) {
    Script script;
    Opened d;
    // Stereographic has a centre latitude, and the dialog starts in easy mode, so the box can be
    // used.
    Choose(d->projectionList_, "Stereographic");
    EXPECT_TRUE(d->centreBox_->isEnabled());
    QTest::mouseClick(d->centreBox_, Qt::LeftButton);
    EXPECT_EQ(d->MapOption().centreOnStation, 1);
    EXPECT_FALSE(d->latitudeEdit_->isEnabled());
    EXPECT_FALSE(d->longitudeEdit_->isEnabled());
    // Going to advanced mode resets the stored flag from 1 to 0 as well as the box, and gives the
    // latitude back to the operator.
    QTest::mouseClick(d->advancedRadio_, Qt::LeftButton);
    EXPECT_EQ(d->MapOption().centreOnStation, 0);
    EXPECT_FALSE(d->centreBox_->isChecked());
    EXPECT_FALSE(d->centreBox_->isEnabled());
    EXPECT_TRUE(d->latitudeEdit_->isEnabled());
    // A projection without a latitude has no box in easy mode either.
    QTest::mouseClick(d->easyRadio_, Qt::LeftButton);
    Choose(d->projectionList_, "Robinson");
    EXPECT_FALSE(d->centreBox_->isEnabled());
}

TEST(MapOptionsManager, MapOptionsThatCannotBeLoadedAreReported) {
    SaveOption("Alps", 5, 300);
    SaveOption("Broken");
    SaveOption("Bare", 5, 222);
    // Cuts the file down to four bytes, which is not a complete map option. The length is given
    // because the data contains zero bytes.
    std::ofstream(Folder() + "/Broken.crd", std::ios::trunc).write("\4\0\0\0", 4);
    fs::remove(Folder() + "/Bare.nmf");
    Script script;
    // Opened on the intact one, so the damaged files are not read before the test chooses them.
    Opened d("Alps");
    Choose(d->nameList_, "Broken");
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(script.shown[0].text, "The map option \"Broken\" could not be loaded.");
    EXPECT_EQ(script.shown[0].icon, MessageIcon::kError);
    // After a failed load the dialog does not return to "Alps" with its width of 300 but shows a
    // new map option with the defaults.
    EXPECT_EQ(d->ListIndex(), -1);
    EXPECT_EQ(d->GetMapOptionName(), "");
    EXPECT_EQ(Text(d->widthEdit_), "1000");  // the defaults

    // One without its preview file (as halvarn-mapoption writes them) gets it drawn.
    Choose(d->nameList_, "Bare");
    // Still the one box from "Broken": a missing preview file is no error. It is drawn from the
    // map option, shown and written to the folder, as the last two checks confirm.
    EXPECT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(Text(d->widthEdit_), "222");
    EXPECT_NE(d->preview_->GetOverlay(), nullptr);
    EXPECT_TRUE(fs::is_regular_file(Folder() + "/Bare.nmf"));
}

TEST(MapOptionsManager, EasyModeIsKeptBetweenRuns) {
    Script script;
    {
        // The inner scope destroys the first dialog before the second opens, so the mode must come
        // from the stored settings.
        Opened d;
        QTest::mouseClick(d->advancedRadio_, Qt::LeftButton);
        // Prepared in case closing asks about changes; No closes the dialog without saving.
        script.answers = {kIdNo};
        QTest::mouseClick(d->closeButton_, Qt::LeftButton);
        EXPECT_FALSE(d->isVisible());
    }
    Opened again;
    EXPECT_FALSE(again->IsEasyMode());
    EXPECT_TRUE(again->advancedRadio_->isChecked());
    // The label for Mercator in advanced mode: the stored mode has reached the controls, not just
    // the flag.
    EXPECT_EQ(again->latitudeLabel_->text().toStdString(), "Truescale latitude:");
}

TEST(MapOptionsManager, PointerPositionShowsLatitudeAndLongitude) {
    Script script;
    Opened d;
    d.dialog->resize(900, 700);
    QApplication::processEvents();
    const QPoint centre = d->preview_->rect().center();
    QTest::mouseMove(d->preview_, centre);
    QApplication::processEvents();
    const std::string text = d->positionLabel_->text().toStdString();
    EXPECT_EQ(text.rfind("Lat: ", 0), 0u) << text;
    EXPECT_NE(text.find(", Lon: "), std::string::npos) << text;
    // The pixel the preview reports under the pointer, through the map option's navigation.
    double latitude = 0, longitude = 0;
    // Repeats the dialog's own route from pointer to text: widget position to image pixel, then
    // pixel to latitude and longitude.
    const QPoint pixel = d->preview_->ClientToImage(centre.x(), centre.y(), true);
    ASSERT_TRUE(d->MapOption().navigation.DisplayToLatLon(pixel.x(), pixel.y(), &latitude, &longitude));
    const std::string expected =
        "Lat: " + CNavigation::FormatLatitude(latitude, 1) + ", Lon: " + CNavigation::FormatLongitude(longitude, 1);
    // The formatted text is Latin-1 with a degree sign of one byte. Going through QString turns it
    // into the two bytes of UTF-8 that the label text has here.
    EXPECT_EQ(text, QString::fromLatin1(expected.c_str()).toStdString());  // the degree sign shown as such
}

// A Mercator map of Europe with the installed overlays: the preview draws them over the map.
// With HALVARN_SCREENSHOT_DIR set the window is saved there as a picture.
TEST(MapOptionsManager, PreviewDrawsTheOverlaysOfAMapOfEurope) {
    App();
    Script script;
    {
        Opened d;
        Type(d->latitudeEdit_, "52");
        Type(d->longitudeEdit_, "-12");  // 12 degrees east
        Type(d->widthEdit_, "1100");
        Type(d->heightEdit_, "900");
        Type(d->resolutionEdit_, "4");
        // Replaces the temporary folder set by Opened, which holds no overlay files, before the
        // map option and its overlay file are saved.
        d.dialog->SetOverlayFolder(COverlays::GetDefaultOverlayFolder());
        d->nameList_->lineEdit()->selectAll();
        QTest::keyClicks(d->nameList_->lineEdit(), "Europe (Mercator)");
        QTest::mouseClick(d->saveButton_, Qt::LeftButton);
        ASSERT_TRUE(d->IsSaved());
    }
    Opened d("Europe (Mercator)");
    d.dialog->resize(1200, 760);
    QApplication::processEvents();
    // Scales the map to the resized preview, so that the picture taken next covers all of it.
    d->preview_->FitToWindow();
    ASSERT_NE(d->preview_->GetOverlay(), nullptr);
    const QImage picture = d->preview_->grab().toImage();
    int coloured = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            // A pixel is grey when its three channels are equal: (200, 200, 200) is not counted,
            // (0, 0, 255) is.
            const QColor c = picture.pixelColor(x, y);
            if (c.red() != c.green() || c.green() != c.blue()) ++coloured;
        }
    EXPECT_GT(coloured, 500);  // coasts, borders and the grid are coloured; map and frame are grey
    if (const char* dir = std::getenv("HALVARN_SCREENSHOT_DIR"))
        d.dialog->grab().save(QString::fromStdString(std::string(dir) + "/map_options_manager_europe.png"));
    EXPECT_TRUE(script.shown.empty());
}

}  // namespace
}  // namespace halvarn
