/*
 * Drives real widgets through Create, show, move, resize, hide and close, and checks that their
 * place and size go to the registry and come back. A dialog test may seed a key with Store; it
 * then sets the key and options on the dialog before Create or show, because the stored placement
 * is applied there. Results are read from the widget's geometry and from StoredValues. The
 * placement tests call CStickyPlacement directly on a plain window to check the clamping to the
 * screen and the deletion of keys. The last tests cover settings and status dialogs: when their
 * data is exchanged, when an owner is told, and when a text is replaced.
 */
#include "foundation/ui/sticky_dlg.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>
#include <map>

#include "placement_values.h"
#include "platform/registry.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

const std::string kKey = "Software\\Morvane\\Halvarn\\Sticky\\Demo";

using test::Store;
using test::StoredValues;

// Records each size change the dialog reports, so a test can check both how often OnResize came
// and by how much. The deltas start from the designed 200 x 120.
class ResizeCounter : public CStickyDlg {
public:
    ResizeCounter() {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel("Placement", this));
        // No minimum is asked for here, so the 200 x 120 minimum that the restore test finds after
        // Create was set by the dialog itself.
        setMinimumSize(0, 0);
        resize(200, 120);
    }
    void OnResize(int dx, int dy) override { calls.push_back({dx, dy}); }
    std::vector<std::pair<int, int>> calls;
};

TEST(StickyDlg, RestoredLargerSizeIsReportedOnceAndNothingIsSaved) {
    test::UiApp();
    // Right and Bottom are edges, not sizes: 300 - 40 gives a width of 260 and 180 - 30 a height
    // of 150. Against the designed 200 x 120 that is a growth of 60 and 30.
    Store(kKey, {{"Left", 40}, {"Top", 30}, {"Right", 40 + 260}, {"Bottom", 30 + 150}});
    ResizeCounter dlg;
    dlg.SetStickyKey(RegCurrentUser(), kKey);
    dlg.SetRememberPosition(true);
    dlg.SetResizable(true);
    // Create alone must restore the placement, so that the contents are laid out for the final
    // size before the dialog is seen.
    dlg.Create();  // made, not yet shown
    ASSERT_EQ(dlg.calls.size(), 1u);
    EXPECT_EQ(dlg.calls[0], std::make_pair(60, 30));
    EXPECT_EQ(dlg.size(), QSize(260, 150));
    EXPECT_EQ(dlg.pos(), QPoint(40, 30));
    EXPECT_EQ(dlg.minimumSize(), QSize(200, 120));  // the designed size is the smallest
    // Restoring wrote nothing back.
    EXPECT_EQ(StoredValues(kKey), (std::map<std::string, int>{{"Left", 40}, {"Top", 30}, {"Right", 300}, {"Bottom", 180}}));
    // Showing must not report the restored size a second time. The next delta counts from the last
    // reported size, not from the designed one: 300 x 170 after 260 x 150 gives 40 and 20.
    dlg.show();
    EXPECT_EQ(dlg.calls.size(), 1u);
    dlg.resize(300, 170);
    ASSERT_EQ(dlg.calls.size(), 2u);
    EXPECT_EQ(dlg.calls[1], std::make_pair(40, 20));
    // A resize is stored at once, while the dialog is still open.
    EXPECT_EQ(StoredValues(kKey).at("Right") - StoredValues(kKey).at("Left"), 300);
}

