#pragma once
// What the operator can change in a window: the texts, choices, ticks and values of every input
// control below it, and the texts and ticks of its lists. Two captures compare equal when
// nothing was changed in between, whichever control the change was made in; a combo box counts
// by its chosen text only, so that a list the program refills (serial ports coming and going)
// is no change.
#include <QStringList>

class QWidget;

namespace halvarn {

QStringList CaptureInputState(const QWidget* root);

}  // namespace halvarn
