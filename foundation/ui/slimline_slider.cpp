/*
 * Draws a slider in layers: the style's empty channel, the selection range, the thumb, then its
 * own tick marks along the bottom edge. Ticks and selection are held as slider positions and
 * turned into pixels by PositionToX at each paint, so they follow a new width. The ticks are
 * worked out from the range in force when SetTicSpacing runs, so set the range first and call it
 * again after a range change.
 */
#include "foundation/ui/slimline_slider.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

namespace halvarn {

namespace {
constexpr int kTickLength = 3;
}

CSlimlineSliderControl::CSlimlineSliderControl(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setTickPosition(QSlider::NoTicks);
}

void CSlimlineSliderControl::SetTicSpacing(int step) {
    tics_.clear();
    if (step <= 0) return;
    // The ends are left out because TickMarkXs adds them: 0 to 8 with step 4 stores only 4. The
    // 64-bit counter keeps pos + step from overflowing near the largest int.
    for (long long pos = static_cast<long long>(minimum()) + step; pos < maximum(); pos += step)
        tics_.push_back(static_cast<int>(pos));
    update();
}

void CSlimlineSliderControl::EnableSelectionRange(bool enable) {
    selRange_ = enable;
    update();
}

// The values are stored as given; paintEvent draws no range when end lies before start.
void CSlimlineSliderControl::SetSelection(int start, int end) {
    selStart_ = start;
    selEnd_ = end;
    update();
}

// Maps a position to where the thumb's middle stands, half a thumb in from each channel end. With
// a channel from 0, 110 wide, and a thumb of 11, left is 5 and right 104, so position 50 of 0 to
// 100 gives 54.5, cut to 54.
int CSlimlineSliderControl::PositionToX(int position) const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect channel = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const int w = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this).width();
    const int left = channel.left() + w / 2;
    const int right = channel.left() + channel.width() - (w - w / 2);
    if (maximum() == minimum()) return left;
    const double x = left + static_cast<double>(position - minimum()) / (maximum() - minimum()) * (right - left);
    return static_cast<int>(x);
}

std::vector<int> CSlimlineSliderControl::TickMarkXs() const {
    std::vector<int> xs{PositionToX(minimum())};
    for (int tic : tics_) {
        if (tic >= 0) xs.push_back(PositionToX(tic));
    }
    xs.push_back(PositionToX(maximum()));
    return xs;
}

QSize CSlimlineSliderControl::sizeHint() const {
    QSize size = QSlider::sizeHint();
    // Makes room for the marks, which paintEvent takes away from the style's channel and thumb.
    size.rheight() += kTickLength + 2;
    return size;
}

bool CSlimlineSliderControl::event(QEvent* event) {
    HandleThemeEvent(event);
    return QSlider::event(event);
}

void CSlimlineSliderControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool themed = OpenTheme(this, "TrackBar", true) && IsThemed();
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.tickPosition = QSlider::NoTicks;
    // The channel and the thumb leave room for the marks at the bottom.
    option.rect.setBottom(option.rect.bottom() - kTickLength - 1);

    // The channel without the style's own fill up to the thumb: the selection range is the
    // only highlight in it.
    QStyleOptionSlider channelOption = option;
    channelOption.subControls = QStyle::SC_SliderGroove;
    // The style fills the channel from one end up to the thumb; putting the position at that end
    // leaves the fill no length.
    channelOption.sliderPosition = channelOption.sliderValue = channelOption.upsideDown ? maximum() : minimum();
    style()->drawComplexControl(QStyle::CC_Slider, &channelOption, &painter, this);
    if (selRange_ && themed && selEnd_ >= selStart_) {
        const QRect channel = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
        // The drawn channel is a thin bar in the middle of its rectangle.
        const int middle = channel.center().y();
        // Both corners of the rectangle are inclusive, so an equal start and end still show a bar
        // two pixels wide. The height is five pixels around the middle, less in a channel too low
        // for it.
        const QRect sel(QPoint(PositionToX(selStart_), std::max(channel.top() + 1, middle - 2)),
                        QPoint(PositionToX(selEnd_) + 1, std::min(channel.bottom() - 1, middle + 2)));
        if (sel.height() > 0) painter.fillRect(sel, palette().highlight());
    }
    // The thumb comes after the selection so that it lies on top of it.
    option.subControls = QStyle::SC_SliderHandle;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);

    painter.setPen(QPen(themed ? palette().color(QPalette::Dark) : palette().color(QPalette::ButtonText), 1));
    const int bottom = height() - 1;
    for (int x : TickMarkXs()) painter.drawLine(x, bottom - kTickLength + 1, x, bottom);
}

}  // namespace halvarn
