/*
 * Checks controls that draw themselves either with the platform theme or in a classic look:
 * buttons, an edit's border, a slider's tick marks and a bitmap with check boxes. Input events are
 * built by hand and sent straight to the widget, so that key repeats and double clicks come in an
 * exact order. Looks are checked through the functions that choose a state and through pixels of
 * the grabbed widget or the bitmap. Whether themes are on is one setting shared by the controls,
 * so a test that turns them off has to turn them on again before the next one runs.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "foundation/ui/slimline_slider.h"
#include "foundation/ui/themed_bitmap.h"
#include "foundation/ui/themed_button.h"
#include "foundation/ui/themed_edit.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

// Themes back on after a test that switched them off.
struct ClassicLook {
    // The constructor and destructor pair restores the shared setting even when a test returns
    // early on a failed assertion.
    ClassicLook() { CThemedControl::SetThemesActive(false); }
    ~ClassicLook() { CThemedControl::SetThemesActive(true); }
};

// sendEvent delivers before it returns, so the button's state can be checked on the next line. The
// autoRepeat flag is what tells a held key's repeats from a real press or release.
void Key(QWidget* w, QEvent::Type type, int key, bool autoRepeat) {
    QKeyEvent event(type, key, Qt::NoModifier, QString(), autoRepeat);
    QApplication::sendEvent(w, &event);
}

void Mouse(QWidget* w, QEvent::Type type) {
    const QPointF pos(5, 5);
    // Besides the button that caused the event, Qt passes the buttons still held after it: none
    // for a release, the left one for a press or double click.
    QMouseEvent event(type, pos, w->mapToGlobal(pos), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

TEST(ThemedButton, HeldReturnOrSpaceClicksOnceOnRelease) {
    test::UiApp();
    for (int key : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(key);
        CThemedButton button("OK");
        button.show();
        QSignalSpy clicks(&button, &QAbstractButton::clicked);
        Key(&button, QEvent::KeyPress, key, false);
        EXPECT_TRUE(button.isDown());
        // A held key repeats as pairs of release and press. The button clicks on release, so if it
        // ignored the repeat flag these 20 pairs would give 20 clicks.
        for (int i = 0; i < 20; ++i) {  // the key repeats while held
            Key(&button, QEvent::KeyRelease, key, true);
            Key(&button, QEvent::KeyPress, key, true);
        }
        EXPECT_EQ(clicks.count(), 0);
        Key(&button, QEvent::KeyRelease, key, false);
        EXPECT_EQ(clicks.count(), 1);
        EXPECT_FALSE(button.isDown());
    }
}

TEST(ThemedButton, DoubleClickGivesTwoClicks) {
    test::UiApp();
    CThemedCheckBoxButton button;
    button.resize(40, 40);
    button.show();
    QSignalSpy clicks(&button, &QAbstractButton::clicked);
    Mouse(&button, QEvent::MouseButtonPress);
    EXPECT_TRUE(button.IsPressed());
    Mouse(&button, QEvent::MouseButtonRelease);
    // Qt sends the double click in place of the second press, so the button has to treat it as a
    // press. Otherwise the second release would give no click, and the check mark would stay at 1
    // instead of going 0, 1, 0.
    Mouse(&button, QEvent::MouseButtonDblClick);
    EXPECT_TRUE(button.isDown());  // pushed look until the release
    Mouse(&button, QEvent::MouseButtonRelease);
    EXPECT_EQ(clicks.count(), 2);
    EXPECT_FALSE(button.isDown());
    EXPECT_FALSE(button.IsPressed());
    EXPECT_EQ(button.GetCheck(), 0);  // toggled twice
    button.click();
    EXPECT_EQ(button.GetCheck(), 1);
}

TEST(ThemedButton, HotWhileThePointerIsOver) {
    test::UiApp();
    QWidget window;
    auto* button = new CHotTrackButton(&window);
    button->setGeometry(10, 10, 30, 30);
    window.show();
    QTest::mouseMove(button, QPoint(5, 5));
    EXPECT_TRUE(button->IsHot());
    // Sent by hand, so that the end of the hot state does not depend on where the pointer really
    // goes.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    EXPECT_FALSE(button->IsHot());
}

TEST(ThemedButton, ThemeStates) {
    struct Case {
        bool pushed, disabled, hot, checked;
        int checkBox, hotTrack;
    };
    // The rows fix which state wins. Pushed beats disabled (last row, 3), and disabled beats hot
    // and checked (4). The two buttons differ when checked: the check-box button reuses the pushed
    // state 3 and shows plain hot 2 when the pointer is over it, while the hot-track button has 5
    // and 6 of its own.
    const Case cases[] = {
        {false, false, false, false, 1, 1}, {false, false, true, false, 2, 2},
        {false, false, false, true, 3, 5},  {false, false, true, true, 2, 6},
        {false, true, true, true, 4, 4},    {true, true, false, true, 3, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CThemedCheckBoxButton::ThemeState(c.pushed, c.disabled, c.hot, c.checked), c.checkBox);
        EXPECT_EQ(CHotTrackButton::ThemeState(c.pushed, c.disabled, c.hot, c.checked), c.hotTrack);
    }
}

// Exposes where the icon goes.
class IconProbe : public CThemedCheckBoxButton {
public:
    using CThemedButton::IconPosition;
};

TEST(ThemedButton, ClassicCheckedButtonIsPushedInAndPushedIconShifts) {
    test::UiApp();
    ClassicLook classic;
    CThemedCheckBoxButton button;
    button.resize(48, 40);
    button.show();
    const QColor shadow = button.palette().color(QPalette::Shadow);
    const QColor light = button.palette().color(QPalette::Light);
    // A raised frame has a light top-left edge; a pushed-in one a dark one.
    EXPECT_EQ(button.grab().toImage().pixel(0, 0), light.rgb());
    button.SetCheck(1);
    EXPECT_EQ(button.grab().toImage().pixel(0, 0), shadow.rgb());

    IconProbe probe;
    probe.resize(48, 40);
    // The icon is centred: (48 - 32) / 2 = 8 and (40 - 32) / 2 = 4. Pushed moves it by one pixel
    // both ways; with the last flag set as well, only the x shift remains.
    EXPECT_EQ(probe.IconPosition(32, false, false), QPoint(8, 4));
    EXPECT_EQ(probe.IconPosition(32, true, false), QPoint(9, 5));
    EXPECT_EQ(probe.IconPosition(32, true, true), QPoint(9, 4));
}

TEST(ThemedControl, ThemeIsReopenedAfterAStyleChange) {
    test::UiApp();
    std::unique_ptr<QStyle> windows(QStyleFactory::create("Windows"));  // outlives the button
    CHotTrackButton button;
    // The theme is opened by drawing, and grab forces a draw without showing the button.
    button.grab();
    EXPECT_TRUE(button.IsThemed());
    button.setStyle(windows.get());
    EXPECT_FALSE(button.IsThemed());  // closed by the change
    button.grab();
    EXPECT_TRUE(button.IsThemed());  // opened again by the next draw
    // Takes effect without a draw, unlike the opening.
    CThemedControl::SetThemesActive(false);
    EXPECT_FALSE(button.IsThemed());
    CThemedControl::SetThemesActive(true);
}

TEST(ThemedEdit, BorderStates) {
    // Disabled wins over focus, and focus wins over read-only; a read-only edit without the focus
    // gets the disabled border. The live edits below go through the same cases.
    EXPECT_EQ(CThemedEdit::BorderState(false, false, false), kBorderNormal);
    EXPECT_EQ(CThemedEdit::BorderState(false, true, false), kBorderFocused);
    EXPECT_EQ(CThemedEdit::BorderState(false, true, true), kBorderFocused);
    EXPECT_EQ(CThemedEdit::BorderState(false, false, true), kBorderDisabled);
    EXPECT_EQ(CThemedEdit::BorderState(true, true, false), kBorderDisabled);

    test::UiApp();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new CThemedEdit(&window);
    auto* other = new CThemedEdit(&window);
    layout->addWidget(edit);
    layout->addWidget(other);
    window.show();
    window.activateWindow();
    // A widget has the focus only while its window is active, so without this wait the focused
    // checks could fail by chance.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    edit->setReadOnly(true);
    other->setFocus();
    EXPECT_EQ(edit->BorderState(), kBorderDisabled);
    edit->setFocus();
    EXPECT_EQ(edit->BorderState(), kBorderFocused);
    edit->setEnabled(false);
    EXPECT_EQ(edit->BorderState(), kBorderDisabled);
}

TEST(SlimlineSlider, TicksLieStrictlyInsideTheRange) {
    test::UiApp();
    CSlimlineSliderControl slider;
    slider.setRange(0, 35);
    slider.SetTicSpacing(10);
    // Ticks are counted from the minimum, and one that falls on the maximum is left out: 0 to 30
    // gives 10 and 20 only, while 5 to 40 gives 15, 25 and 35 rather than multiples of ten.
    EXPECT_EQ(slider.GetTics(), (std::vector<int>{10, 20, 30}));
    slider.setRange(0, 30);
    slider.SetTicSpacing(10);
    EXPECT_EQ(slider.GetTics(), (std::vector<int>{10, 20}));
    slider.setRange(5, 40);
    slider.SetTicSpacing(10);
    EXPECT_EQ(slider.GetTics(), (std::vector<int>{15, 25, 35}));

    slider.resize(220, slider.sizeHint().height());
    slider.show();
    // The marks stand for 5, 15, 25, 35 and 40. The last gap covers only 5 positions, so the
    // spacing is compared between the three ticks.
    const std::vector<int> xs = slider.TickMarkXs();
    ASSERT_EQ(xs.size(), 5u);  // minimum, three ticks, maximum
    for (size_t i = 1; i < xs.size(); ++i) EXPECT_GT(xs[i], xs[i - 1]);
    EXPECT_GE(xs.front(), 0);
    EXPECT_LT(xs.back(), slider.width());
    // Equal spacing: 10 positions apart everywhere, to within the truncation.
    EXPECT_NEAR(xs[2] - xs[1], xs[3] - xs[2], 1);

    // An empty range puts every mark at the left end instead of dividing by zero.
    slider.setRange(7, 7);
    slider.SetTicSpacing(10);
    EXPECT_TRUE(slider.GetTics().empty());
    EXPECT_EQ(slider.PositionToX(7), slider.PositionToX(100));
    // Draws at once, so the painting code also runs with the empty range.
    slider.repaint();
}

TEST(ThemedBitmap, OpaqueCopyAndCheckBoxes) {
    test::UiApp();
    // Without an owner no bitmap is made, and copying and drawing then return false.
    CThemedBitmap none(nullptr, "Button", 46, 14);
    EXPECT_FALSE(none.HasBitmap());
    EXPECT_FALSE(none.CopyOpaquePixels(QImage(4, 4, QImage::Format_ARGB32), 0x00FF00FF));
    QRect box(1, 1, 13, 13);
    EXPECT_FALSE(none.DrawCheckBox(kCheckChecked, &box));

    QWidget owner;
    CThemedBitmap bitmap(&owner, "Button", 46, 14);
    ASSERT_TRUE(bitmap.HasBitmap());
    // A new bitmap starts as white with zero alpha, the value used below to recognise pixels that
    // nothing has touched.
    EXPECT_EQ(bitmap.GetImage().pixel(0, 0), 0x00FFFFFFu);

    // A strip wider than the bitmap, magenta as key: only the overlap is copied, made opaque.
    QImage strip(60, 10, QImage::Format_ARGB32);
    // The strip is 60 x 10 and the bitmap 46 x 14, so the overlap is 46 x 10 and (45, 9) is the
    // last pixel copied. The alpha values 0 and 128 must both come out as 255.
    strip.fill(qRgba(255, 0, 255, 0));
    strip.setPixel(2, 3, qRgba(10, 20, 30, 0));
    strip.setPixel(45, 9, qRgba(40, 50, 60, 128));
    strip.setPixel(50, 5, qRgba(1, 2, 3, 0));  // beyond the bitmap's width
    EXPECT_TRUE(bitmap.CopyOpaquePixels(strip, 0x00FF00FF));
    // Refers to the bitmap's own pixels, so the boxes drawn later show up in it as well.
    const QImage& image = bitmap.GetImage();
    EXPECT_EQ(image.pixel(2, 3), qRgba(10, 20, 30, 255));
    EXPECT_EQ(image.pixel(45, 9), qRgba(40, 50, 60, 255));
    EXPECT_EQ(image.pixel(0, 0), 0x00FFFFFFu);  // key: left as it was
    EXPECT_EQ(image.pixel(2, 12), 0x00FFFFFFu);  // below the strip
    EXPECT_FALSE(bitmap.CopyOpaquePixels(QImage(4, 4, QImage::Format_RGB888), 0x00FF00FF));

    // Three boxes as the check-box lists use them; nothing is drawn outside a box.
    EXPECT_FALSE(bitmap.DrawCheckBox(kCheckChecked, nullptr));
    const int states[] = {kCheckUnchecked, kCheckChecked, kCheckMixed};
    for (int i = 0; i < 3; ++i) {
        // The boxes cover x from 1 to 13, 16 to 28 and 31 to 43. Column 14 lies in the first gap
        // and column 0 left of the first box, so both must stay untouched.
        QRect r(1 + 15 * i, 1, 13, 13);
        EXPECT_TRUE(bitmap.DrawCheckBox(states[i], &r));
    }
    EXPECT_EQ(image.pixel(0, 13), 0x00FFFFFFu);
    EXPECT_EQ(image.pixel(14, 5), 0x00FFFFFFu);
    EXPECT_NE(image.copy(1, 1, 13, 13), image.copy(16, 1, 13, 13));  // unchecked differs from checked
    EXPECT_TRUE(bitmap.Select());
    // Selecting again while already selected must succeed too.
    EXPECT_TRUE(bitmap.Select());
    EXPECT_TRUE(bitmap.Deselect());
}

}  // namespace
}  // namespace halvarn
