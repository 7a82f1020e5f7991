#pragma once
// The frame-synchronisation indicator of the reception pages: a green light with the tip
// "Frame synchronised", a red one with "Not frame synchronised".
class QLabel;

namespace halvarn {

// Shows the light for the flag; the picture and the tip change only when the light does.
// True when it changed.
bool SetSyncIndicator(QLabel* indicator, bool synchronised);

}  // namespace halvarn