TEST(StickyDlg, HidingSavesThePlacementUnderItsValueNames) {
    test::UiApp();
    {
        ResizeCounter dlg;
        dlg.SetStickyKey(RegCurrentUser(), kKey);
        dlg.SetRememberPosition(true);
        dlg.show();
        dlg.move(70, 50);
        dlg.hide();
        const auto values = StoredValues(kKey);
        EXPECT_EQ(values, (std::map<std::string, int>{{"Left", 70}, {"Top", 50}}));  // not resizable: no size
    }
    {
        // With the size and the show command remembered too, all five values are written. Right is
        // 20 + 230 = 250 and Bottom is 25 + 140 = 165, so the edges combine the outer position
        // with the client size.
        ResizeCounter dlg;
        dlg.SetStickyKey(RegCurrentUser(), kKey);
        dlg.SetRememberPosition(true);
        dlg.SetResizable(true);
        dlg.SetRememberShowCommand(true);
        dlg.show();
        dlg.move(20, 25);  // the outer position
        dlg.resize(230, 140);  // the client size
        dlg.close();
        EXPECT_EQ(StoredValues(kKey), (std::map<std::string, int>{
                                          {"Left", 20}, {"Top", 25}, {"Right", 250}, {"Bottom", 165}, {"Show command", 1}}));
    }
    // A new dialog under the same key gets the placement from show alone, without a call to
    // Create.
    ResizeCounter again;
    again.SetStickyKey(RegCurrentUser(), kKey);
    again.SetRememberPosition(true);
    again.SetResizable(true);
    again.show();
    EXPECT_EQ(again.pos(), QPoint(20, 25));
    EXPECT_EQ(again.size(), QSize(230, 140));
}

TEST(StickyDlg, WindowThatDoesNotRememberDropsAStalePlacement) {
    test::UiApp();
    Store(kKey, {{"Left", 10}, {"Top", 10}, {"Right", 90}, {"Bottom", 90}, {"Show command", 3}});
    // SetRememberPosition is left out on purpose: Create then clears all five values, and the
    // later move and hide must not write them again.
    ResizeCounter dlg;
    dlg.SetStickyKey(RegCurrentUser(), kKey);
    dlg.Create();
    EXPECT_TRUE(StoredValues(kKey).empty());
    dlg.show();
    dlg.move(100, 100);
    dlg.hide();
    EXPECT_TRUE(StoredValues(kKey).empty());
}

TEST(StickyDlg, PageInsideAnotherWindowReportsSizeChanges) {
    test::UiApp();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* page = new ResizeCounter;
    // Qt::Widget takes away the dialog's window type, so the page lies inside the other window as
    // a plain child that the layout sizes.
    page->setWindowFlags(Qt::Widget);
    layout->addWidget(page);
    page->SetStickyKey(RegCurrentUser(), kKey);
    page->SetResizable(true);
    window.resize(300, 200);
    window.show();
    const QSize before = page->size();
    // Showing the window may already have sized the page; those reports are dropped so that only
    // the next resize counts. The expected delta is taken from the page, as the layout decides how
    // much of the growth it gets.
    page->calls.clear();
    window.resize(360, 230);
    ASSERT_EQ(page->calls.size(), 1u);
    EXPECT_EQ(page->calls[0], std::make_pair(page->width() - before.width(), page->height() - before.height()));
    EXPECT_GT(page->calls[0].first, 0);
    EXPECT_TRUE(window.isVisible());
}

