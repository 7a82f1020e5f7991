#pragma once
// What the operator can change in a window: the texts, choices, ticks and values of every input
// control below it, and the texts and ticks of its lists. Two captures compare equal when
// nothing was changed in between, whichever control the change was made in.
#include <QStringList>

class QWidget;

namespace halvarn {

QStringList CaptureInputState(const QWidget* root);

}  // namespace halvarn
