// Window placement and pop-ups on a real X server (Xvfb started by the test process).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <map>

#include "demo_dialog.h"
#include "foundation/ui/colour_picker.h"
#include "foundation/ui/sticky_dlg.h"
#include "foundation/ui/themed_control.h"
#include "placement_values.h"
#include "platform/registry.h"
#include "support/test_env.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

const std::string kAppSticky = "Software\\Morvane\\Halvarn\\Sticky";

using test::Store;
using test::StoredValues;

// Switches on all the placement options this file relies on, so closing one instance and building
// another on the same key imitates a user reopening the window.
class PlacedDialog : public CStickyDlg {
public:
    explicit PlacedDialog(const std::string& key) {
        setWindowTitle("Receiver");
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel("Frequency 1691.000 MHz", this));
        resize(260, 140);
        SetStickyKey(RegCurrentUser(), key);
        SetRememberPosition(true);
        SetResizable(true);
        SetRememberShowCommand(true);
    }
};

// The do/while(0) wrapper makes the two calls one statement that takes a semicolon. As a macro it
// expands in the test body, so a return inside HALVARN_REQUIRE_X11 leaves the test itself.
#define REQUIRE_X11()                                                        \
    do {                                                                     \
        test::UiApp();                                                       \
        HALVARN_REQUIRE_X11();                                               \
    } while (0)

// QRect edges are inclusive: on a screen 1280 wide starting at 0, right() is 1279. Hence the "+ 1"
// wherever an edge is turned into a limit below.
QRect Screen() { return QGuiApplication::primaryScreen()->virtualGeometry(); }

bool Inside(const QRect& outer, const QRect& inner) { return outer.contains(inner); }

TEST(PlacementOnX11, WindowMovedPartlyOffScreenComesBackWhenReopened) {
    REQUIRE_X11();
    const std::string key = kAppSticky + "\\Receiver";
    const QRect screen = Screen();
    struct Case {
        QPoint movedTo;
        QPoint expected(QSize size) const;
    };
    // With the 260 pixel width the constructor asks for, the first position leaves 81 columns on
    // the screen (right - 80 up to right) and the last one 31.
    const QPoint offScreen[] = {
        {screen.right() - 80, screen.bottom() - 50},  // hanging over the bottom-right corner
        {-120, -40},                                  // over the top-left corner
        {screen.right() - 30, 200},                   // nearly gone to the right
    };
    for (const QPoint& target : offScreen) {
        SCOPED_TRACE(testing::Message() << target.x() << "," << target.y());
        QSize size;
        {
            // The inner scope destroys this dialog before the second one is built, so the
            // placement has to travel through the registry key.
            PlacedDialog dlg(key);
            dlg.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
            dlg.move(target);
            // Moves on X are asynchronous. The wait runs the event loop until the position has
            // arrived, so that close() does not store an earlier one.
            ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.pos() == target; }, 5000));
            size = dlg.size();
            // The values are read while the dialog object still exists, which shows that closing
            // writes them and not the destructor.
            dlg.close();
            // The placement is in the store under its value names, off-screen as it was left.
            const auto values = StoredValues(key);
            ASSERT_EQ(values.size(), 5u);
            // Negative coordinates survive the unsigned registry type: -120 is stored as
            // 4294967176 and StoredValues() casts it back to -120.
            EXPECT_EQ(values.at("Left"), target.x());
            EXPECT_EQ(values.at("Top"), target.y());
            // Right and Bottom are exclusive edges, one more than QRect::right() and bottom()
            // give: Left -120 and width 260 store Right 140.
            EXPECT_EQ(values.at("Right"), target.x() + size.width());
            EXPECT_EQ(values.at("Bottom"), target.y() + size.height());
            EXPECT_EQ(values.at("Show command"), kShowNormal);
        }
        PlacedDialog again(key);
        again.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
        // Gives late geometry events from the X server time to arrive before the position is
        // compared.
        QTest::qWait(50);
        EXPECT_EQ(again.size(), size);
        EXPECT_TRUE(Inside(screen, again.frameGeometry())) << again.frameGeometry().x() << "," << again.frameGeometry().y();
        // Pulled just far enough: against the edge it had crossed.
        const QPoint expected(std::clamp(target.x(), screen.left(), screen.right() + 1 - again.frameGeometry().width()),
                              std::clamp(target.y(), screen.top(), screen.bottom() + 1 - again.frameGeometry().height()));
        // On a 1280 wide screen with a 260 wide frame the upper limit for x is 1020: a target of
        // 1199 becomes 1020, -120 becomes 0, and the y of 200 in the last case stays as it is.
        EXPECT_EQ(again.pos(), expected);
        // Its real place on the X server agrees.
        EXPECT_EQ(again.windowHandle()->framePosition(), expected);
    }
}

