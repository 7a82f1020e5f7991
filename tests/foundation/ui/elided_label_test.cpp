// A long path in a label: cut in the middle to the label's width, the whole text kept, and no
// window widened for it.
#include <gtest/gtest.h>

#include <QVBoxLayout>
#include <QWidget>

#include "foundation/ui/elided_label.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

TEST(ElidedLabel, ALongPathIsCutInTheMiddleAndKeptWhole) {
    test::UiApp();
    const QString path = "/home/" + QString(200, 'o') + "/.local/share/Morvane/Pellmore/Images";
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* label = new CElidedLabel(path, &window);
    layout->addWidget(label);
    window.show();
    EXPECT_LT(window.width(), label->fontMetrics().horizontalAdvance(path) / 2) << "the window opens at a sane width";
    EXPECT_EQ(label->text(), path);
    const QString shown = label->ShownText();
    EXPECT_TRUE(shown.startsWith("/home/o")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("Pellmore/Images")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    // Wide enough: the whole path.
    window.resize(label->fontMetrics().horizontalAdvance(path) + 100, window.height());
    EXPECT_EQ(label->ShownText(), path);
}

}  // namespace
}  // namespace halvarn
