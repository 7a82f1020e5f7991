#pragma once
// The two bases of every layer's pages: the settings page shown as a tab of its ingester's
// page, and the modeless status window opened from that page. Both keep the owning ingester
// page and refresh their control states when it posts a refresh (after starting the ingester
// or changing its state text).
#include <QEvent>
#include <QPointer>
#include <string>

#include "foundation/ui/sticky_dlg.h"

namespace halvarn {

class CLayerStatus;

// The event an ingester page posts to its layer pages so that each enables or disables its
// controls for the ingester's new state.
inline constexpr QEvent::Type kRefreshControlStatesEvent = static_cast<QEvent::Type>(QEvent::User + 360);
// Posts the refresh to a page (nothing for null).
void PostRefreshControlStates(QObject* page);

class CLayerSettingsDlg : public CSettingsDlg {
    Q_OBJECT
public:
    explicit CLayerSettingsDlg(QWidget* ownerPage = nullptr, QWidget* parent = nullptr);
    ~CLayerSettingsDlg() override;

    std::string GetCaption() const { return caption_; }
    void SetCaption(const std::string& caption) { caption_ = caption; }
    QWidget* GetOwnerPage() const { return ownerPage_; }
    void SetOwnerPage(QWidget* page) { ownerPage_ = page; }
    // Whether the owning ingester is stopped; the ingester page keeps it current before it
    // posts the refresh. Some controls may only be used while it is stopped.
    void SetIngesterStopped(bool stopped) { ingesterStopped_ = stopped; }
    bool IsIngesterStopped() const { return ingesterStopped_; }

protected:
    bool event(QEvent* event) override;
    void DoDataExchange(bool saving) override;

private:
    std::string caption_ = "Settings";
    QPointer<QWidget> ownerPage_;
    bool ingesterStopped_ = true;
};

class CLayerStatusDlg : public CStatusDlg {
    Q_OBJECT
public:
    explicit CLayerStatusDlg(QWidget* ownerPage = nullptr, QWidget* parent = nullptr);
    ~CLayerStatusDlg() override;

    QWidget* GetOwnerPage() const { return ownerPage_; }
    void SetOwnerPage(QWidget* page) { ownerPage_ = page; }

    // True when the window exists, a status is given and the window is visible or
    // onlyIfVisible is false; each layer's page then fills its controls from the status.
    virtual bool ShowStatus(const CLayerStatus* status, bool onlyIfVisible);

protected:
    bool event(QEvent* event) override;

private:
    QPointer<QWidget> ownerPage_;
};

}  // namespace halvarn
