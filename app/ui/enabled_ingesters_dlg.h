#pragma once
// "Ingesters": which ingesters the main window shows, one ticked row per ingester id in
// display order. At least one must stay ticked; hiding some asks first (their ingesters stop).
#include "foundation/ui/sticky_dlg.h"

class QListWidget;

namespace halvarn {

class CPellmoreAppSettings;

class CEnabledIngestersDlg : public CModalSettingsDlg {
    Q_OBJECT
public:
    explicit CEnabledIngestersDlg(CPellmoreAppSettings* settings, QWidget* parent = nullptr);

    void ShowValues() override;
    bool ReadValues() override;
    void OnOK() override;
    QListWidget* List() const { return list_; }

private:
    CPellmoreAppSettings* settings_;
    QListWidget* list_;
};

}  // namespace halvarn
