#pragma once
// The dialogs of the Tolma chart output: the job dialog (the common job controls with the
// "Save" and "Archive" groups, and a preview of the chosen chart) and the settings dialog
// (default path and default archive).
#include <string>

#include "presentation/ui/data_output_job_dlg.h"
#include "presentation/ui/data_output_settings_dlg.h"

class QCheckBox;
class QLabel;
class QStackedWidget;

namespace halvarn {

class CAvailableDataProduct;
class CImageControl;

class CTolmaChartOutputJobDlg : public CDataOutputJobDlg {
    Q_OBJECT
public:
    explicit CTolmaChartOutputJobDlg(QWidget* parent = nullptr);

    // The preview control's working folder (default: the system's temporary folder).
    void SetWorkFolder(const std::string& folder) { workFolder_ = folder; }

    void InitControls() override;
    void ShowValues() override;
    void OnResize(int dx, int dy) override;

    // The product of that index of the job, shown when it has a preview picture.
    void LoadPreview(int index);
    void FitPreview();
    void OnFitPreviewClicked();
    // The product combo's text applied (chosen from the list or left).
    void OnProductChanged();

    CImageControl* Preview() const { return preview_; }
    QCheckBox* FitBox() const { return fit_; }
    QLabel* NoPreviewLabel() const { return noPreview_; }
    bool IsPreviewShown() const;
    // How often a picture was loaded into the preview (tests).
    int GetPreviewLoads() const { return previewLoads_; }
    // The product chosen for a name: the latest when complete, else the previous one, else
    // the incomplete latest one.
    static CAvailableDataProduct* ChooseProduct(CAvailableData* tree, const std::string& service, int32_t fileType,
                                                const std::string& subType, const std::string& name);

protected:
    // Only charts: products whose first segment came in still encoded.
    bool AcceptProductName(const std::string& subType, const std::string& product) const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnServiceOrSubTypeChanged();
    void ShowPreview(bool shown);

    CImageControl* preview_ = nullptr;
    QCheckBox* fit_ = nullptr;
    QLabel* noPreview_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    bool fitPreview_ = true;
    bool showing_ = false;
    // The combos change while the base fills them, before the job's values are shown.
    bool valuesShown_ = false;
    std::string workFolder_;
    std::string lastService_, lastSubType_;
    int previewLoads_ = 0;
};

class CTolmaChartOutputSettingsDlg : public CDataOutputSettingsDlg {
    Q_OBJECT
public:
    explicit CTolmaChartOutputSettingsDlg(QWidget* parent = nullptr);
    void InitControls() override;
};

// Enters the chart output's dialogs in the table of output dialogs.
void RegisterTolmaChartOutputDialogs();

}  // namespace halvarn
