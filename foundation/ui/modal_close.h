#pragma once
// A close that does not wait for the operator (a termination signal): the modal windows still
// open (a dialog, a question over it) are closed innermost first, as Cancel leaves them but
// without their questions, so that their loops end and the program's own close can run.
#include <string>
#include <vector>

namespace halvarn {

// Closes every open modal window; answers a line for the log for each, naming it and what of
// it was dropped.
std::vector<std::string> CloseModalWindows();

}  // namespace halvarn
