#pragma once
// The progress of a projected export run by an output: its steps shown as the layer's activity
// text (with the files waiting behind it), and the layer's stop as the cancel, so a stop ends
// a long export at its next step.
#include <string>

#include "outputs/export/export_progress.h"

namespace halvarn {

class CDataOutput;
class CLayer;

class COutputExportProgress : public CExportProgress {
public:
    // layer may be null (no queue to count).
    COutputExportProgress(CDataOutput& output, CLayer* layer) : output_(output), layer_(layer) {}

    void SetText(const std::string& text) override;
    void SetStepCount(int steps, bool restart) override;
    bool OnProgress(double part) override;
    void NextStep() override;

    bool IsCancelled() const { return cancelled_; }
    // The text last shown, without the output's name.
    const std::string& GetShownText() const { return shown_; }

private:
    void Show(int percent);

    CDataOutput& output_;
    CLayer* layer_;
    std::string text_;
    std::string shown_;
    int steps_ = 1;
    int step_ = 0;
    int percent_ = -1;
    size_t waiting_ = 0;
    bool cancelled_ = false;
};

}  // namespace halvarn
