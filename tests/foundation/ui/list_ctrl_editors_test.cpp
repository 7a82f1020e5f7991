/*
 * Checks the editors that sit in the cells of a table: a colour picker and two kinds of drop-down.
 * Using an editor should select its row and send the table an event that names the editor, row and
 * column. A filter on the table collects these events as notices, which the tests count and
 * compare. Editors with row -1 cover the unattached case, where the colour picker still reports
 * but the drop-downs stay silent.
 */
#include "foundation/ui/list_ctrl_editors.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QTableWidget>
#include <QTest>
#include <vector>

#include "ui_test_app.h"

namespace halvarn {
namespace {

// The defaulted comparison lets a test check a whole notice at once.
struct Notice {
    QWidget* editor;
    int row, column;
    uint32_t changed;
    bool operator==(const Notice&) const = default;
};

// The list's owner: hears every editor's change in one place.
class ListOwner : public QObject {
public:
    std::vector<Notice> notices;
    bool eventFilter(QObject*, QEvent* event) override {
        // Other events must pass on to the table, or it would neither paint nor react to clicks.
        if (event->type() != CListItemChangedEvent::Type()) return false;
        auto* e = static_cast<CListItemChangedEvent*>(event);
        notices.push_back({e->editor(), e->row(), e->column(), e->changed()});
        return true;
    }
};

// Members are destroyed in reverse order, so the owner goes before the table. Qt then drops it
// from the table's event filters by itself.
struct ListFixture : testing::Test {
    void SetUp() override {
        // The palette is shared, so it is reset for each test: the colour expected from cell 2
        // depends on it.
        SharedColourPalette().SetDefaults();
        list.setRowCount(6);
        list.setColumnCount(4);
        list.setSelectionBehavior(QAbstractItemView::SelectRows);
        list.installEventFilter(&owner);
        list.resize(500, 300);
        list.show();
    }
    QApplication* app = test::UiApp();  // before any widget
    QTableWidget list;
    ListOwner owner;
};

// A colour editor whose palette answers with cell 2.
class ScriptedColourEditor : public CListCtrlColourPicker {
public:
    using CListCtrlColourPicker::CListCtrlColourPicker;
    // Answers in place of a user, so a click on the editor runs to its end without waiting for
    // input.
    int RunPalette() override {
        GetPalette()->ChooseCell(2);
        return GetPalette()->result();
    }
};

using ListEditors = ListFixture;

TEST_F(ListEditors, ColourEditorReportsRowAndColumn) {
    auto* editor = new ScriptedColourEditor(-1, 1);
    list.setCellWidget(2, 1, editor);
    EXPECT_EQ(ListControlOf(editor), &list);
    // The editor was made with row -1 and is attached only here. Being placed in cell 2,1 does not
    // set its row.
    editor->SetRow(2);

    QTest::mouseClick(editor, Qt::LeftButton);
    EXPECT_TRUE(IsListRowSelected(&list, 2));  // the press selected the row
    ASSERT_EQ(owner.notices.size(), 1u);
    EXPECT_EQ(owner.notices[0], (Notice{editor, 2, 1, CListItemChangedEvent::kChangedText}));
    EXPECT_EQ(editor->GetColour(), MakeColourRef(0, 128, 0));
    editor->click();  // the same colour again still reports
    EXPECT_EQ(owner.notices.size(), 2u);

    // Not attached to a row: selects nothing but still reports, with row -1.
    list.clearSelection();
    auto* loose = new ScriptedColourEditor(-1, 3);
    list.setCellWidget(4, 3, loose);
    QTest::mouseClick(loose, Qt::LeftButton);
    EXPECT_TRUE(list.selectionModel()->selectedRows().isEmpty());
    ASSERT_EQ(owner.notices.size(), 3u);
    // The row is the editor's own -1 and not 4, the row of the cell it sits in.
    EXPECT_EQ(owner.notices[2], (Notice{loose, -1, 3, 1}));
}

TEST_F(ListEditors, ColourEditorCellFollowsTheRowSelection) {
    auto* editor = new ScriptedColourEditor(1, 2);
    list.setCellWidget(1, 2, editor);
    editor->resize(80, 26);
    const QColor base = list.palette().color(QPalette::Base);
    const QColor highlight = list.palette().color(QPalette::Highlight);
    // The corners show the cell's background around the picker's frame.
    EXPECT_EQ(editor->grab().toImage().pixelColor(0, 0), base);
    // Nothing is called on the editor here, so its new background can only come from the table's
    // selection.
    SelectListRow(&list, 1);
    EXPECT_EQ(editor->grab().toImage().pixelColor(0, 0), highlight);
}

// Runs the same checks for both drop-down classes. A failed ASSERT leaves only this function,
// which must return void for that.
template <class Combo>
void CheckDropDown(QTableWidget& list, ListOwner& owner) {
    auto* combo = new Combo(3, 2);
    combo->addItems({"Line", "Dots", "Dashes"});
    list.setCellWidget(3, 2, combo);
    // The row is selected before the list of choices opens.
    bool selectedWhenShown = false;
    // The selection is read at the moment the list of choices gets its Show event. Checking after
    // showPopup returned would also accept a row selected too late.
    struct ShowProbe : QObject {
        std::function<void()> onShow;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Show) onShow();
            // The event is only watched and goes on to the view.
            return false;
        }
    } probe;
    probe.onShow = [&] { selectedWhenShown = IsListRowSelected(&list, 3); };
    combo->view()->installEventFilter(&probe);
    combo->showPopup();
    EXPECT_TRUE(selectedWhenShown);
    combo->hidePopup();

    QTest::keyClick(combo, Qt::Key_Down);  // the user picks the next entry
    // Down moves the index from 0 to 1. A count of exactly one also shows that filling the combo
    // and opening and closing its list reported nothing.
    ASSERT_EQ(owner.notices.size(), 1u);
    EXPECT_EQ(owner.notices[0], (Notice{combo, 3, 2, 1}));
    // The index really changes here, from 1 back to 0, so the silence is not for want of a change.
    combo->setCurrentIndex(0);  // set by the program: no notice
    EXPECT_EQ(owner.notices.size(), 1u);

    // Not attached: neither selects nor reports.
    list.clearSelection();
    auto* loose = new Combo(-1, 0);
    loose->addItems({"a", "b"});
    list.setCellWidget(5, 0, loose);
    loose->showPopup();
    loose->hidePopup();
    // This changes the index too, so the missing notice is due to row -1.
    QTest::keyClick(loose, Qt::Key_Down);
    EXPECT_TRUE(list.selectionModel()->selectedRows().isEmpty());
    EXPECT_EQ(owner.notices.size(), 1u);
    // The combo lives on in the table, while the probe and the flag it writes end with this
    // function.
    combo->view()->removeEventFilter(&probe);
}

TEST_F(ListEditors, DropDownSelectsItsRowAndReportsChanges) { CheckDropDown<CListCtrlComboBox>(list, owner); }

TEST_F(ListEditors, ExtendedDropDownSelectsItsRowAndReportsChanges) {
    CheckDropDown<CListCtrlComboBoxEx>(list, owner);
}

}  // namespace
}  // namespace halvarn
