#pragma once
// A horizontal slider with slim tick marks (three pixels at the bottom edge, at both ends of the
// range and at every tick) and, when enabled, a highlighted selection range in its channel.
#include <QSlider>
#include <vector>

#include "foundation/ui/themed_control.h"

namespace halvarn {

class CSlimlineSliderControl : public QSlider, public CThemedControl {
    Q_OBJECT
public:
    explicit CSlimlineSliderControl(QWidget* parent = nullptr);

    // Ticks at minimum + k * step for every k >= 1 below the maximum (the ends are drawn anyway).
    void SetTicSpacing(int step);
    const std::vector<int>& GetTics() const { return tics_; }
    void ClearTics() { tics_.clear(); }

    // The selection range, shown while it is enabled.
    void EnableSelectionRange(bool enable);
    void SetSelection(int start, int end);
    int GetSelectionStart() const { return selStart_; }
    int GetSelectionEnd() const { return selEnd_; }

    // The x of a position on the channel; an empty range puts every position at its left end.
    int PositionToX(int position) const;
    // The x of every mark in drawing order: minimum, the ticks, maximum.
    std::vector<int> TickMarkXs() const;

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<int> tics_;
    bool selRange_ = false;
    int selStart_ = 0;
    int selEnd_ = 0;
};

}  // namespace halvarn
