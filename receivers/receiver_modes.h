#pragma once
// The modes a receiver is programmed for (the data type numbers of the received downlinks):
// their names and RF ranges, shared by receivers, their settings and downconverters, and the
// rule by which every frequency is rounded to a step and limited to its mode's range.
#include <string>

namespace halvarn {

// "(unknown)" for a mode not in the table.
std::string ReceiverModeName(int mode);
// MHz; 0 to 0 for a mode not in the table (and for mode 34, which has no RF range).
double ReceiverModeMinimumFrequency(int mode);
double ReceiverModeMaximumFrequency(int mode);
// Modes a receiver accepts in SetMode (31 and 34 have no receiver setting).
bool IsProgrammableReceiverMode(int mode);
// Rounds f (> 0) half up to a multiple of step (> 0); with clamp, limits it to [lo, hi]
// (hi wins when the range is empty, so a mode without a range gives 0).
double QuantiseFrequencyTo(double f, double step, double lo, double hi, bool clamp);

// "%.3fMHz"; FormatFrequency gives "(unknown)" for 0 and below.
std::string FormatMegahertz(double mhz);
std::string FormatFrequency(double mhz);

}  // namespace halvarn
