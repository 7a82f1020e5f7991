// The preview control's mouse modes driven by real mouse events (Qt Test): the selection with
// its nine zones, bounds and maximum size, panning, zoom clicks, double clicks, the mode hook
// and edge auto-scrolling with timer ticks fired by the test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "image_control_fixture.h"

namespace halvarn {
namespace {

using test::ImageControlTest;

class MouseTest : public ImageControlTest {
protected:
    void SetUp() override {
        ImageControlTest::SetUp();
        ASSERT_TRUE(control_->CreateImage(1000, 800, 8));
        v_ = control_->GetViewArea();
    }
    QPoint At(int x, int y) const { return QPoint(v_.left + x, v_.top + y); }
    // Hover, press, drag and release with the left button.
    void Drag(QPoint from, QPoint to) {
        QTest::mouseMove(control_, from);
        QTest::mousePress(control_, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(control_, to);
        QTest::mouseRelease(control_, Qt::LeftButton, Qt::NoModifier, to);
    }
    TImageRect v_;
};

TEST_F(MouseTest, SetSelectionFitsTheBoundsAndTheMaximumSize) {
    control_->SetSelectionBounds(0, 0, 100, 100);
    control_->SetSelectionSizeLimits(100, 100);
    struct Case {
        int maxWidth;
        TImageRect set, selection, anchors;
    };
    const Case cases[] = {
        {100, {50, 50, 10, 10}, {10, 10, 50, 50}, {50, 50, 10, 10}},
        {30, {10, 0, 60, 5}, {10, 0, 40, 5}, {10, 0, 40, 5}},
        {30, {60, 0, 10, 5}, {30, 0, 60, 5}, {60, 0, 30, 5}},
        {100, {90, 10, 120, 20}, {70, 10, 100, 20}, {70, 10, 100, 20}},
        {100, {-5, -8, 20, 20}, {0, 0, 25, 28}, {0, 0, 25, 28}},
    };
    for (const Case& c : cases) {
        control_->SetSelectionSizeLimits(c.maxWidth, 100);
        control_->SetSelection(c.set.left, c.set.top, c.set.right, c.set.bottom, true);
        EXPECT_EQ(control_->GetSelection(), c.selection) << c.set.left << "," << c.set.right;
        EXPECT_EQ(control_->GetSelectionAnchors(), c.anchors) << c.set.left << "," << c.set.right;
    }
    // The limits never exceed the bounds.
    control_->SetSelectionSizeLimits(5000, 5000);
    EXPECT_EQ(control_->GetMaximumSelectionWidth(), 100);
    control_->SelectBounds(true);
    EXPECT_EQ(control_->GetSelection(), (TImageRect{0, 0, 100, 100}));
    control_->ClearSelection(true);
    EXPECT_TRUE(control_->GetSelection().IsEmpty());
    // Without an image nothing is selected.
    control_->ClearImage();
    control_->SetSelection(1, 1, 5, 5, true);
    EXPECT_TRUE(control_->GetSelection().IsEmpty());
}

TEST_F(MouseTest, ModeNoneIgnoresTheButtons) {
    control_->ScrollTo(100, 100, true, false, true);
    Drag(At(50, 50), At(10, 10));
    QTest::mouseClick(control_, Qt::RightButton, Qt::NoModifier, At(50, 50));
    EXPECT_TRUE(control_->GetSelection().IsEmpty());
    EXPECT_EQ(control_->GetScrollPosition(), QPoint(100, 100));
    EXPECT_DOUBLE_EQ(control_->GetZoom(), 1.0);
    EXPECT_EQ(control_->GetCursorShape(), Qt::ArrowCursor);
}

TEST_F(MouseTest, NewSelectionByPressDragAndRelease) {
    control_->SetMouseMode(CImageControl::kMouseSelect);
    control_->SetZoom(2);
    control_->ScrollTo(20, 10, true, false, true);
    // Press, drag, release: the first corner where pressed, the second where released.
    QTest::mouseMove(control_, At(30, 40));
    EXPECT_EQ(control_->GetHoverZone(), kZoneOutside);
    EXPECT_EQ(control_->GetCursorShape(), Qt::CrossCursor);
    QTest::mousePress(control_, Qt::LeftButton, Qt::NoModifier, At(30, 40));
    EXPECT_TRUE(control_->IsSelectionDragging());
    EXPECT_EQ(control_->GetSelection(), (TImageRect{25, 25, 25, 25}));  // empty: no frame yet
    QTest::mouseMove(control_, At(130, 100));
    QTest::mouseRelease(control_, Qt::LeftButton, Qt::NoModifier, At(130, 100));
    EXPECT_FALSE(control_->IsSelectionDragging());
    // (130 + 1 + 20) / 2 = 75 (the drag point is half a pixel on), (100 + 1 + 10) / 2 = 55.
    EXPECT_EQ(control_->GetSelection(), (TImageRect{25, 25, 75, 55}));

    // The frame is drawn dotted over the image: white and grey on its top edge.
    const QImage shown = control_->grab().toImage();
    const QPoint corner = control_->ImageToClient(25, 25, false);
    bool white = false, grey = false;
    for (int x = corner.x() + 2; x < corner.x() + 40; ++x) {
        white |= shown.pixel(x, corner.y()) == qRgb(255, 255, 255);
        grey |= shown.pixel(x, corner.y()) == qRgb(128, 128, 128);
    }
    EXPECT_TRUE(white && grey);
    // A press outside the bounds starts nothing.
    control_->SetSelectionBounds(0, 0, 30, 30);
    QTest::mouseMove(control_, At(200, 150));
    QTest::mousePress(control_, Qt::LeftButton, Qt::NoModifier, At(200, 150));
    EXPECT_FALSE(control_->IsSelectionDragging());
    QTest::mouseRelease(control_, Qt::LeftButton, Qt::NoModifier, At(200, 150));
}

// Each zone of the selection's frame resizes or moves it by the drag (10, 7).
TEST_F(MouseTest, EachZoneResizesOrMovesTheSelection) {
    control_->SetMouseMode(CImageControl::kMouseSelect);
    struct Case {
        QPoint grab;
        int zone;
        Qt::CursorShape cursor;
        TImageRect result;
    };
    const Case cases[] = {
        {{52, 42}, kZoneTopLeft, Qt::SizeFDiagCursor, {60, 47, 150, 120}},
        {{100, 42}, kZoneTop, Qt::SizeVerCursor, {50, 47, 150, 120}},
        {{147, 42}, kZoneTopRight, Qt::SizeBDiagCursor, {50, 47, 160, 120}},
        {{147, 80}, kZoneRight, Qt::SizeHorCursor, {50, 40, 160, 120}},
        {{147, 117}, kZoneBottomRight, Qt::SizeFDiagCursor, {50, 40, 160, 127}},
        {{100, 117}, kZoneBottom, Qt::SizeVerCursor, {50, 40, 150, 127}},
        {{52, 117}, kZoneBottomLeft, Qt::SizeBDiagCursor, {60, 40, 150, 127}},
        {{52, 80}, kZoneLeft, Qt::SizeHorCursor, {60, 40, 150, 120}},
        {{100, 80}, kZoneInside, Qt::SizeAllCursor, {60, 47, 160, 127}},
    };
    for (const Case& c : cases) {
        control_->SetSelection(50, 40, 150, 120, true);
        const QPoint from = At(c.grab.x(), c.grab.y());
        QTest::mouseMove(control_, from);
        EXPECT_EQ(control_->GetHoverZone(), c.zone);
        EXPECT_EQ(control_->GetCursorShape(), c.cursor) << c.zone;
        QTest::mousePress(control_, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(control_, from + QPoint(4, 3));
        QTest::mouseMove(control_, from + QPoint(10, 7));
        QTest::mouseRelease(control_, Qt::LeftButton, Qt::NoModifier, from + QPoint(10, 7));
        EXPECT_EQ(control_->GetSelection(), c.result) << "zone " << c.zone;
    }
}

// Drags end well inside the view, where nothing auto-scrolls.
TEST_F(MouseTest, DragsStayInsideTheBoundsAndTheMaximumSize) {
    control_->SetMouseMode(CImageControl::kMouseSelect);
    control_->SetSelectionBounds(60, 50, 200, 150);
    control_->SetSelectionSizeLimits(100, 60);
    struct Case {
        QPoint grab, to;
        TImageRect result;
    };
    const Case cases[] = {
        {{147, 117}, {195, 135}, {80, 70, 180, 130}},  // bottom-right: at most 100 x 60
        {{82, 72}, {42, 42}, {60, 60, 150, 120}},      // top-left: the bounds, then the size
        {{100, 90}, {190, 135}, {130, 100, 200, 150}},  // moved into the bounds' corner
    };
    for (const Case& c : cases) {
        control_->SetSelection(80, 70, 150, 120, true);
        Drag(At(c.grab.x(), c.grab.y()), At(c.to.x(), c.to.y()));
        EXPECT_EQ(control_->GetScrollPosition(), QPoint(0, 0));
        EXPECT_EQ(control_->GetSelection(), c.result) << c.grab.x() << "," << c.grab.y();
    }
    // Pointer off the image: arrow.
    control_->SetZoom(0.125);
    QTest::mouseMove(control_, At(v_.Width() - 2, v_.Height() - 2));
    EXPECT_EQ(control_->GetCursorShape(), Qt::ArrowCursor);
}

TEST_F(MouseTest, PanningMovesTheImageWithThePointer) {
    control_->SetMouseMode(CImageControl::kMousePan);
    control_->ScrollTo(100, 100, true, false, true);
    QTest::mouseMove(control_, At(100, 100));
    QTest::mousePress(control_, Qt::LeftButton, Qt::NoModifier, At(100, 100));
    QTest::mouseMove(control_, At(90, 95));
    EXPECT_EQ(control_->GetScrollPosition(), QPoint(110, 105));
    QTest::mouseMove(control_, At(80, 70));
    EXPECT_EQ(control_->GetScrollPosition(), QPoint(120, 130));
    QTest::mouseRelease(control_, Qt::LeftButton, Qt::NoModifier, At(80, 70));
    QTest::mouseMove(control_, At(10, 10));  // without the button nothing moves
    EXPECT_EQ(control_->GetScrollPosition(), QPoint(120, 130));
}

TEST_F(MouseTest, ZoomClicksKeepThePressedPixel) {
    control_->SetMouseMode(CImageControl::kMouseZoom);
    control_->ScrollTo(100, 100, true, false, true);
    const QPoint p = At(60, 50);
    const QPoint pixel = control_->ClientToImage(p.x(), p.y(), true);
    struct Step {
        Qt::MouseButton button;
        double zoom;
    };
    for (const Step& s : {Step{Qt::LeftButton, 2}, Step{Qt::LeftButton, 3}, Step{Qt::RightButton, 2},
                          Step{Qt::MiddleButton, 1}, Step{Qt::RightButton, 0.5}, Step{Qt::LeftButton, 1}}) {
        QTest::mouseClick(control_, s.button, Qt::NoModifier, p);
        EXPECT_DOUBLE_EQ(control_->GetZoom(), s.zoom);
        if (s.zoom >= 1) {
            EXPECT_EQ(control_->ClientToImage(p.x(), p.y(), true), pixel) << s.zoom;
        }
    }
    // A double click (press, release, double click, release) is a second press: two steps.
    QTest::mouseClick(control_, Qt::LeftButton, Qt::NoModifier, p);
    QTest::mouseDClick(control_, Qt::LeftButton, Qt::NoModifier, p);
    EXPECT_DOUBLE_EQ(control_->GetZoom(), 3.0);
    EXPECT_EQ(control_->ClientToImage(p.x(), p.y(), true), pixel);
}

class RefusingControl : public CImageControl {
public:
    using CImageControl::CImageControl;
    bool refuse = false;
    bool AcceptMouseMode(int32_t) override { return !refuse; }
    bool PreLButtonDown(const QPoint&) override { return !refuse; }
};

TEST_F(MouseTest, MouseModeHookAndButtonHook) {
    RefusingControl control(&window_);
    control.setGeometry(10, 10, 200, 150);
    control.show();
    ASSERT_TRUE(control.Initialise(dir_.path().string()));
    ASSERT_TRUE(control.CreateImage(400, 300, 8));
    control.SetMouseMode(7);
    EXPECT_EQ(control.GetMouseMode(), 7);
    control.SetCursorShape(Qt::CrossCursor);
    control.refuse = true;
    control.SetMouseMode(7);
    EXPECT_EQ(control.GetMouseMode(), 0);
    EXPECT_EQ(control.GetCursorShape(), Qt::ArrowCursor);
    control.SetMouseMode(CImageControl::kMouseSelect);  // the four own modes stay
    EXPECT_EQ(control.GetMouseMode(), 1);
    // A refused press skips the mode's action: no selection starts.
    const QPoint p(control.GetViewArea().left + 20, control.GetViewArea().top + 20);
    QTest::mouseMove(&control, p);
    QTest::mousePress(&control, Qt::LeftButton, Qt::NoModifier, p);
    EXPECT_FALSE(control.IsSelectionDragging());
    QTest::mouseRelease(&control, Qt::LeftButton, Qt::NoModifier, p);
}

// A selection dragged beyond the view scrolls it: 50 pixels a tick from 10 pixels outside the
// right edge, 10 a tick from 30 pixels inside it, until the button is released.
TEST_F(MouseTest, DraggingBeyondTheEdgeAutoScrolls) {
    control_->SetMouseMode(CImageControl::kMouseSelect);
    QTest::mouseMove(control_, At(20, 50));
    QTest::mousePress(control_, Qt::LeftButton, Qt::NoModifier, At(20, 50));
    const QPoint outside(v_.right + 10, v_.top + 50);
    QTest::mouseMove(control_, outside);
    EXPECT_TRUE(control_->IsAutoScrolling());
    EXPECT_EQ(control_->GetScrollPosition(), QPoint(50, 0));  // the move's own step
    QTest::mouseMove(control_, outside);  // while the timer runs a move does not step
    EXPECT_EQ(control_->GetScrollPosition(), QPoint(50, 0));
    for (int tick = 1; tick <= 3; ++tick) {
        control_->OnAutoScrollTimer();
        QCoreApplication::sendPostedEvents(control_);
        EXPECT_EQ(control_->GetScrollPosition(), QPoint(50 + 50 * tick, 0));
    }
    // The selection followed the scrolled image to the pointer.
    const QPoint under = control_->ClientToImage(outside.x(), outside.y(), false);
    EXPECT_EQ(control_->GetSelection().right, under.x());

    const QPoint inside(v_.right - 30, v_.top + 50);
    QTest::mouseMove(control_, inside);
    for (int tick = 1; tick <= 2; ++tick) {
        control_->OnAutoScrollTimer();
        QCoreApplication::sendPostedEvents(control_);
        EXPECT_EQ(control_->GetScrollPosition(), QPoint(200 + 10 * tick, 0));
    }
    QTest::mouseMove(control_, At(v_.Width() / 2, v_.Height() / 2));  // deeper in: no step
    control_->OnAutoScrollTimer();
    EXPECT_EQ(control_->GetScrollPosition(), QPoint(220, 0));

    QTest::mouseRelease(control_, Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_FALSE(control_->IsAutoScrolling());
    EXPECT_EQ(control_->GetSelection().left, 20);
}

}  // namespace
}  // namespace halvarn
