#pragma once
// Status texts shown in labels that wrap: a number stays on the line of its unit ("every 10 s",
// not "every 10" and "s)" on the next line).
#include <QString>

namespace halvarn {

// The text with a no-break space between each number and the unit that follows it (s, ms, min,
// h, %, bytes, kB, MB, GB).
QString KeepNumbersWithUnits(const QString& text);

}  // namespace halvarn
