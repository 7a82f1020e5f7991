#include "outputs/export/output_export_progress.h"

#include <algorithm>

#include "layers/layer.h"
#include "platform/format.h"
#include "presentation/data_output.h"

namespace halvarn {

void COutputExportProgress::SetText(const std::string& text) {
    text_ = text;
    while (!text_.empty() && (text_.back() == '.' || text_.back() == ' ')) text_.pop_back();
    Show(0);
}

void COutputExportProgress::SetStepCount(int steps, bool restart) {
    steps_ = std::max(steps, 1);
    if (restart) step_ = 0;
}

bool COutputExportProgress::OnProgress(double part) {
    const int percent = std::clamp(static_cast<int>(part * 100.0), 0, 100);
    const size_t waiting = layer_ ? layer_->GetQueueLength() : 0;
    // The activity text changes only when what it says does.
    if (percent != percent_ || waiting != waiting_) {
        waiting_ = waiting;
        Show(percent);
    }
    if (!cancelled_ && output_.IsStopRequested()) cancelled_ = true;
    return cancelled_;
}

void COutputExportProgress::NextStep() {
    ++step_;
    Show(0);
}

void COutputExportProgress::Show(int percent) {
    percent_ = percent;
    // The sink writes its file after the source's last step: it stays on the last one.
    const int step = std::min(step_ + 1, steps_);
    shown_ = StrFormat("%s, step %d of %d, %d%%", text_.empty() ? "Exporting" : text_.c_str(), step, steps_, percent);
    if (waiting_) shown_ += StrFormat(" (%zu file%s waiting)", waiting_, waiting_ == 1 ? "" : "s");
    output_.SetStatusText(shown_);
}

}  // namespace halvarn
