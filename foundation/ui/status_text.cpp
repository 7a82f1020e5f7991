/*
 * Swaps the space between a digit and its unit for a no-break space.
 */
#include "foundation/ui/status_text.h"

#include <QRegularExpression>

namespace halvarn {

QString KeepNumbersWithUnits(const QString& text) {
    // The unit must be a whole word: "5 sheets" keeps its plain space.
    static const QRegularExpression numberAndUnit(R"((\d) (?=(ms|s|min|h|%|bytes|kB|MB|GB)(\W|$)))");
    QString kept = text;
    kept.replace(numberAndUnit, QStringLiteral("\\1") + QChar(QChar::Nbsp));
    return kept;
}

}  // namespace halvarn