TEST(StickyPlacement, ApplyKeepsTheWindowOnTheVirtualScreen) {
    test::UiApp();
    const QRect screen = QGuiApplication::primaryScreen()->virtualGeometry();
    QWidget window;
    window.resize(200, 100);
    CStickyPlacement placement(&window);
    struct Case {
        PlacementRect rect;
        QPoint expected;
    };
    // Computed from left plus width because QRect::right() and bottom() give the last pixel
    // inside, one less than the edge needed here.
    const int right = screen.left() + screen.width(), bottom = screen.top() + screen.height();
    // The window is moved by as much as it sticks out. In the third case a 200 x 100 window would
    // pass the right edge by 150 and the bottom by 80, so it ends with its far corner exactly on
    // the screen's.
    const Case cases[] = {
        {{30, 40, 230, 140}, {30, 40}},                                                  // inside
        {{right + 500, 40, right + 700, 140}, {right - 200, 40}},                        // beyond the right edge
        {{right - 50, bottom - 20, right + 150, bottom + 80}, {right - 200, bottom - 100}},  // partly off
        {{-900, -700, -700, -600}, {screen.left(), screen.top()}},                       // a monitor that went away
        {{-150, 10, 50, 110}, {screen.left(), 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.left << "," << c.rect.top);
        EXPECT_TRUE(placement.Apply(c.rect, kShowNormal));
        EXPECT_EQ(window.pos(), c.expected);
        EXPECT_EQ(window.size(), QSize(200, 100));  // not resizable: size kept
    }
    // A missing edge makes Apply refuse the whole rectangle instead of placing the window by the
    // other three.
    EXPECT_FALSE(placement.Apply({CStickyPlacement::kMissing, 0, 10, 10}, kShowNormal));
    EXPECT_FALSE(placement.Load());  // no key
}

// A resizable window's stored size larger than the screen shrinks to it, down to the
// window's smallest size at the most; its corner stays on the screen.
TEST(StickyPlacement, AStoredSizeLargerThanTheScreenShrinksToIt) {
    test::UiApp();
    const QRect screen = QGuiApplication::primaryScreen()->virtualGeometry();
    QWidget window;
    window.resize(200, 100);
    CStickyPlacement placement(&window);
    placement.SetResizable(true);
    // Set after SetResizable, so that 150 x 80 is the limit in force when Apply runs.
    window.setMinimumSize(150, 80);
    const int left = screen.left() + 10, top = screen.top() + 20;
    // The width of 300 fits and stays. The height is 185 more than the screen's and is cut to it,
    // and a window that tall only fits from the very top, so the 20 pixels of offset go too.
    ASSERT_TRUE(placement.Apply({left, top, left + 300, top + screen.height() + 185}, kShowNormal));
    EXPECT_EQ(window.size(), QSize(300, screen.height()));
    EXPECT_EQ(window.pos(), QPoint(left, screen.top()));
    // Its smallest size is larger than the screen: kept, with its corner on the screen.
    window.setMinimumSize(150, screen.height() + 50);
    // The smallest size wins over the shrinking: the window stays 50 pixels taller than the
    // screen, and the excess hangs off the bottom because the top edge is held on the screen.
    ASSERT_TRUE(placement.Apply({left, top, left + 300, top + screen.height() + 185}, kShowNormal));
    EXPECT_EQ(window.height(), screen.height() + 50);
    EXPECT_EQ(window.pos().y(), screen.top());
}

TEST(StickyPlacement, DeleteTreeRemovesOneLevelBelow) {
    test::UiApp();
    const std::string main = "Software\\Morvane\\Halvarn\\Sticky";
    // Three levels of keys: the main one and its direct child lose their placement, while the
    // grandchild keeps its two values.
    Store(main, {{"Left", 1}, {"Top", 2}, {"Right", 3}, {"Bottom", 4}, {"Show command", 3}});
    Store(main + "\\Alarms", {{"Left", 5}, {"Top", 6}});
    Store(main + "\\Alarms\\Deeper", {{"Left", 7}, {"Top", 8}});
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKey(RegCurrentUser(), main, &h), kRegSuccess);
    // A value that is no part of a placement. It must survive, which also shows that DeleteTree
    // removes values by name and leaves the key itself in place.
    RegSetString(h, "Other value", "kept");
    RegCloseKey(h);

    CStickyPlacement placement;
    placement.SetKey(RegCurrentUser(), main);
    EXPECT_TRUE(placement.DeleteTree());
    EXPECT_TRUE(StoredValues(main).empty());
    EXPECT_TRUE(StoredValues(main + "\\Alarms").empty());
    EXPECT_EQ(StoredValues(main + "\\Alarms\\Deeper").size(), 2u);
    // Working through the child keys must leave the object on its own key, or later loads and
    // saves would go to a child.
    EXPECT_EQ(placement.GetKey(), main);
    ASSERT_EQ(RegOpenKey(RegCurrentUser(), main, &h), kRegSuccess);
    std::string other;
    EXPECT_EQ(RegGetString(h, "Other value", &other), kRegSuccess);
    RegCloseKey(h);
    // Without Shift held nothing is discarded.
    Store(main, {{"Left", 1}, {"Top", 2}});
    EXPECT_FALSE(CStickyPlacement::DiscardIfShiftHeld(RegCurrentUser(), main));
    EXPECT_EQ(StoredValues(main).size(), 2u);
}

