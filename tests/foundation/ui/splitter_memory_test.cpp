// A splitter that keeps the operator's pane sizes: the first pane takes the spare room, the
// others keep their size as the window grows, and a new splitter under the same key (the
// next start) has them again.
#include <gtest/gtest.h>

#include <QLabel>
#include <QSplitter>
#include <memory>

#include "foundation/ui/splitter_memory.h"
#include "platform/registry.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

const char kKey[] = "Software\\Morvane\\Halvarn\\Test\\Sticky";

// The handle moved as by the operator's drag (which reports splitterMoved).
struct Splitter : QSplitter {
    Splitter() : QSplitter(Qt::Vertical) {
        for (int i = 0; i < 2; ++i) {
            auto* pane = new QLabel("pane", this);
            pane->setMinimumHeight(60);
            addWidget(pane);
        }
        setCollapsible(1, true);
        KeepSplitterSizes(this, RegCurrentUser(), kKey, "Status height", 0, [] { return QList<int>{1}; });
        resize(300, 400);
        show();
    }
    void Drag(int position) { moveSplitter(position, 1); }
};

TEST(SplitterMemory, OtherPanesKeepTheirSizeAcrossResizesAndRestarts) {
    test::UiApp();
    {
        Splitter first;
        EXPECT_EQ(first.sizes()[1], 60) << "nothing stored: the second pane at its smallest";
        first.resize(300, 600);
        EXPECT_EQ(first.sizes()[1], 60) << "the first pane takes the growth";
        first.Drag(400);
        const int kept = first.sizes()[1];
        EXPECT_GT(kept, 150);
        first.resize(300, 700);
        EXPECT_EQ(first.sizes()[1], kept);

        Splitter next;  // the next start, in a smaller window
        EXPECT_EQ(next.sizes()[1], kept);
        EXPECT_EQ(next.sizes()[0], 400 - kept - next.handleWidth());
    }
    // Collapsed by the operator: it stays so.
    Splitter collapsing;
    collapsing.Drag(400);
    EXPECT_EQ(collapsing.sizes()[1], 0);
    Splitter after;
    EXPECT_EQ(after.sizes()[1], 0);
}

// The second pane stretching, without defaults: Qt's share until the operator moves it, then
// the first pane keeps its width.
TEST(SplitterMemory, ALaterPaneMayTakeTheSpareRoom) {
    test::UiApp();
    auto make = [] {
        auto splitter = std::make_unique<QSplitter>(Qt::Horizontal);
        for (int i = 0; i < 2; ++i) splitter->addWidget(new QLabel("pane"));
        KeepSplitterSizes(splitter.get(), RegCurrentUser(), kKey, "Width", 1);
        splitter->resize(400, 100);
        splitter->show();
        return splitter;
    };
    auto first = make();
    const QList<int> shared = first->sizes();
    EXPECT_NEAR(shared[0], shared[1], 2) << "two labels alike share alike";
    first->setSizes({120, 280});
    const int kept = first->sizes()[0];
    emit first->splitterMoved(kept, 1);  // as the handle's drag reports it
    first->resize(700, 100);
    EXPECT_EQ(first->sizes()[0], kept);
    auto next = make();
    EXPECT_EQ(next->sizes()[0], kept);
}

TEST(SplitterMemory, StoredTextIsReadStrictly) {
    EXPECT_EQ(ParseSplitterSizes("180,240"), (QList<int>{180, 240}));
    EXPECT_EQ(ParseSplitterSizes("0"), (QList<int>{0}));
    for (const char* bad : {"", "a,1", "-5", "12,"}) EXPECT_TRUE(ParseSplitterSizes(bad).isEmpty()) << bad;
}

}  // namespace
}  // namespace halvarn
