// The preview control under the offscreen platform: content, zoom steps and limits, scrolling,
// what a paint draws, the overlay, the reported items and the wheel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <fstream>

#include "image_control_fixture.h"
#include "imaging/overlay_metafile.h"
#include "imaging/tiled_image.h"

namespace halvarn {
namespace {

using test::FillGradient;
using test::ImageControlTest;
using test::LinesOverlay;

TEST(ImageControlZoom, StepsInAndOut) {
    test::UiApp();
    CImageControl control;
    control.Initialise("");
    struct Case {
        double zoom, in, out;
    };
    const Case cases[] = {
        {1.0, 2.0, 0.5},         {2.0, 3.0, 1.0},         {3.0, 4.0, 2.0},
        {0.25, 1.0 / 3, 0.2},    {1.0 / 3, 0.5, 0.25},    {0.5, 1.0, 1.0 / 3},
        {1.5, 2.5, 0.5},         {0.8, 1.0, 0.5},          {0.9, 1.0, 0.5},
        {2.0 / 3, 1.0, 1.0 / 3}, {0.6, 1.0, 1.0 / 3},      {0.1, 1.0 / 9, 1.0 / 11},
    };
    for (const Case& c : cases) {
        control.SetZoom(c.zoom, false, false, false);
        ASSERT_DOUBLE_EQ(control.GetZoom(), c.zoom);
        EXPECT_DOUBLE_EQ(control.NextZoomIn(), c.in) << c.zoom;
        EXPECT_DOUBLE_EQ(control.NextZoomOut(), c.out) << c.zoom;
    }
}

TEST(ImageControlZoom, LimitsHoldTheZoom) {
    test::UiApp();
    CImageControl control;
    control.Initialise("");
    EXPECT_DOUBLE_EQ(control.GetMinimumZoom(), 0.03125);
    EXPECT_DOUBLE_EQ(control.GetMaximumZoom(), 16.0);
    control.SetZoom(100);
    EXPECT_DOUBLE_EQ(control.GetZoom(), 16.0);
    control.SetZoom(0.001);
    EXPECT_DOUBLE_EQ(control.GetZoom(), 0.03125);
    control.SetMinimumZoom(0.001);
    EXPECT_DOUBLE_EQ(control.GetMinimumZoom(), 0.01);
    control.SetZoom(0.001);
    EXPECT_DOUBLE_EQ(control.GetZoom(), 0.01);
    control.SetMinimumZoom(2);
    EXPECT_DOUBLE_EQ(control.GetZoom(), 2.0);  // the current zoom follows the new limit
    control.SetMaximumZoom(1);
    EXPECT_DOUBLE_EQ(control.GetMinimumZoom(), 1.0);
    EXPECT_DOUBLE_EQ(control.GetMaximumZoom(), 1.0);
    EXPECT_DOUBLE_EQ(control.GetZoom(), 1.0);
    control.SetMaximumZoom(4);
    control.SetMinimumZoom(8);
    EXPECT_DOUBLE_EQ(control.GetMaximumZoom(), 8.0);
}

TEST_F(ImageControlTest, ContentIsRefusedUntilInitialisedAndWhenItCannotBeMade) {
    CImageControl fresh(&window_);
    EXPECT_FALSE(fresh.CreateImage(10, 10, 8));
    const auto png = dir_ / "p.png";
    QImage(4, 3, QImage::Format_RGB32).save(QString::fromStdString(png.string()));
    EXPECT_FALSE(fresh.LoadPicture(png.string()));
    EXPECT_FALSE(fresh.IsImageShown());

    EXPECT_FALSE(control_->CreateImage(0, 10, 8));
    EXPECT_FALSE(control_->CreateImage(10, 0, 8));
    EXPECT_FALSE(control_->IsImageShown());
    ASSERT_TRUE(control_->CreateImage(10, 10, 8));
    EXPECT_NE(control_->GetImage(), nullptr);

    // The tiled image can't make its file in a folder that does not exist: nothing is shown.
    control_->ClearImage();
    control_->SetTemporaryFolder((dir_ / "missing").string());
    EXPECT_FALSE(control_->CreateImage(10, 10, 8));
    EXPECT_FALSE(control_->IsImageShown());
    EXPECT_EQ(control_->GetImage(), nullptr);

    const auto text = dir_ / "not-a-picture.png";
    std::ofstream(text) << "no picture";
    EXPECT_FALSE(control_->LoadPicture(text.string()));
    EXPECT_FALSE(control_->IsImageShown());
    ASSERT_TRUE(control_->LoadPicture(png.string()));
    EXPECT_EQ(control_->GetImageWidth(), 4);
    EXPECT_EQ(control_->GetImageHeight(), 3);
    EXPECT_EQ(control_->GetImage(), nullptr);  // a picture is no tiled image
    control_->ClearImage();
    EXPECT_FALSE(control_->IsImageShown());
}

TEST_F(ImageControlTest, ScrollPositionStaysOnTheCanvas) {
    control_->ShowScrollBars(true, false);
    ASSERT_TRUE(control_->CreateImage(1000, 800, 8));
    const TImageRect view = control_->GetViewArea();
    ASSERT_TRUE(control_->IsHorizontalBarShown() && control_->IsVerticalBarShown());
    EXPECT_EQ(view.right + control_->ScrollBarExtent() + view.left, control_->width());
    struct Case {
        int x, y, ex, ey;
    };
    const int mx = 1000 - view.Width(), my = 800 - view.Height();
    const Case cases[] = {{-5, -5, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}, {30, 40, 30, 40}, {100000, 100000, mx, my},
                          {mx + 1, 5, mx, 5}};
    for (const Case& c : cases) {
        control_->ScrollTo(c.x, c.y, false, false, true);
        EXPECT_EQ(control_->GetScrollPosition(), QPoint(c.ex, c.ey)) << c.x << "," << c.y;
    }
    // The bars move the view: a page is the view's extent, the end the last position.
    QScrollBar* horizontal = nullptr;
    for (QScrollBar* bar : control_->findChildren<QScrollBar*>())
        if (bar->orientation() == Qt::Horizontal) horizontal = bar;
    ASSERT_NE(horizontal, nullptr);
    EXPECT_EQ(horizontal->maximum(), mx);
    control_->ScrollTo(10, 20, false, false, true);
    horizontal->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(control_->GetScrollPosition(), QPoint(10 + view.Width(), 20));
    horizontal->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(control_->GetScrollPosition(), QPoint(9 + view.Width(), 20));
    horizontal->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(control_->GetScrollPosition(), QPoint(mx, 20));
    EXPECT_EQ(horizontal->value(), mx);

    // The dialogs' wheel test: over the control (or its bars), not beside it.
    const QPoint centre = control_->mapToGlobal(QPoint(view.left + 5, view.top + 5));
    EXPECT_TRUE(IsPointOverWindow(control_, centre));
    EXPECT_TRUE(IsPointOverWindow(control_, horizontal->mapToGlobal(QPoint(20, 2))));
    EXPECT_FALSE(IsPointOverWindow(control_, control_->mapToGlobal(QPoint(-5, -5))));

    // A canvas narrower than the view area: any position is 0, and no bars.
    control_->SetZoom(0.125);
    EXPECT_FALSE(control_->IsHorizontalBarShown() || control_->IsVerticalBarShown());
    control_->ScrollTo(50, 50, false, false, true);
    EXPECT_EQ(control_->GetScrollPosition(), QPoint(0, 0));
}

TEST_F(ImageControlTest, CoordinateConversionsFollowZoomAndScroll) {
    ASSERT_TRUE(control_->CreateImage(1000, 800, 8));
    control_->SetZoom(2.5, false, false, false);
    control_->ScrollTo(101, 51, true, false, true);
    const TImageRect v = control_->GetViewArea();
    EXPECT_EQ(control_->ClientToCanvas(v.left + 4, v.top + 9, false), QPoint(105, 60));
    EXPECT_EQ(control_->ClientToImage(v.left + 4, v.top + 9, false), QPoint(42, 24));
    EXPECT_EQ(control_->ImageToClient(42, 24, false), QPoint(v.left + 4, v.top + 9));
    EXPECT_EQ(control_->ClientToCanvas(-5000, 99999, true), QPoint(0, 1999));
    EXPECT_EQ(control_->CanvasToImage(99999, -1, true), QPoint(999, 0));
    EXPECT_EQ(control_->ClientToImage(-5000, -5000, false).x(), (-5000 + 101 - v.left) * 2 / 5);
    control_->ClearImage();
    EXPECT_EQ(control_->ClientToImage(7, 8, true), QPoint(7, 8));  // without an image: unchanged
}

// At whole zooms and at 1/n only the image under the view (and one pixel more) is drawn; at
// other zooms the whole image, over the canvas.
TEST_F(ImageControlTest, PaintDrawsWholeImageOrVisiblePart) {
    ASSERT_TRUE(control_->CreateImage(3, 2, 8));
    const TImageRect v = control_->GetViewArea();
    struct Case {
        double zoom;
        TImageRect source;
    };
    for (const Case& c : {Case{2.5, {0, 0, 3, 2}}, Case{2, {0, 0, 3, 2}}, Case{0.5, {0, 0, 3, 2}}}) {
        control_->SetZoom(c.zoom);
        Paint();
        EXPECT_EQ(control_->GetDrawnSourceRect(), c.source) << c.zoom;
    }
    control_->SetZoom(2.5);
    Paint();
    EXPECT_EQ(control_->GetDrawnDestinationRect(), (TImageRect{v.left, v.top, v.left + 7, v.top + 5}));

    ASSERT_TRUE(control_->CreateImage(1000, 800, 8));
    control_->ScrollTo(60, 30, true, false, true);
    const int w = v.Width(), h = v.Height();
    struct Big {
        double zoom;
        TImageRect source;
    };
    const Big big[] = {
        {2.5, {0, 0, 1000, 800}},
        {2, {30, 15, 30 + w / 2 + 1, 15 + h / 2 + 1}},
        {1, {60, 30, 60 + w + 1, 30 + h + 1}},
        {0.5, {120, 60, 120 + 2 * w + 1, 60 + 2 * h + 1}},
        {1.0 / 3, {180, 90, 180 + 3 * w + 1, 90 + 3 * h + 1}},
    };
    for (const Big& c : big) {
        control_->SetZoom(c.zoom, false, false, true);
        control_->ScrollTo(60, 30, true, false, false);
        Paint();
        EXPECT_EQ(control_->GetDrawnSourceRect(), c.source) << c.zoom;
        const TImageRect d = control_->GetDrawnDestinationRect();
        EXPECT_LE(d.left, v.left);
        EXPECT_GE(d.right, v.right) << c.zoom;
    }
}

TEST_F(ImageControlTest, PaintReadsOnlyTheTilesUnderTheView) {
    ASSERT_TRUE(control_->CreateImage(4096, 4096, 8));
    const CTiledImage& image = *control_->GetImage();
    struct Case {
        QPoint scroll;
        int tiles;
    };
    // 512-pixel tiles; the view is narrower and lower than one.
    for (const Case& c : {Case{{600, 600}, 1}, Case{{400, 400}, 4}, Case{{400, 600}, 2}}) {
        control_->ScrollTo(c.scroll, true, false, true);
        Paint();
        EXPECT_EQ(image.GetLastDrawTileCount(), c.tiles) << c.scroll.x() << "," << c.scroll.y();
    }
    // Scrolled 30 pixels to the right from inside one tile column: the new strip lies in the
    // next column's tiles alone.
    control_->ScrollTo(800, 600, true, false, true);
    Paint();
    control_->ScrollTo(830, 600, false, false, true);
    Paint();
    EXPECT_EQ(image.GetLastDrawTileCount(), 1);
}

// Scrolling moves the pixels on screen and renders the uncovered strip alone: the result must
// equal a paint from nothing.
TEST_F(ImageControlTest, ScrolledPaintEqualsAFullPaint) {
    control_->ShowScrollBars(true, false);
    ASSERT_TRUE(control_->CreateImage(600, 500, 8));
    FillGradient(*control_->GetImage());
    control_->SetOverlay(LinesOverlay(600, 500), true, true);
    for (double zoom : {1.0, 2.0, 0.5, 3.0, 1.0 / 3}) {
        control_->SetZoom(zoom);
        control_->ScrollTo(0, 0, true, false, true);
        Paint();
        for (QPoint to : {QPoint(7, 3), QPoint(40, 90), QPoint(35, 20), QPoint(300, 300), QPoint(10, 10)}) {
            control_->ScrollTo(to, false, false, true);
            const QImage scrolled = control_->grab().toImage();
            control_->Redraw(1);
            const QImage full = control_->grab().toImage();
            QRect diff;
            for (int y = 0; y < full.height(); ++y)
                for (int x = 0; x < full.width(); ++x)
                    if (scrolled.pixel(x, y) != full.pixel(x, y)) diff |= QRect(x, y, 1, 1);
            ASSERT_TRUE(diff.isEmpty()) << "zoom " << zoom << " to " << to.x() << "," << to.y() << ": pixels differ in "
                                        << diff.x() << "," << diff.y() << " " << diff.width() << "x" << diff.height();
        }
    }
}

TEST_F(ImageControlTest, ZoomAtKeepsThePixelUnderThePoint) {
    ASSERT_TRUE(control_->CreateImage(1000, 800, 8));
    const TImageRect v = control_->GetViewArea();
    const QPoint client(v.left + 50, v.top + 40);
    for (double zoom : {2.0, 3.0, 1.0, 4.0, 2.0}) {
        const QPoint before = control_->ClientToImage(client.x(), client.y(), true);
        control_->ZoomAt(zoom, control_->ClientToCanvas(client.x(), client.y(), true));
        EXPECT_DOUBLE_EQ(control_->GetZoom(), zoom);
        const QPoint after = control_->ClientToImage(client.x(), client.y(), true);
        EXPECT_EQ(after, before) << zoom;
    }
    control_->SetZoom(1);
    control_->ScrollTo(100, 100, true, false, true);
    control_->ZoomIn();  // anchored at the view's top-left corner
    EXPECT_EQ(control_->GetScrollPosition(), QPoint(200, 200));
    control_->ZoomOut();
    EXPECT_EQ(control_->GetScrollPosition(), QPoint(100, 100));
}

TEST_F(ImageControlTest, FitToWindowFitsTheWholeImage) {
    control_->ShowScrollBars(true, false);
    ASSERT_TRUE(control_->CreateImage(1000, 400, 8));
    control_->FitToWindow();
    const TImageRect v = control_->GetViewArea();
    EXPECT_DOUBLE_EQ(control_->GetZoom(), static_cast<double>(v.Width()) / 1000);
    EXPECT_FALSE(control_->IsHorizontalBarShown() || control_->IsVerticalBarShown());
    // Zooming in from a fitted zoom between 2/3 and 1 steps to 1.
    ASSERT_TRUE(control_->CreateImage(v.Width() * 5 / 4, v.Height(), 8));
    control_->FitToWindow();
    ASSERT_GT(control_->GetZoom(), 2.0 / 3);
    ASSERT_LT(control_->GetZoom(), 1.0);
    control_->ZoomIn();
    EXPECT_DOUBLE_EQ(control_->GetZoom(), 1.0);
}

// A control kept fitted shows the whole picture after it shrinks and after it grows; one not
// kept fitted keeps its zoom.
TEST_F(ImageControlTest, AFittedControlStaysFittedAcrossResizes) {
    ASSERT_TRUE(control_->CreateImage(1000, 1000, 8));
    control_->FitToWindow();
    const double before = control_->GetZoom();
    control_->setGeometry(10, 10, 120, 90);
    EXPECT_DOUBLE_EQ(control_->GetZoom(), before) << "not kept fitted";
    control_->SetFitOnResize(true);
    for (const QSize size : {QSize(240, 180), QSize(100, 160), QSize(280, 220)}) {
        control_->resize(size);
        const TImageRect v = control_->GetViewArea();
        EXPECT_DOUBLE_EQ(control_->GetZoom(), std::min(v.Width(), v.Height()) / 1000.0) << size.width();
        EXPECT_FALSE(control_->IsHorizontalBarShown() || control_->IsVerticalBarShown());
    }
}

TEST_F(ImageControlTest, OverlayIsDrawnScaledAndCanBeTakenBack) {
    ASSERT_TRUE(control_->CreateImage(100, 80, 8));
    const TImageRect v = control_->GetViewArea();
    std::vector<uint8_t> bytes = LinesOverlay(100, 80);
    ASSERT_TRUE(control_->SetOverlay(bytes, true, true));
    control_->SetZoom(2);
    Paint();
    // The horizontal line at image row 10 shows at canvas row 20, the vertical one at column 60.
    EXPECT_TRUE(ColourNear(v.left + 50, v.top + 20, qRgb(255, 0, 0)));
    EXPECT_TRUE(ColourNear(v.left + 60, v.top + 50, qRgb(255, 0, 0)));
    EXPECT_EQ(Pixel(v.left + 50, v.top + 50), qRgb(0, 0, 0));
    control_->SetOverlayOrigin(5, 0, true);
    Paint();
    EXPECT_TRUE(ColourNear(v.left + 70, v.top + 50, qRgb(255, 0, 0)));
    EXPECT_FALSE(ColourNear(v.left + 60, v.top + 50, qRgb(255, 0, 0)));

    const auto saved = dir_ / "saved.emf";
    ASSERT_TRUE(control_->SaveOverlay(saved.string()));
    EXPECT_EQ(test::ReadFileBytes(saved), bytes);

    COverlayMetafile* taken = control_->DetachOverlay(false, true);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(control_->GetOverlay(), nullptr);
    Paint();
    EXPECT_FALSE(ColourNear(v.left + 70, v.top + 50, qRgb(255, 0, 0)));
    EXPECT_FALSE(control_->SaveOverlay((dir_ / "none.emf").string()));
    delete taken;  // the caller's now

    EXPECT_TRUE(control_->LoadOverlay(saved.string(), true, true, true));
    EXPECT_NE(control_->GetOverlay(), nullptr);
    const auto junk = dir_ / "junk.emf";
    std::ofstream(junk) << "junk";
    EXPECT_FALSE(control_->LoadOverlay(junk.string(), true, true, true));
    EXPECT_EQ(control_->GetOverlay(), nullptr);  // the old one went first
}

TEST_F(ImageControlTest, ReportedItems) {
    QLabel labels[13];
    for (int item = 0; item <= 12; ++item)
        control_->SetReportDetails(&labels[item], item, item == 2 || item == 3 ? "%.2f" : "%d", false);
    control_->ShowScrollBars(true, false);
    ASSERT_TRUE(control_->CreateImage(300, 200, 8));
    control_->SetZoom(2);
    control_->ScrollTo(30, 40, false, false, true);
    control_->SetSelection(10, 20, 50, 60, true);
    control_->SetMouseMode(CImageControl::kMouseZoom);  // writes the zoom items
    control_->SetMouseMode(CImageControl::kMouseNone);
    const TImageRect v = control_->GetViewArea();
    // The pointer over the view takes the capture: items 9 and 10 name the pixel under it.
    QTest::mouseMove(control_, QPoint(v.left + 11, v.top + 21));
    const char* expected[13] = {"300", "200", "2.00", "200.00", "10", "20", "40", "40", "1", "20", "30", "30", "40"};
    for (int item = 0; item <= 12; ++item) EXPECT_EQ(labels[item].text().toStdString(), expected[item]) << item;
    EXPECT_EQ(control_->FormatReportText(13, "%d"), "");

    // Off the view: no capture, no pointer texts.
    QTest::mouseMove(control_, QPoint(control_->width() - 1, control_->height() - 1));
    EXPECT_FALSE(control_->HoldsCapture());
    EXPECT_EQ(labels[9].text(), "");
    EXPECT_EQ(labels[10].text(), "");
    // Over the view but beyond the image (zoomed out): still no pointer texts.
    control_->SetZoom(0.25);
    QTest::mouseMove(control_, QPoint(v.right - 2, v.bottom - 2));
    EXPECT_TRUE(control_->HoldsCapture());
    EXPECT_EQ(labels[9].text(), "");
    EXPECT_EQ(labels[2].text(), "0.25");

    // Without an image no item is written.
    control_->ClearImage();
    EXPECT_FALSE(control_->RefreshReportItem(0, false));
}

// One wheel notch scrolls 120 canvas pixels: upwards over the view, sideways over the
// horizontal bar, and upwards again over the corner beside it when a vertical bar is shown.
TEST_F(ImageControlTest, WheelScrollsByWhereItTurns) {
    control_->ShowScrollBars(true, false);
    ASSERT_TRUE(control_->CreateImage(2000, 2000, 8));
    const TImageRect v = control_->GetViewArea();
    const int bar = control_->ScrollBarExtent();
    struct Case {
        QPoint at;
        int delta;
        QPoint scroll;
    };
    const Case cases[] = {
        {{v.left + 20, v.top + 20}, -120, {500, 620}},          // over the view, towards the user
        {{v.left + 20, v.top + 20}, 120, {500, 380}},
        {{v.left + 20, v.bottom + bar / 2}, -120, {620, 500}},  // over the horizontal bar
        {{v.right + bar / 2, v.bottom + bar / 2}, -120, {500, 620}},  // the corner
    };
    for (const Case& c : cases) {
        control_->ScrollTo(500, 500, true, false, true);
        QWidget* target = control_->childAt(c.at);
        if (!target) target = control_;
        const QPointF local = target->mapFrom(control_, c.at);
        QWheelEvent wheel(local, target->mapToGlobal(local), QPoint(), QPoint(0, c.delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &wheel);
        EXPECT_EQ(control_->GetScrollPosition(), c.scroll) << c.at.x() << "," << c.at.y();
    }
}

}  // namespace
}  // namespace halvarn
