#pragma once
// The base of the system's double-buffered, self-painted controls: an off-screen buffer of the
// client size that paints copy, rebuilt on resize, a timed drawing lock for subclasses, and a
// table of report items whose texts the control writes into labels of the surrounding dialog.
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <map>
#include <string>

#include "foundation/timed_lock.h"
#include "foundation/ui/themed_control.h"

class QLabel;

namespace halvarn {

struct CReportDetails {
    QPointer<QLabel> label;  // never null when stored
    std::string format;
};

class CCustomControl : public QWidget, public CThemedControl {
    Q_OBJECT
public:
    explicit CCustomControl(QWidget* parent = nullptr);
    ~CCustomControl() override;

    // The drawing lock, polled every 5 ms; a time-out of 0 waits without limit.
    bool Lock(uint64_t timeoutMs);
    void Unlock();

    // Stores (or replaces) the label and format of a report item; with drawNow, writes it.
    bool SetReportDetails(QLabel* label, int item, const std::string& format, bool drawNow);
    bool RemoveReportDetails(int item);

    virtual bool Reset();
    virtual bool ReleaseResources();
    virtual bool Redraw(intptr_t argument);
    // Writes the item's text into its label; false when the item has none.
    virtual bool DrawReportItem(int item, bool onlyIfChanged);
    virtual bool CreateBuffer(bool redraw, intptr_t argument);
    virtual bool FreeBuffer();
    // Subclasses draw into the buffer; the base draws nothing.
    virtual bool DrawContent(intptr_t argument);
    virtual bool FreeGdiObjects();
    virtual bool RefreshReportItem(int item, bool onlyIfChanged);
    virtual std::string FormatReportText(int item, const std::string& format);

    bool IsActive() const { return active_; }
    bool IsBufferReady() const { return bufferReady_; }
    // The buffer that paints copy (subclasses draw into it).
    QImage* GetBuffer() { return bufferReady_ ? &buffer_ : nullptr; }
    QRect GetBufferRect() const { return bufferRect_; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool active_ = false;
    bool bufferReady_ = false;
    CTimedLock lock_;
    QImage buffer_;
    QRect bufferRect_;
    std::map<int, CReportDetails> reports_;
};

}  // namespace halvarn
