/*
 * Paints the widget from an off-screen image rather than drawing in the paint event. Reset
 * switches the control on but leaves it without a buffer; CreateBuffer then makes one and can have
 * DrawContent fill it, and paintEvent copies it until ReleaseResources drops the buffer and
 * switches the control off. Separately, a map ties item numbers to labels, whose texts come from
 * FormatReportText. None of the drawing or report methods takes the lock, so callers that need it
 * hold it themselves.
 */
#include "foundation/ui/custom_control.h"

#include <QLabel>
#include <QPainter>
#include <QPaintEvent>

namespace halvarn {

CCustomControl::CCustomControl(QWidget* parent) : QWidget(parent) {}

// Virtual calls stop at this class during destruction, so a subclass's FreeGdiObjects is not
// reached from here; its own destructor must free its objects.
CCustomControl::~CCustomControl() { CCustomControl::ReleaseResources(); }

bool CCustomControl::Lock(uint64_t timeoutMs) { return lock_.Lock(timeoutMs, 5); }

void CCustomControl::Unlock() { lock_.Unlock(); }

bool CCustomControl::SetReportDetails(QLabel* label, int item, const std::string& format, bool drawNow) {
    if (!label) return false;
    reports_[item] = CReportDetails{label, format};
    return drawNow ? DrawReportItem(item, false) : false;
}

bool CCustomControl::RemoveReportDetails(int item) { return reports_.erase(item) > 0; }

bool CCustomControl::Reset() {
    ReleaseResources();
    active_ = true;
    if (mouseGrabber() == this) releaseMouse();
    return true;
}

bool CCustomControl::ReleaseResources() {
    FreeBuffer();
    FreeGdiObjects();
    active_ = false;
    return true;
}

bool CCustomControl::Redraw(intptr_t argument) { return DrawContent(argument); }

bool CCustomControl::DrawReportItem(int item, bool onlyIfChanged) {
    auto it = reports_.find(item);
    if (it == reports_.end()) return false;
    QLabel* label = it->second.label;
    if (!label) return false;  // the label went with its dialog
    std::string text;
    if (!it->second.format.empty()) text = FormatReportText(item, it->second.format);
    const QString qtext = QString::fromStdString(text);
    if (onlyIfChanged && label->text() == qtext) return true;
    label->setText(qtext);
    return true;
}

bool CCustomControl::CreateBuffer(bool redraw, intptr_t argument) {
    FreeBuffer();
    bufferRect_ = rect();
    const qreal ratio = devicePixelRatioF();
    // Sized in device pixels: 200 x 100 at a ratio of 1.5 gives 300 x 150. The ratio set below
    // lets drawing keep widget coordinates.
    buffer_ = QImage(bufferRect_.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    // A zero-sized widget also gives a null image, which is accepted; for a non-empty area it is a
    // failure and bufferReady_ stays false.
    if (buffer_.isNull() && !bufferRect_.isEmpty()) return false;
    buffer_.setDevicePixelRatio(ratio);
    buffer_.fill(palette().color(QPalette::Window));
    bufferReady_ = true;
    if (redraw) DrawContent(argument);
    return true;
}

bool CCustomControl::FreeBuffer() {
    buffer_ = QImage();
    bufferReady_ = false;
    return true;
}

bool CCustomControl::DrawContent(intptr_t) { return bufferReady_; }

bool CCustomControl::FreeGdiObjects() { return true; }

bool CCustomControl::RefreshReportItem(int item, bool onlyIfChanged) {
    return active_ ? DrawReportItem(item, onlyIfChanged) : false;
}

std::string CCustomControl::FormatReportText(int, const std::string&) { return std::string(); }

bool CCustomControl::event(QEvent* event) {
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) {
        HandleThemeEvent(event);
        // Runs even without a buffer, so an override must check GetBuffer for null.
        DrawContent(0);
    }
    return QWidget::event(event);
}

void CCustomControl::paintEvent(QPaintEvent* event) {
    if (!active_ || !bufferReady_ || event->region().isEmpty()) return;
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), buffer_);
}

void CCustomControl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (active_ && bufferReady_) CreateBuffer(true, 0);
}

}  // namespace halvarn