// Fills a key and two sub-keys with placements, checks that they survive without Shift, then holds
// Shift down and expects one call on the parent key to empty all three.
TEST(PlacementOnX11, ShiftAtOpeningDiscardsThePlacements) {
    REQUIRE_X11();
    // The X test extension presses the real Shift key of the X server.
    void* x11 = dlopen("libX11.so.6", RTLD_NOW);
    void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
    // Loading the libraries at run time lets the test skip on a machine that lacks them.
    if (!x11 || !xtst) GTEST_SKIP() << "the X test extension library is not installed";
    using OpenDisplay = void* (*)(const char*);
    using KeysymToKeycode = unsigned char (*)(void*, unsigned long);
    using Flush = int (*)(void*);
    using CloseDisplay = int (*)(void*);
    using FakeKey = int (*)(void*, unsigned int, int, unsigned long);
    // The function types above repeat the Xlib signatures with void* for Display*, since no X
    // headers are included. They must match the real ones, as nothing checks a cast from dlsym().
    auto open = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
    auto keycode = reinterpret_cast<KeysymToKeycode>(dlsym(x11, "XKeysymToKeycode"));
    auto flush = reinterpret_cast<Flush>(dlsym(x11, "XFlush"));
    auto closeDisplay = reinterpret_cast<CloseDisplay>(dlsym(x11, "XCloseDisplay"));
    auto fakeKey = reinterpret_cast<FakeKey>(dlsym(xtst, "XTestFakeKeyEvent"));
    ASSERT_TRUE(open && keycode && flush && closeDisplay && fakeKey);
    // A null name selects the display in DISPLAY. This is a connection of its own, separate from
    // the one Qt holds.
    void* display = open(nullptr);
    ASSERT_NE(display, nullptr);
    const unsigned int shift = keycode(display, 0xffe1);  // Shift_L

    // The sets differ in size on purpose: a key holding just Left and Top has to be emptied as
    // well as a full one.
    Store(kAppSticky, {{"Left", 1000}, {"Top", 700}, {"Right", 1200}, {"Bottom", 800}, {"Show command", 3}});
    Store(kAppSticky + "\\Alarms", {{"Left", 900}, {"Top", 600}});
    Store(kAppSticky + "\\Receiver", {{"Left", 950}, {"Top", 650}, {"Right", 1150}, {"Bottom", 750}});

    // Without Shift the placements stay.
    EXPECT_FALSE(CStickyPlacement::DiscardIfShiftHeld(RegCurrentUser(), kAppSticky));
    EXPECT_EQ(StoredValues(kAppSticky).size(), 5u);

    // The third argument is 1 for press and 0 for release, the last a delay in milliseconds. Xlib
    // buffers requests, so without the flush the key might not reach the server while the test
    // waits.
    fakeKey(display, shift, 1, 0);
    flush(display);
    // queryKeyboardModifiers() asks the window system for the present state. keyboardModifiers()
    // would depend on key events, and no window of this test is open to receive them.
    const bool held = QTest::qWaitFor(
        [] { return (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) != 0; }, 3000);
    // Results are kept in variables and asserted after the release below. An ASSERT here would
    // return with Shift still pressed on the server and disturb whatever runs next.
    const bool discarded = held && CStickyPlacement::DiscardIfShiftHeld(RegCurrentUser(), kAppSticky);
    fakeKey(display, shift, 0, 0);
    flush(display);
    closeDisplay(display);
    ASSERT_TRUE(held);
    EXPECT_TRUE(discarded);
    EXPECT_TRUE(StoredValues(kAppSticky).empty());
    EXPECT_TRUE(StoredValues(kAppSticky + "\\Alarms").empty());
    EXPECT_TRUE(StoredValues(kAppSticky + "\\Receiver").empty());

    // The window then opens where its design puts it: centred on the screen.
    PlacedDialog dlg(kAppSticky + "\\Receiver");
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // Two pixels of tolerance absorb the integer rounding of center(). The discarded Receiver
    // placement began at 950, 650, so a centred window also shows that it was not read back.
    EXPECT_LE(std::abs(dlg.frameGeometry().center().x() - centre.x()), 2);
    EXPECT_LE(std::abs(dlg.frameGeometry().center().y() - centre.y()), 2);
}

