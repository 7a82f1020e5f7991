#pragma once
// The small pictures of the image job dialogs, drawn in code: the colour swatch of a plane and
// the marks of a plane whose product will or will not be oversampled.
#include <QColor>
#include <QPixmap>

namespace halvarn {

QPixmap PlaneSwatch(const QColor& colour);
// An upward arrow on amber (will be oversampled) or a tick on green (will not).
QPixmap OversampledIcon();
QPixmap NotOversampledIcon();

}  // namespace halvarn
