#include "pipeline/ui/layer_pages.h"

#include <QCoreApplication>

namespace halvarn {

void PostRefreshControlStates(QObject* page) {
    if (page) QCoreApplication::postEvent(page, new QEvent(kRefreshControlStatesEvent));
}

CLayerSettingsDlg::CLayerSettingsDlg(QWidget* ownerPage, QWidget* parent)
    : CSettingsDlg(parent), ownerPage_(ownerPage) {
    // A tab page: no frame or caption of its own.
    setWindowFlags(Qt::Widget);
}

CLayerSettingsDlg::~CLayerSettingsDlg() = default;

void CLayerSettingsDlg::DoDataExchange(bool) {}

bool CLayerSettingsDlg::event(QEvent* event) {
    if (event->type() == kRefreshControlStatesEvent) {
        if (HasWindow()) UpdateControlStates();
        return true;
    }
    return CSettingsDlg::event(event);
}

CLayerStatusDlg::CLayerStatusDlg(QWidget* ownerPage, QWidget* parent) : CStatusDlg(parent), ownerPage_(ownerPage) {}

CLayerStatusDlg::~CLayerStatusDlg() = default;

bool CLayerStatusDlg::ShowStatus(const CLayerStatus* status, bool onlyIfVisible) {
    return HasWindow() && status && (isVisible() || !onlyIfVisible);
}

bool CLayerStatusDlg::event(QEvent* event) {
    if (event->type() == kRefreshControlStatesEvent) {
        if (HasWindow()) UpdateControlStates();
        return true;
    }
    return CStatusDlg::event(event);
}

}  // namespace halvarn
