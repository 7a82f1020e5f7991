#pragma once
// The dialogs of the Tolma image outputs. The job dialog adds to the image job dialog one grey
// plane or three colour planes (a product list per plane, which plane is the master, whether
// each plane's product will be oversampled), the enhancement curve and the job's map overlays;
// the settings dialog edits the default path, archive and default overlays. The xRIT kinds
// offer only products filed with their data no longer compressed.
#include <array>
#include <string>

#include "outputs/ui/image_output_job_dlg.h"
#include "presentation/ui/data_output_settings_dlg.h"

class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace halvarn {

class CTolmaImageOutputJob;

class CTolmaImageOutputJobDlg : public CImageOutputJobDlg {
    Q_OBJECT
public:
    static constexpr int kPlanes = 3;

    explicit CTolmaImageOutputJobDlg(QWidget* parent = nullptr);

    void InitControls() override;
    void UpdateControlStates() override;
    void OnOK() override;
    void OnServiceChanged() override;
    void OnSubTypeChanged() override;

    // The operator's actions.
    void SetPlaneMode(bool multi);
    // The second and third plane rows and the oversample column: shown in multi-plane mode.
    void ShowPlaneRows(bool multi);
    void OnMasterRadio(int index);
    void OnEnhancementChanged();
    void OnDefaultOverlays(bool useDefault);
    void OnEditOverlays();
    void UpdateOversampleIcons();
    // Whether the plane's product will be oversampled, as its mark says.
    bool ShowsOversampled(int plane) const;

    CTolmaImageOutputJob* TolmaJob() const;

    struct PlaneControls {
        QRadioButton* single;
        QRadioButton* multi;
        QLabel* oversampleTitle;
        std::array<QRadioButton*, kPlanes> master;
        std::array<QLabel*, kPlanes> swatch;
        std::array<QComboBox*, kPlanes> product;
        std::array<QLabel*, kPlanes> oversample;
        QComboBox* enhancement;
        QRadioButton* defaultOverlays;
        QRadioButton* customOverlays;
        QPushButton* editOverlays;
    };
    const PlaneControls& Planes() const { return pc_; }

protected:
    void AfterProductEdit() override { UpdateOversampleIcons(); }

private:
    void RefillPlaneLists();
    void ShowMasterRadio(int index);

    PlaneControls pc_{};
    std::array<bool, kPlanes> oversampled_{};
};

// The xRIT kinds (1110 to 1115): products still compressed in the tree are not offered.
class CXRITTolmaImageOutputJobDlg : public CTolmaImageOutputJobDlg {
    Q_OBJECT
public:
    using CTolmaImageOutputJobDlg::CTolmaImageOutputJobDlg;

protected:
    bool AcceptProductName(const std::string& subType, const std::string& product) const override;
};

// The MTG FCI kind (1130): every product the data type holds a latest product of, whatever its
// segments.
class CMTGFCITolmaImageOutputJobDlg : public CTolmaImageOutputJobDlg {
    Q_OBJECT
public:
    using CTolmaImageOutputJobDlg::CTolmaImageOutputJobDlg;

protected:
    bool AcceptProductName(const std::string& subType, const std::string& product) const override;
};

class CTolmaImageOutputSettingsDlg : public CDataOutputSettingsDlg {
    Q_OBJECT
public:
    explicit CTolmaImageOutputSettingsDlg(QWidget* parent = nullptr);

    void InitControls() override;
    void OnOK() override;
    // "Map overlays...": edits the working copy's default overlays.
    void OnMapOverlays();
    QPushButton* MapOverlaysButton() const { return mapOverlays_; }

private:
    QPushButton* mapOverlays_ = nullptr;
};

// Enters the dialogs of the Tolma image and PGM outputs in the table of output dialogs.
void RegisterImageOutputDialogs();

}  // namespace halvarn
