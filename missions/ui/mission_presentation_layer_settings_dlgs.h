#pragma once
// The "Output" pages of the missions. Each hands a map overlays folder chosen on it to the
// outputs of its mission that draw map overlays, after the xRIT page's projected outputs where
// it is one. The GK-2A UHRIT and MTG LI ingesters use the plain page: nothing of theirs takes
// the folder.
#include "presentation/ui/presentation_layer_settings_dlg.h"
#include "presentation/ui/xrit_presentation_layer_settings_dlg.h"

namespace halvarn {

// EUMETCast LRIT and HRIT: the Tolma image output of image data (1111).
class CMSGXRITPresentationLayerSettingsDlg : public CXRITPresentationLayerSettingsDlg {
    Q_OBJECT
public:
    explicit CMSGXRITPresentationLayerSettingsDlg(QWidget* ownerPage = nullptr, QWidget* parent = nullptr);
    bool BrowseMapOverlaysPath() override;
};

// EUMETCast Other: the image output of netCDF data (1120).
class CEUMETCastSAFPresentationLayerSettingsDlg : public CPresentationLayerSettingsDlg {
    Q_OBJECT
public:
    explicit CEUMETCastSAFPresentationLayerSettingsDlg(QWidget* ownerPage = nullptr, QWidget* parent = nullptr);
    bool BrowseMapOverlaysPath() override;
};

// GOES LRIT: the Tolma image output of image data (1112).
class CGOESLRITPresentationLayerSettingsDlg : public CXRITPresentationLayerSettingsDlg {
    Q_OBJECT
public:
    explicit CGOESLRITPresentationLayerSettingsDlg(QWidget* ownerPage = nullptr, QWidget* parent = nullptr);
    bool BrowseMapOverlaysPath() override;
};

// GOES HRIT: the same output as GOES LRIT.
class CGOESHRITPresentationLayerSettingsDlg : public CXRITPresentationLayerSettingsDlg {
    Q_OBJECT
public:
    explicit CGOESHRITPresentationLayerSettingsDlg(QWidget* ownerPage = nullptr, QWidget* parent = nullptr);
    bool BrowseMapOverlaysPath() override;
};

// Electro LRIT and HRIT: the Tolma image output of image data (1115).
class CElectroXRITPresentationLayerSettingsDlg : public CXRITPresentationLayerSettingsDlg {
    Q_OBJECT
public:
    explicit CElectroXRITPresentationLayerSettingsDlg(QWidget* ownerPage = nullptr, QWidget* parent = nullptr);
    bool BrowseMapOverlaysPath() override;
};

// HimawariCast LRIT and HRIT: the Tolma image output of image data (1113).
class CHimawariCastXRITPresentationLayerSettingsDlg : public CXRITPresentationLayerSettingsDlg {
    Q_OBJECT
public:
    explicit CHimawariCastXRITPresentationLayerSettingsDlg(QWidget* ownerPage = nullptr, QWidget* parent = nullptr);
    bool BrowseMapOverlaysPath() override;
};

// GK-2A LRIT and HRIT: the Tolma image output of image data (1114).
class CGK2AXRITPresentationLayerSettingsDlg : public CXRITPresentationLayerSettingsDlg {
    Q_OBJECT
public:
    explicit CGK2AXRITPresentationLayerSettingsDlg(QWidget* ownerPage = nullptr, QWidget* parent = nullptr);
    bool BrowseMapOverlaysPath() override;
};

// COMS: the same output as GK-2A.
class CCOMSXRITPresentationLayerSettingsDlg : public CXRITPresentationLayerSettingsDlg {
    Q_OBJECT
public:
    explicit CCOMSXRITPresentationLayerSettingsDlg(QWidget* ownerPage = nullptr, QWidget* parent = nullptr);
    bool BrowseMapOverlaysPath() override;
};

// EUMETCast MTG FCI: the Tolma image output of image data (1130).
class CMTGFCIPresentationLayerSettingsDlg : public CPresentationLayerSettingsDlg {
    Q_OBJECT
public:
    explicit CMTGFCIPresentationLayerSettingsDlg(QWidget* ownerPage = nullptr, QWidget* parent = nullptr);
    bool BrowseMapOverlaysPath() override;
};

}  // namespace halvarn
