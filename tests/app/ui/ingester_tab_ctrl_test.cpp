// The tab control's animated state images: a new image redraws the tab, not the page under it.
#include <gtest/gtest.h>

#include <QEvent>
#include <QTabBar>
#include <QWidget>

#include "app/ui/ingester_tab_ctrl.h"
#include "support/event_pump.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    // Returning false lets the event go on to the widget, so counting does not stop the painting.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

TEST(IngesterTabCtrl, NewStateImagesRedrawOnlyTheTabs) {
    test::UiApp();
    CIngesterTabCtrl tabs;
    auto* first = new QWidget;
    auto* second = new QWidget;
    // The first argument is the tab's id, used by SetTabImage below; the result is its index.
    ASSERT_EQ(tabs.InsertIngesterTab(2, "EUMETCast HRIT", 0, first), 0);
    ASSERT_EQ(tabs.InsertIngesterTab(5, "GOES LRIT", 2, second), 1);
    PaintCounter page, bar;
    first->installEventFilter(&page);
    tabs.tabBar()->installEventFilter(&bar);
    tabs.resize(600, 400);
    tabs.show();
    ASSERT_TRUE(test::PumpUntil([&] { return page.paints > 0 && bar.paints > 0; }, 10));
    test::PumpUntil([] { return false; }, 0);

    // Cleared only after the first paints have been seen, so that those of the opening are not
    // counted against the images.
    page.paints = bar.paints = 0;
    const qint64 shown = tabs.tabIcon(0).cacheKey();
    // Both tabs end on image 1, which the comparison of their icons relies on.
    for (int image : {2, 3, 4, 5, 6, 9, 0, 1}) {
        tabs.SetTabImage(2, image);
        tabs.SetTabImage(5, image);
        QApplication::processEvents();
    }
    ASSERT_TRUE(test::PumpUntil([&] { return bar.paints > 0; }, 10));
    EXPECT_NE(tabs.tabIcon(0).cacheKey(), shown) << "the image changed";
    // Copies of one QIcon share a cache key, while icons built separately have different ones.
    EXPECT_EQ(tabs.tabIcon(0).cacheKey(), tabs.tabIcon(1).cacheKey()) << "one icon for each image, made once";
    EXPECT_EQ(page.paints, 0) << "the current page was redrawn for a tab image";

    // Unknown ids and images change nothing.
    tabs.SetTabImage(7, 3);
    // 10 and -1 go to the first tab alone, so if either took effect its icon would no longer match
    // the second's.
    tabs.SetTabImage(2, 10);
    tabs.SetTabImage(2, -1);
    EXPECT_EQ(tabs.tabIcon(0).cacheKey(), tabs.tabIcon(1).cacheKey());
}

}  // namespace
}  // namespace halvarn
