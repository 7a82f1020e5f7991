// Status texts in labels that wrap keep each number on the line of its unit.
#include "foundation/ui/status_text.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QTextLayout>

#include "ui_test_app.h"

namespace halvarn {
namespace {

TEST(StatusText, ANumberKeepsItsUnitOnItsLine) {
    const QChar nbsp(QChar::Nbsp);
    const struct {
        const char* text;
        QString kept;
    } cases[] = {
        {"Could not open data source - Connection refused (tried again every 10 s)",
         QString("Could not open data source - Connection refused (tried again every 10") + nbsp + "s)"},
        {"Waiting 250 ms, 3 min or 2 h", QString("Waiting 250") + nbsp + "ms, 3" + nbsp + "min or 2" + nbsp + "h"},
        {"Created ingest buffer of size 15000 bytes, 12 MB free, 90 %",
         QString("Created ingest buffer of size 15000") + nbsp + "bytes, 12" + nbsp + "MB free, 90" + nbsp + "%"},
        // Words that only begin like a unit, and numbers without one, are left as they are.
        {"2 sets of 4 segments, channel 10 south", "2 sets of 4 segments, channel 10 south"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(KeepNumbersWithUnits(c.text), c.kept) << c.text;
}

// Laid out as a wrapping label does, in a width that ends just after the number: the plain
// text leaves "s)" alone on the last line, the kept one takes the number down with its unit.
TEST(StatusText, AWrappedLineBreaksBeforeTheNumberNotAfterIt) {
    test::UiApp();
    const QString text = "Could not open data source - Connection refused (tried again every 10 s)";
    const QFont font = QApplication::font();
    const qreal width = QFontMetricsF(font).horizontalAdvance(text.left(text.indexOf("10 s") + 2)) + 1;
    const auto lastLine = [&](const QString& shown) {
        QTextLayout layout(shown, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        QString last;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            last = shown.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
        return last.trimmed();
    };
    EXPECT_EQ(lastLine(text), "s)") << "the width ends just after the number";
    EXPECT_EQ(lastLine(KeepNumbersWithUnits(text)), QString("10") + QChar(QChar::Nbsp) + "s)");
}

}  // namespace
}  // namespace halvarn
