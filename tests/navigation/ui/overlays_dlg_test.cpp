// The overlay settings dialog under the offscreen platform: rows, commands, resets, OK and
// Cancel; questions answered through the message-box handler.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <climits>
#include <functional>
#include <filesystem>
#include <fstream>

#include "foundation/ui/colour_picker.h"
#include "foundation/ui/placement_values.h"
#include "foundation/ui/message_box.h"
#include "navigation/ui/overlays_dlg.h"
#include "platform/registry.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

// Same pattern as in any Qt test program: one QApplication made on first use, with static
// arguments because Qt keeps referring to them, and left undeleted at exit.
QApplication* App() {
    static int argc = 1;
    static char name[] = "overlays_dlg_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// Answers every question with answer and counts them.
struct Answering {
    explicit Answering(int answer) {
        // The answer is copied into the handler, but the list of questions is reached through
        // this, so the object must outlive any dialog that may still ask.
        SetMessageBoxHandler([this, answer](QWidget*, const std::string& text, MessageIcon, MessageButtons) {
            questions.push_back(text);
            return answer;
        });
    }
    // Clears the handler and does not restore an earlier one, so two of these must not overlap:
    // the tests close the first scope before they open the next.
    ~Answering() { SetMessageBoxHandler(nullptr); }
    std::vector<std::string> questions;
};

// Gives each test a fresh folder with four overlay files and a record with four rows of the same
// names, in the order A, B, C, D.
class OverlaysDlg : public testing::Test {
protected:
    void SetUp() override {
        App();
        // The empty files are enough, as their names are what counts: a row whose name has no file
        // loses it in the dialog.
        for (const char* n : {"A", "B", "C", "D"}) std::ofstream(dir.path() / (std::string(n) + ".qol"));
        record.folder = dir.path().string();
        for (const char* n : {"A", "B", "C", "D"}) record.AddOverlay(true, n, 0x0000FF, 0, 0);
    }
    // Reads the rows of the list and not the record, so it shows changes that OK has not stored
    // yet.
    std::vector<std::string> Names(COverlaysDlg& dlg) {
        std::vector<std::string> names;
        for (int r = 0; r < dlg.List()->rowCount(); ++r) names.push_back(dlg.List()->GetRow(r).name);
        return names;
    }
    test::TempDir dir;
    COverlays record;
};

TEST_F(OverlaysDlg, DeletingAskAndSelectTheNextRow) {
    COverlaysDlg dlg;
    dlg.SetOverlays(&record);
    dlg.List()->SelectRow(1);
    {
        Answering no(kIdNo);
        dlg.deleteButton_->click();
        EXPECT_EQ(no.questions, std::vector<std::string>{"Are you sure you want to delete the selected overlay?"});
        EXPECT_EQ(dlg.List()->rowCount(), 4);
    }
    Answering yes(kIdYes);
    dlg.deleteButton_->click();
    EXPECT_EQ(Names(dlg), (std::vector<std::string>{"A", "C", "D"}));
    // The selection stays at the position of the deleted row. The number column is counted from 1
    // and renumbered, so row 1 shows 2.
    EXPECT_EQ(dlg.List()->GetSelectedRow(), 1);  // the row now holding C
    EXPECT_EQ(dlg.List()->item(1, COverlaysListCtrl::kNumber)->text(), "2");
    // The last row, D. With nothing below it to move up, the selection goes to the row above.
    dlg.List()->SelectRow(2);
    dlg.deleteButton_->click();
    EXPECT_EQ(dlg.List()->GetSelectedRow(), 1);  // the new last row
    dlg.List()->SelectRow(0);
    dlg.deleteButton_->click();
    // No new selection is needed in between: after A is gone, C has moved into row 0 and is
    // selected.
    dlg.deleteButton_->click();
    EXPECT_EQ(dlg.List()->rowCount(), 0);
    EXPECT_EQ(dlg.List()->GetSelectedRow(), -1);
    EXPECT_FALSE(dlg.deleteButton_->isEnabled());
}

TEST_F(OverlaysDlg, AddingAndMovingRows) {
    COverlaysDlg dlg;
    dlg.SetOverlays(&record);
    dlg.addButton_->click();  // nothing selected: at the top
    EXPECT_EQ(Names(dlg), (std::vector<std::string>{"", "A", "B", "C", "D"}));
    EXPECT_EQ(dlg.List()->GetSelectedRow(), 0);
    // A new row starts enabled, without a name and with the colour 0x0000FF.
    const COverlay fresh = dlg.List()->GetRow(0);
    EXPECT_TRUE(fresh.enabled);
    EXPECT_EQ(fresh.colour, 0x0000FFu);
    EXPECT_FALSE(dlg.upButton_->isEnabled());
    dlg.toBottomButton_->click();
    EXPECT_EQ(Names(dlg), (std::vector<std::string>{"A", "B", "C", "D", ""}));
    EXPECT_EQ(dlg.List()->GetSelectedRow(), 4);
    EXPECT_FALSE(dlg.downButton_->isEnabled());
    // Row 2 holds C. The selection travels with the moved row, so the next two buttons act on C
    // again without selecting it anew.
    dlg.List()->SelectRow(2);
    dlg.upButton_->click();
    EXPECT_EQ(Names(dlg), (std::vector<std::string>{"A", "C", "B", "D", ""}));
    dlg.toTopButton_->click();
    EXPECT_EQ(Names(dlg), (std::vector<std::string>{"C", "A", "B", "D", ""}));
    dlg.downButton_->click();
    EXPECT_EQ(Names(dlg), (std::vector<std::string>{"A", "C", "B", "D", ""}));
    dlg.OnAddOverlay(true);  // the menu's "Below"
    // C was in row 1 after the last move, so the row added below it is row 2 and becomes the
    // selected one.
    EXPECT_EQ(dlg.List()->GetSelectedRow(), 2);
}

// A cell edited in one row while another is selected: the next button or key acts on the
// row edited, also after rows above it were added or removed.
TEST_F(OverlaysDlg, EditingACellSelectsItsRowForTheNextCommand) {
    // A fifth row, so that C and the row selected below it both have a neighbour underneath.
    for (const char* n : {"E"}) std::ofstream(dir.path() / (std::string(n) + ".qol"));
    record.AddOverlay(true, "E", 0x0000FF, 0, 0);
    using Edit = std::function<void(COverlaysListCtrl*, int row)>;
    // Opens and closes the list of choices as the mouse would, then changes the style with a key.
    const Edit pickStyle = [](COverlaysListCtrl* list, int row) {
        auto* combo = static_cast<QComboBox*>(list->cellWidget(row, COverlaysListCtrl::kStyle));
        combo->showPopup();
        combo->hidePopup();
        QTest::keyClick(combo, Qt::Key_Down);
    };
    const Edit keyWidth = [](COverlaysListCtrl* list, int row) {
        // By keyboard, without opening the list of choices.
        QTest::keyClick(list->cellWidget(row, COverlaysListCtrl::kWidth), Qt::Key_Down);
    };
    const Edit pressColour = [](COverlaysListCtrl* list, int row) {
        // The press alone (its release opens the palette).
        QTest::mousePress(list->cellWidget(row, COverlaysListCtrl::kColour), Qt::LeftButton);
    };
    using Key = std::function<void(COverlaysDlg&, int row)>;
    const Key deleteKey = [](COverlaysDlg& dlg, int row) {
        // Pressed while the edited cell's editor has the focus.
        QWidget* editor = dlg.List()->cellWidget(row, COverlaysListCtrl::kStyle);
        // The key goes to the cell's editor and not to the list, so the test shows that Delete
        // still reaches the dialog from there.
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_Delete);
    };
    const Key up = [](COverlaysDlg& dlg, int) { dlg.upButton_->click(); };
    const Key down = [](COverlaysDlg& dlg, int) { dlg.downButton_->click(); };
    struct Case {
        const char* what;
        const Edit* edit;
        bool deleteAboveFirst;
        const Key* key;
        std::vector<std::string> names;
    };
    // The rows expected at the end. C is the one edited: starting from A, B, C, D, E, Up gives A,
    // C, B, D, E. Once A is deleted, C is in row 1 and Up gives C, B, D, E.
    const std::vector<Case> cases = {
        {"style list, Delete", &pickStyle, false, &deleteKey, {"A", "B", "D", "E"}},
        {"width by keyboard, Up", &keyWidth, false, &up, {"A", "C", "B", "D", "E"}},
        {"colour, Down", &pressColour, false, &down, {"A", "B", "D", "C", "E"}},
        {"width by keyboard, Delete", &keyWidth, false, &deleteKey, {"A", "B", "D", "E"}},
        // Row 0 deleted first: the editors of the old row 2 now sit in row 1 and say so.
        {"after a row above went, colour, Up", &pressColour, true, &up, {"C", "B", "D", "E"}},
        {"after a row above went, style list, Delete", &pickStyle, true, &deleteKey, {"B", "D", "E"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        COverlaysDlg dlg;
        dlg.SetOverlays(&record);
        dlg.show();
        // setFocus takes effect just in an active window, so the dialog is shown and activated and
        // its events are handled before a key is sent.
        dlg.activateWindow();
        QApplication::processEvents();
        Answering yes(kIdYes);
        if (c.deleteAboveFirst) {
            dlg.List()->SelectRow(0);
            dlg.deleteButton_->click();
        }
        const int row = c.deleteAboveFirst ? 1 : 2;  // the row showing C
        // Selects D, the row below the one to be edited. A command that still used the old
        // selection would act on D and give other names.
        dlg.List()->SelectRow(row + 1);
        (*c.edit)(dlg.List(), row);
        EXPECT_EQ(dlg.List()->GetSelectedRow(), row);
        // The edited row replaces the old selection and does not merely join it.
        EXPECT_EQ(dlg.List()->selectionModel()->selectedRows().size(), 1);
        (*c.key)(dlg, row);
        EXPECT_EQ(Names(dlg), c.names);
    }
}

TEST_F(OverlaysDlg, OkStoresTheRowsAsShownAndCancelKeepsTheRecord) {
    record.gridFrequency = 3.0;  // not offered: shows no selection, kept on OK
    record.minorFrequency = 0.5;
    record.overlays[2].name = "Missing";
    {
        COverlaysDlg dlg;
        dlg.SetOverlays(&record);
        // 3.0 is not among the choices, so the list shows no selection.
        EXPECT_EQ(dlg.majorSpacing_->currentIndex(), -1);
        EXPECT_EQ(dlg.minorSpacing_->currentText().toStdString(), "0.5\xC2\xB0");
        dlg.List()->item(0, COverlaysListCtrl::kCheck)->setCheckState(Qt::Unchecked);
        static_cast<QComboBox*>(dlg.List()->cellWidget(1, COverlaysListCtrl::kStyle))->setCurrentIndex(2);
        static_cast<CColourPicker*>(dlg.List()->cellWidget(3, COverlaysListCtrl::kColour))->SetColour(0x00FF00);
        dlg.minorSpacing_->setCurrentIndex(dlg.minorSpacing_->count() - 1);
        Answering yes(kIdYes);
        // Replaces the four rows with five. Together with the edits above, this gives Cancel
        // something to discard.
        dlg.resetFactoryButton_->click();  // then Cancel: the record is untouched
        EXPECT_EQ(dlg.List()->rowCount(), 5);
        dlg.reject();
    }
    EXPECT_EQ(record.overlays.size(), 4u);
    EXPECT_DOUBLE_EQ(record.minorFrequency, 0.5);
    COverlaysDlg dlg;
    // The same edits once more in a new dialog, this time ended with OK, so the two ends can be
    // compared.
    dlg.SetOverlays(&record);
    dlg.List()->item(0, COverlaysListCtrl::kCheck)->setCheckState(Qt::Unchecked);
    static_cast<QComboBox*>(dlg.List()->cellWidget(1, COverlaysListCtrl::kStyle))->setCurrentIndex(2);
    static_cast<CColourPicker*>(dlg.List()->cellWidget(3, COverlaysListCtrl::kColour))->SetColour(0x00FF00);
    dlg.minorSpacing_->setCurrentIndex(dlg.minorSpacing_->count() - 1);
    dlg.accept();
    // With no selection in the list, OK leaves the stored 3.0 alone, whereas the minor spacing
    // takes the last choice, 10.0.
    EXPECT_DOUBLE_EQ(record.gridFrequency, 3.0);
    EXPECT_DOUBLE_EQ(record.minorFrequency, 10.0);
    ASSERT_EQ(record.overlays.size(), 4u);
    EXPECT_FALSE(record.overlays[0].enabled);
    EXPECT_EQ(record.overlays[1].style, 2);
    EXPECT_EQ(record.overlays[2].name, "");  // no such file: no name
    EXPECT_EQ(record.overlays[3].colour, 0x00FF00u);
}

TEST_F(OverlaysDlg, ResetToDefaultsAndControlStates) {
    COverlays mine;
    mine.AddOverlay(true, "b", 1, 0, 0);  // matched ignoring case
    COverlaysDlg dlg;
    // The second record holds the defaults that the reset button uses in place of the four rows.
    dlg.SetOverlays(&record, &mine);
    dlg.ShowResetToDefaults(true);
    Answering yes(kIdYes);
    dlg.resetButton_->click();
    ASSERT_EQ(dlg.List()->rowCount(), 1);
    // The row takes the spelling of the file, "B", and not the "b" of the defaults.
    EXPECT_EQ(dlg.List()->GetRow(0).name, "B");
    EXPECT_EQ(yes.questions.back(), "Are you sure you want to replace the current overlay settings with the defaults?");
    dlg.createCheck_->click();  // off
    EXPECT_FALSE(dlg.majorCheck_->isEnabled());
    EXPECT_FALSE(dlg.List()->isEnabled());
    EXPECT_FALSE(dlg.addButton_->isEnabled());
    dlg.createCheck_->click();
    dlg.majorCheck_->setChecked(true);
    dlg.minorCheck_->click();
    // Compared with the box and not with a fixed value, because the click switches whatever state
    // the box had.
    EXPECT_EQ(dlg.minorSpacing_->isEnabled(), dlg.minorCheck_->isChecked());
    EXPECT_EQ(COverlaysDlg::MinorSpacingText(2.5), "2.5\xC2\xB0");
    // A second decimal appears where the value needs it: 0.25 keeps both digits, while 2.5 and
    // 10.0 are shown with one.
    EXPECT_EQ(COverlaysDlg::MinorSpacingText(0.25), "0.25\xC2\xB0");
    EXPECT_EQ(COverlaysDlg::MinorSpacingText(10.0), "10.0\xC2\xB0");
    EXPECT_EQ(COverlaysDlg::MajorSpacingText(10.0), "10.0\xC2\xB0");
    // A dialog that was given no record has nothing to read, so its controls stay disabled.
    COverlaysDlg none;
    EXPECT_FALSE(none.ReadValues());
    EXPECT_FALSE(none.createCheck_->isEnabled());
}

TEST_F(OverlaysDlg, PlacementIsKeptPerCaptionAndCustomColoursAreShared) {
    const std::string key = "Software\\Morvane\\Halvarn\\Overlay dialogs";
    int width = 0;
    {
        COverlaysDlg dlg;
        dlg.SetStickyKey(RegCurrentUser(), key);
        dlg.SetCaption("Map overlays");
        dlg.SetOverlays(&record);
        dlg.show();
        EXPECT_EQ(dlg.windowTitle().toStdString(), "Map overlays");
        // The caption is appended to the key, so each caption keeps a placement of its own.
        EXPECT_EQ(dlg.GetStickyKey(), key + "\\Map overlays");
        dlg.move(60, 40);
        dlg.resize(dlg.width() + 100, dlg.height() + 50);
        // Read back after resizing, so the stored width is compared with what the window really
        // got.
        width = dlg.width();
        SharedColourPalette().colours[5] = 0x00ABCDEF;  // as the colour dialog would add it
        dlg.accept();
    }
    const auto values = test::StoredValues(key + "\\Map overlays");
    EXPECT_EQ(values.at("Left"), 60);
    EXPECT_EQ(values.at("Right") - values.at("Left"), width);  // resizable: the size is kept
    // The placement goes under the caption's key and leaves no values in the key above it.
    EXPECT_TRUE(test::StoredValues(key).empty());

    // Wipes the palette in memory, so the colour found below must have been loaded from the stored
    // settings. The second dialog has another caption, which shows that the colours are shared
    // between them.
    SharedColourPalette().SetDefaults();
    COverlaysDlg again;  // without a caption the window text names the placement
    again.SetStickyKey(RegCurrentUser(), key);
    again.SetOverlays(&record);
    again.show();
    EXPECT_EQ(again.GetStickyKey(), key + "\\Overlay settings");
    EXPECT_EQ(SharedColourPalette().colours[5], 0x00ABCDEFu);  // loaded as the dialog opened
    again.reject();
}

TEST_F(OverlaysDlg, NamesComeFromFilesNotFolders) {
    test::TempDir other;
    std::ofstream(other.path() / "Only.qol");
    // A folder with the right ending must not be offered as an overlay. The names in the list come
    // without ".qol".
    std::filesystem::create_directory(other.path() / "Folder.qol");
    COverlaysListCtrl list;
    ASSERT_TRUE(list.FillOverlayNames(other.path().string()));
    EXPECT_EQ(list.GetOverlayNames(), std::vector<std::string>{"Only"});
}

}  // namespace
}  // namespace halvarn
