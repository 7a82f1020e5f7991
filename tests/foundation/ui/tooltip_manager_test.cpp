/*
 * Sends help events to shown widgets and compares the tip that QToolTip then holds with the text
 * given to the manager. A TipWindow supplies a shown window with two controls and a manager
 * already attached to it. QToolTip keeps one tip for the whole process, so a test that shows a tip
 * hides it or waits for it to go before it ends. Each test calls test::UiApp() first, because no
 * widget can be made without a QApplication.
 */
#include "foundation/ui/tooltip_manager.h"

#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

#include "ui_test_app.h"

namespace halvarn {
namespace {

// Rests the mouse on a point of the widget, as the platform does before a tip.
void Hover(QWidget* widget, QPoint pos) {
    QHelpEvent help(QEvent::ToolTip, pos, widget->mapToGlobal(pos));
    QApplication::sendEvent(widget, &help);
}

// Qt draws the tip in a top-level label of its own, known only by its object name. A hidden label
// left from an earlier tip is passed over, and null means no tip is showing.
QLabel* TipLabel() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "qtooltip_label" && w->isVisible()) return qobject_cast<QLabel*>(w);
    }
    return nullptr;
}

// The window is declared first, so it exists before the children that take it as parent.
// Destruction runs the other way: the manager goes while the controls still live, then the window
// deletes them.
struct TipWindow {
    QWidget window;
    QLineEdit* folder = new QLineEdit(&window);
    QPushButton* alarms = new QPushButton("Alarms", &window);
    CToolTipManager tips;
    TipWindow() {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(folder);
        layout->addWidget(alarms);
        layout->addStretch();
        window.resize(300, 200);
        window.show();
        tips.Create(&window);
    }
};

TEST(ToolTipManager, ControlsShowTheirTexts) {
    test::UiApp();
    TipWindow w;
    ASSERT_TRUE(w.tips.AddTool(w.folder, "/srv/ingest/Pellmore/Log files"));
    ASSERT_TRUE(w.tips.AddTool(w.alarms, "Alarms"));
    // Without this attribute Qt shows tips only in the active window.
    EXPECT_TRUE(w.window.testAttribute(Qt::WA_AlwaysShowToolTips));

    Hover(w.folder, {5, 5});
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), "/srv/ingest/Pellmore/Log files");
    Hover(w.alarms, {5, 5});
    EXPECT_EQ(QToolTip::text(), "Alarms");

    // A new folder chosen later: the tip follows.
    EXPECT_TRUE(w.tips.UpdateTipText(w.folder, "/srv/other"));
    Hover(w.folder, {5, 5});
    EXPECT_EQ(QToolTip::text(), "/srv/other");
    QToolTip::hideText();
}

TEST(ToolTipManager, ControlsWithoutAWindowAreRefused) {
    test::UiApp();
    CToolTipManager tips;
    QLineEdit orphan;  // no parent window
    EXPECT_FALSE(tips.AddTool(nullptr, "x"));
    EXPECT_FALSE(tips.AddTool(&orphan, "x"));
    EXPECT_EQ(tips.GetToolText(&orphan), "");
    EXPECT_FALSE(tips.UpdateTipText(&orphan, "y"));
    EXPECT_FALSE(tips.AddToolRect(nullptr, QRect(0, 0, 5, 5), "x", 1));

    // A control that goes away is forgotten.
    TipWindow w;
    auto* temporary = new QLabel("gone", &w.window);
    ASSERT_TRUE(w.tips.AddTool(temporary, "soon gone"));
    delete temporary;
    EXPECT_FALSE(w.tips.UpdateTipText(temporary, "y"));
}

TEST(ToolTipManager, LineBreaksStartNewLines) {
    test::UiApp();
    TipWindow w;
    ASSERT_TRUE(w.tips.AddTool(w.alarms, "Locked\nClick to unlock"));
    Hover(w.alarms, {5, 5});
    EXPECT_EQ(QToolTip::text(), "Locked\nClick to unlock");
    QLabel* label = TipLabel();
    ASSERT_NE(label, nullptr);
    // The text alone would match even if it were drawn on one line, so the label's height must
    // also hold two.
    const int line = label->fontMetrics().lineSpacing();
    EXPECT_GE(label->sizeHint().height(), 2 * line);
    QToolTip::hideText();
}

TEST(ToolTipManager, LongTextsWrapAtTheMaximumWidth) {
    test::UiApp();
    std::string text;
    for (int i = 0; i < 200; ++i) text += (i ? " " : "") + std::string("segment") + std::to_string(i);
    const QFont font = QToolTip::font();
    const QString wrapped = CToolTipManager::WrapTipText(text, font);
    const QStringList lines = wrapped.split('\n');
    EXPECT_GT(lines.size(), 1);
    const QFontMetrics metrics(font);
    for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), CToolTipManager::kMaxTipWidth);
    // The words are joined by single blanks, so turning each break back into a blank must give the
    // text exactly: wrapping may replace a blank but not add or drop one.
    QString joined = wrapped;
    joined.replace('\n', ' ');
    EXPECT_EQ(joined.toStdString(), text);
    // A single word longer than the width stays whole; a short text is untouched.
    const std::string word(400, 'W');
    EXPECT_EQ(CToolTipManager::WrapTipText(word, font).toStdString(), word);
    EXPECT_EQ(CToolTipManager::WrapTipText("Unlocked", font), "Unlocked");
}

TEST(ToolTipManager, RectanglesOfTheClientArea) {
    test::UiApp();
    TipWindow w;
    // The rectangle spans x 250 to 289 and y 150 to 189, so (260, 160) is inside and (10, 190) is
    // not.
    const QRect lockArea(250, 150, 40, 40);
    ASSERT_TRUE(w.tips.AddToolRect(&w.window, lockArea, "Unlocked", 7));
    Hover(&w.window, {260, 160});
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), "Unlocked");
    EXPECT_TRUE(w.tips.UpdateTipText(&w.window, 7, "Locked"));
    // The id is part of the key: 7 was added for this window, 8 was not.
    EXPECT_FALSE(w.tips.UpdateTipText(&w.window, 8, "Locked"));
    Hover(&w.window, {260, 160});
    EXPECT_EQ(QToolTip::text(), "Locked");
    Hover(&w.window, {10, 190});  // outside every rectangle: the tip goes (after its fade delay)
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 3000));
}

}  // namespace
}  // namespace halvarn
