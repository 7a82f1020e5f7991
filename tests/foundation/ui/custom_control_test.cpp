/*
 * Drives the custom control through a small subclass: when its off-screen buffer reaches the
 * window, how report texts get into labels, and how the drawing lock behaves between threads. The
 * first test compares one pixel with the window background in each state, so its steps depend on
 * their order. The second changes a counter and checks which calls bring the new value into a
 * label. The third needs a second thread, because the thread that holds the lock may enter it
 * again.
 */
#include "foundation/ui/custom_control.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <thread>

#include "ui_test_app.h"

namespace halvarn {
namespace {

// A control that fills its buffer with one colour and reports a counter.
class Swatch : public CCustomControl {
public:
    using CCustomControl::CCustomControl;
    bool DrawContent(intptr_t argument) override {
        // Calls are counted and their argument kept even when there is no buffer to fill.
        ++draws;
        lastArgument = argument;
        if (QImage* buffer = GetBuffer()) buffer->fill(Qt::red);
        return IsBufferReady();
    }
    std::string FormatReportText(int item, const std::string& format) override {
        // With value 5, item 1 and the format "Frames" give "Frames 5". Other items ignore the
        // format.
        return item == 1 ? format + " " + std::to_string(value) : "item " + std::to_string(item);
    }
    int draws = 0;
    // Starts at -1, which no test passes, so a missing call cannot look like the argument 0.
    intptr_t lastArgument = -1;
    int value = 0;
};

// The control must be a direct child of the window: its geometry is relative to its parent and is
// used here as a position in the window's image.
QColor CentreOf(QWidget& window, QWidget* control) {
    window.repaint();
    const QImage image = window.grab().toImage();
    return image.pixelColor(control->geometry().center());
}

TEST(CustomControl, PaintsItsBufferOnlyWhileActive) {
    test::UiApp();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* swatch = new Swatch(&window);
    layout->addWidget(swatch);
    window.resize(200, 150);
    window.show();
    const QColor background = window.palette().color(QPalette::Window);

    // Never reset: nothing painted even with a buffer.
    EXPECT_TRUE(swatch->CreateBuffer(true, 9));
    // The 9 arrived through CreateBuffer, so the buffer is already red, and the background seen
    // next comes from the control being inactive.
    EXPECT_EQ(swatch->lastArgument, 9);
    EXPECT_EQ(CentreOf(window, swatch), background);

    EXPECT_TRUE(swatch->Reset());
    EXPECT_TRUE(swatch->IsActive());
    EXPECT_FALSE(swatch->IsBufferReady());  // reset gives no buffer
    EXPECT_EQ(CentreOf(window, swatch), background);
    EXPECT_TRUE(swatch->CreateBuffer(true, 0));
    EXPECT_EQ(CentreOf(window, swatch), QColor(Qt::red));

    // A resize rebuilds the buffer at the new size and draws it again, before the next paint.
    const int before = swatch->draws;
    window.resize(320, 260);
    QCoreApplication::processEvents();
    EXPECT_EQ(swatch->GetBufferRect().size(), swatch->size());
    EXPECT_GT(swatch->draws, before);
    // The redraw after the resize got the argument of the latest CreateBuffer, 0, without anyone
    // passing it again.
    EXPECT_EQ(swatch->lastArgument, 0);
    EXPECT_EQ(CentreOf(window, swatch), QColor(Qt::red));

    EXPECT_TRUE(swatch->ReleaseResources());
    EXPECT_FALSE(swatch->IsActive());
    EXPECT_FALSE(swatch->IsBufferReady());
    EXPECT_EQ(CentreOf(window, swatch), background);
}

TEST(CustomControl, ReportItemsWriteTheirLabels) {
    test::UiApp();
    QWidget window;
    auto* swatch = new Swatch(&window);
    auto* label = new QLabel(&window);
    auto* other = new QLabel("stale", &window);

    EXPECT_FALSE(swatch->SetReportDetails(nullptr, 1, "Frames", true));
    // The refused null label left no item 1 behind to draw.
    EXPECT_FALSE(swatch->DrawReportItem(1, false));
    swatch->value = 5;
    EXPECT_TRUE(swatch->SetReportDetails(label, 1, "Frames", true));
    EXPECT_EQ(label->text(), "Frames 5");
    swatch->value = 6;
    EXPECT_FALSE(swatch->SetReportDetails(label, 1, "Lines", false));  // stored, not written
    EXPECT_EQ(label->text(), "Frames 5");

    // Refreshes do nothing while the control is inactive.
    EXPECT_FALSE(swatch->RefreshReportItem(1, true));
    swatch->Reset();
    EXPECT_TRUE(swatch->RefreshReportItem(1, true));
    EXPECT_EQ(label->text(), "Lines 6");
    label->setText("lines 6");  // differs only in case: written again
    EXPECT_TRUE(swatch->RefreshReportItem(1, true));
    EXPECT_EQ(label->text(), "Lines 6");

    // An empty format always writes an empty label.
    EXPECT_TRUE(swatch->SetReportDetails(other, 2, "", true));
    // Swatch would answer "item 2" here, so the empty label shows that its text was not used.
    EXPECT_EQ(other->text(), "");
    EXPECT_TRUE(swatch->RemoveReportDetails(2));
    EXPECT_FALSE(swatch->RemoveReportDetails(2));
    EXPECT_FALSE(swatch->RemoveReportDetails(77));
    // Report details outlive a release of resources.
    swatch->ReleaseResources();
    // Drawing an item works on an inactive control, where a refresh returned false above.
    EXPECT_TRUE(swatch->DrawReportItem(1, false));
}

TEST(CustomControl, DrawingLockTimesOut) {
    test::UiApp();
    Swatch swatch;
    ASSERT_TRUE(swatch.Lock(0));
    EXPECT_TRUE(swatch.Lock(10));  // the same thread may enter again
    // Two entries less one leave the lock held once, so the other thread must still be refused.
    swatch.Unlock();
    std::atomic<bool> result{true};
    std::chrono::milliseconds waited{};
    std::thread other([&] {
        const auto start = std::chrono::steady_clock::now();
        result = swatch.Lock(40);
        waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    });
    // The join also makes it sound to read waited, a plain variable that the thread wrote.
    other.join();
    EXPECT_FALSE(result);
    EXPECT_GE(waited.count(), 40);
    swatch.Unlock();
    std::thread again([&] {
        result = swatch.Lock(40);
        if (result) swatch.Unlock();
    });
    again.join();
    EXPECT_TRUE(result);
}

}  // namespace
}  // namespace halvarn
