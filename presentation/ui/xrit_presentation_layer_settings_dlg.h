#pragma once
// The "Output" page of every xRIT mission: a folder chosen for the map overlays also goes to
// the projected outputs of image data. Each mission's page adds its own outputs after these.
#include "presentation/ui/presentation_layer_settings_dlg.h"

namespace halvarn {

class CXRITPresentationLayerSettingsDlg : public CPresentationLayerSettingsDlg {
    Q_OBJECT
public:
    explicit CXRITPresentationLayerSettingsDlg(QWidget* ownerPage = nullptr, QWidget* parent = nullptr);
    bool BrowseMapOverlaysPath() override;
};

}  // namespace halvarn