TEST(PlacementOnX11, ColourPaletteDropsDownAndChooses) {
    REQUIRE_X11();
    SharedColourPalette().SetDefaults();
    QWidget window;
    window.setWindowTitle("Overlay");
    auto* picker = new CColourPicker(&window);
    picker->setGeometry(10, 10, 80, 26);
    window.resize(100, 46);
    const QRect screen = Screen();
    // Without a frame, the picker's last row lies at screen.bottom() - 10 (45 up, then 10 + 25
    // down), leaving ten rows below it, too few for a palette to drop down.
    window.move(screen.right() - 95, screen.bottom() - 45);  // near the bottom-right corner
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(50);

    QRect paletteRect, pickerRect;
    int clicks = 0;
    QObject::connect(picker, &CColourPicker::colourPicked, [&] { ++clicks; });
    // While the palette runs modally, the "user" clicks cell 13 (red).
    QTimer::singleShot(200, [&] {
        // The geometry is copied here, while the palette is open, because the checks run after it
        // has closed.
        CColourPickerDlg* palette = picker->GetPalette();
        paletteRect = palette->frameGeometry();
        pickerRect = QRect(picker->mapToGlobal(QPoint(0, 0)), picker->size());
        const auto cells = palette->findChildren<QAbstractButton*>();
        QTest::mouseClick(cells.at(13), Qt::LeftButton);
    });
    // This click returns once the modal palette has closed, so the timer that operates the palette
    // must be started first.
    QTest::mouseClick(picker, Qt::LeftButton);
    EXPECT_EQ(picker->GetColour(), MakeColourRef(255, 0, 0));
    EXPECT_EQ(clicks, 1);
    // Opened above the picker and shifted left to stay on the screen.
    EXPECT_EQ(paletteRect.bottom() + 1, pickerRect.top());
    EXPECT_LE(paletteRect.right(), screen.right());
    EXPECT_EQ(SharedColourPalette().ranks[13], 1);

    // A press outside the palette closes it without a change.
    QTimer::singleShot(200, [&] {
        // The point 95, 40 is inside the 100 by 46 window but outside the picker, which covers 10
        // to 89 across and 10 to 35 down.
        QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(95, 40));
        QTimer::singleShot(300, [&] {
            // Ends the modal run if the press did not, so that the mouseClick() below cannot block
            // for ever.
            if (picker->GetPalette()->isVisible()) picker->GetPalette()->reject();  // bounded
        });
    });
    QTest::mouseClick(picker, Qt::LeftButton);
    EXPECT_EQ(picker->GetColour(), MakeColourRef(255, 0, 0));
    EXPECT_EQ(clicks, 1);
}

// Saves what the X server shows of a window as a PNG in the build folder.
void SaveScreenshot(QWidget& window, const std::string& name) {
    QTest::qWait(150);
    QCoreApplication::processEvents();
    const QRect frame = window.frameGeometry();
    // Window 0 is the whole screen, so the picture is cut out by global coordinates and holds what
    // is really displayed there, the window frame included.
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    // An ASSERT leaves just this helper. The failure is recorded, but the calling test goes on to
    // its next statement.
    ASSERT_FALSE(shot.isNull());
    const std::string path = (test::BinaryDir() / name).string();
    ASSERT_TRUE(shot.save(QString::fromStdString(path), "PNG"));
    std::printf("screenshot: %s\n", path.c_str());
}

TEST(PlacementOnX11, ScreenshotOfEveryControl) {
    REQUIRE_X11();
    SharedColourPalette().SetDefaults();
    for (bool themed : {true, false}) {
        CThemedControl::SetThemesActive(themed);
        DemoToolkitDialog dlg;
        dlg.SetAccessLevel(kAccessAdvanced);
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        QTest::mouseMove(dlg.lock, QPoint(10, 10));  // the hot-track frame shows
        SaveScreenshot(dlg, themed ? "ui-toolkit-demo.png" : "ui-toolkit-demo-classic.png");
        EXPECT_FALSE(dlg.graphReport->text().isEmpty());
        dlg.reject();
    }
    // The theme switch is static and outlasts the dialogs; later tests in the same process would
    // otherwise run with the classic look from the last pass.
    CThemedControl::SetThemesActive(true);
}

}  // namespace
}  // namespace halvarn

namespace halvarn {
namespace {

TEST(PlacementOnX11, CancelledColourDialogKeepsThePaletteOpen) {
    REQUIRE_X11();
    SharedColourPalette().SetDefaults();
    CColourPickerDlg::SetColourDialogHandler(nullptr);  // the platform's own colour dialog
    QWidget window;
    auto* picker = new CColourPicker(&window);
    picker->setGeometry(10, 10, 80, 26);
    window.resize(200, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    bool paletteOpenAfterCancel = false;
    bool sawColourDialog = false;
    // Each step blocks in a nested event loop, so the timer that cancels the colour dialog is
    // started before the button that opens it is clicked.
    QTimer::singleShot(200, [&] {
        CColourPickerDlg* palette = picker->GetPalette();
        // "Other...", then Cancel in the colour dialog: the palette is there again.
        QTimer::singleShot(300, [&, palette] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QDialog*>(w);
                if (dialog && dialog != palette && dialog->isVisible() &&
                    QString(dialog->metaObject()->className()) == "QColorDialog") {
                    sawColourDialog = true;
                    dialog->reject();
                }
            }
            // At this point the click on the button has not returned yet. The further delay lets
            // the colour dialog's loop unwind before the palette's visibility is read.
            QTimer::singleShot(300, [&, palette] {
                paletteOpenAfterCancel = palette->isVisible();
                palette->reject();  // then a press outside closes it
            });
        });
        const auto buttons = palette->findChildren<QPushButton*>();
        ASSERT_EQ(buttons.size(), 1);
        buttons[0]->click();
    });
    QTest::mouseClick(picker, Qt::LeftButton);
    EXPECT_TRUE(sawColourDialog);
    EXPECT_TRUE(paletteOpenAfterCancel);
    // White is the colour the picker had before, so the cancelled dialog changed nothing.
    EXPECT_EQ(picker->GetColour(), 0x00FFFFFFu);
}

}  // namespace
}  // namespace halvarn
