#pragma once
// Progress of a projected export as a dialog shows it: a text, a number of steps, the part
// of the current step done, and the user's cancel. Optional everywhere; the outputs pass none.
#include <string>

namespace halvarn {

class CExportProgress {
public:
    virtual ~CExportProgress() = default;
    virtual void SetText(const std::string& text) = 0;
    virtual void SetStepCount(int steps, bool restart) = 0;
    // The part of the current step done (0..1); true when the user has cancelled.
    virtual bool OnProgress(double part) = 0;
    virtual void NextStep() = 0;
};

}  // namespace halvarn