TEST(ModalSettingsDlg, ShowsValuesOnOpenAndReadsThemOnOK) {
    test::UiApp();
    struct Dlg : CModalSettingsDlg {
        int shown = 0, read = 0;
        // Called with false to fill the controls and with true to read them back, so the two
        // counters tell the directions apart.
        void DoDataExchange(bool saving) override { ++(saving ? read : shown); }
    } dlg;
    dlg.show();
    // Filling more than once is allowed, but reading is held to exact counts: none after reject,
    // one after accept.
    EXPECT_GE(dlg.shown, 1);
    EXPECT_EQ(dlg.read, 0);
    dlg.reject();
    EXPECT_EQ(dlg.read, 0);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    dlg.show();
    dlg.accept();
    EXPECT_EQ(dlg.read, 1);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_FALSE(dlg.isVisible());
}

TEST(StatusDlg, OwnerHearsOfShowingAndHiding) {
    test::UiApp();
    QObject owner;
    CStatusDlg status;
    status.setWindowTitle("Alarms");
    status.SetStickyKey(RegCurrentUser(), "Software\\Morvane\\Halvarn\\Sticky");
    std::vector<bool> heard;
    QObject::connect(&status, &CStatusDlg::statusShown, &owner, [&](CStatusDlg* w, bool shown) {
        EXPECT_EQ(w, &status);
        heard.push_back(shown);
    });
    status.show();  // no notify window yet: nothing
    // Events are processed after this, so a notice wrongly posted before an owner was set would
    // arrive now and not be mistaken for a later one.
    status.hide();
    QCoreApplication::processEvents();
    EXPECT_TRUE(heard.empty());
    // The window title is appended to the key given, which keeps the placements of differently
    // titled status windows apart.
    EXPECT_EQ(status.GetStickyKey(), "Software\\Morvane\\Halvarn\\Sticky\\Alarms");

    status.SetNotifyWindow(&owner);
    status.show();
    EXPECT_TRUE(heard.empty());  // posted
    QCoreApplication::processEvents();
    // The position is stored on close although the test never called SetRememberPosition: a status
    // dialog remembers it by itself.
    status.move(33, 44);
    status.close();
    QCoreApplication::processEvents();
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
    const auto values = StoredValues("Software\\Morvane\\Halvarn\\Sticky\\Alarms");
    EXPECT_EQ(values.at("Left"), 33);
    EXPECT_EQ(values.at("Top"), 44);
}

TEST(StatusDlg, TextsAreReplacedOnlyWhenTheyDiffer) {
    test::UiApp();
    QLabel label("12 frames");
    EXPECT_FALSE(CStatusDlg::SetWindowTextIfChanged(&label, "12 frames", true));
    EXPECT_TRUE(CStatusDlg::SetWindowTextIfChanged(&label, "13 frames", true));
    EXPECT_EQ(label.text(), "13 frames");
    EXPECT_FALSE(CStatusDlg::SetWindowTextIfChanged(nullptr, "x", false));

    // The cells start without items, so the first call has to create one. In a table of 3 rows and
    // 2 columns, row 3 and column 2 are the first indexes outside, and both are refused.
    QTableWidget list(3, 2);
    EXPECT_TRUE(CStatusDlg::SetListItemTextIfChanged(&list, 1, 1, "Locked", false));
    EXPECT_FALSE(CStatusDlg::SetListItemTextIfChanged(&list, 1, 1, "Locked", false));
    EXPECT_TRUE(CStatusDlg::SetListItemTextIfChanged(&list, 1, 1, "Unlocked", true));
    EXPECT_EQ(list.item(1, 1)->text(), "Unlocked");
    EXPECT_FALSE(CStatusDlg::SetListItemTextIfChanged(&list, 3, 0, "x", false));
    EXPECT_FALSE(CStatusDlg::SetListItemTextIfChanged(&list, 0, 2, "x", false));
}

}  // namespace
}  // namespace halvarn
