#pragma once
// The dialogs of the projected outputs. The job dialog edits what a job exports: its products
// (a sorted list with ticks; typed names are kept as user products), the data planes, and the
// map option, shown as a preview of the map's size with its overlay. The settings dialog edits
// the default path and archive. Both take their kind's exporter for the format's name, the
// extension and the checks.
#include <memory>
#include <string>

#include "navigation/map_options.h"
#include "presentation/ui/data_output_job_dlg.h"
#include "presentation/ui/data_output_settings_dlg.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace halvarn {

class CGeostationaryProjectedExporter;
class CImageControl;
class CProjectedOutputJob;

class CProjectedOutputJobDlg : public CDataOutputJobDlg {
    Q_OBJECT
public:
    // The dialog owns the exporter (may be none: the format reads "Unknown").
    CProjectedOutputJobDlg(QWidget* parent, std::unique_ptr<CGeostationaryProjectedExporter> exporter);
    ~CProjectedOutputJobDlg() override;

    // The preview's and the map options manager's working folder (default: the system's
    // temporary folder); the map options' folder (default: the user's).
    void SetWorkFolder(const std::string& folder) { workFolder_ = folder; }
    void SetMapOptionsBase(const std::string& folder) { mapOptionsBase_ = folder; }

    void InitControls() override;
    void ShowValues() override;
    bool ReadValues() override;
    void UpdateControlStates() override;
    void OnResize(int dx, int dy) override;

    // The operator's actions (also used by tests).
    void RefreshProductList(bool start);
    void OnAdd();
    void OnDelete();
    void SetAllTicks(bool ticked);
    void OnDataBox(QCheckBox* box);
    void OnMapOptionChosen();
    void OnEditMapOptions();
    void LoadMapOptionPreview(int index);
    void OnCursorMoved();

    QListWidget* ProductList() const { return list_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* DeleteButton() const { return delete_; }
    QPushButton* TickAllButton() const { return tickAll_; }
    QPushButton* UntickAllButton() const { return untickAll_; }
    QCheckBox* RawBox() const { return raw_; }
    QCheckBox* CalibratedBox() const { return calibrated_; }
    QCheckBox* AdditionalBox() const { return additional_; }
    QLabel* SummaryLabel() const { return summary_; }
    QLabel* ExtensionLabel() const { return extension_; }
    QComboBox* MapOptionCombo() const { return mapOptions_; }
    QPushButton* EditMapOptionsButton() const { return editMapOptions_; }
    QPushButton* ZoomOutButton() const { return zoomOut_; }
    QPushButton* ZoomInButton() const { return zoomIn_; }
    CImageControl* Preview() const { return preview_; }
    QLabel* PositionLabel() const { return position_; }
    QLabel* CursorColumnLabel() const { return cursorColumn_; }
    QLabel* CursorLineLabel() const { return cursorLine_; }
    const CReprojectionDefinition& PreviewedMapOption() const { return mapOption_; }
    std::string GetFormatName() const;

protected:
    bool Validate() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    CProjectedOutputJob* Job() const;

private:
    void OnServiceOrSubTypeChanged();
    void OnItemChanged(QListWidgetItem* item);
    void RemoveUnnamedItems();
    void ShowSummary();
    void StoreProducts();

    std::unique_ptr<CGeostationaryProjectedExporter> exporter_;
    CReprojectionDefinition mapOption_;
    std::string workFolder_;
    std::string mapOptionsBase_;
    std::string lastService_, lastSubType_;
    bool showing_ = false;
    // The combos change while the base fills them, before the job's values are shown.
    bool valuesShown_ = false;
    bool changingItem_ = false;

    QListWidget* list_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* tickAll_ = nullptr;
    QPushButton* untickAll_ = nullptr;
    QCheckBox* raw_ = nullptr;
    QCheckBox* calibrated_ = nullptr;
    QCheckBox* additional_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* extension_ = nullptr;
    QComboBox* mapOptions_ = nullptr;
    QPushButton* editMapOptions_ = nullptr;
    QPushButton* zoomOut_ = nullptr;
    QPushButton* zoomIn_ = nullptr;
    CImageControl* preview_ = nullptr;
    QLabel* position_ = nullptr;
    QLabel* cursorColumn_ = nullptr;
    QLabel* cursorLine_ = nullptr;
};

// The job dialog of the segmented (xRIT and MTG FCI) projected outputs: only products whose
// latest first segment came in decompressed are offered.
class CSegmentedProjectedOutputJobDlg : public CProjectedOutputJobDlg {
    Q_OBJECT
public:
    using CProjectedOutputJobDlg::CProjectedOutputJobDlg;

protected:
    bool AcceptProductName(const std::string& subType, const std::string& product) const override;
};

class CProjectedOutputSettingsDlg : public CDataOutputSettingsDlg {
    Q_OBJECT
public:
    CProjectedOutputSettingsDlg(QWidget* parent, std::unique_ptr<CGeostationaryProjectedExporter> exporter);
    ~CProjectedOutputSettingsDlg() override;
    void InitControls() override;
    QLabel* DefaultsText() const { return defaults_; }
    std::string GetFormatName() const;

private:
    std::unique_ptr<CGeostationaryProjectedExporter> exporter_;
    QLabel* defaults_ = nullptr;
};

// The output-type ids of the projected outputs: xRIT 6110 to 6140, MTG FCI 6210 to 6240.
inline constexpr int32_t kProjectedOutputIds[] = {6110, 6120, 6130, 6140, 6210, 6220, 6230, 6240};

// Enters the projected outputs' dialogs in the table of output dialogs, each with an exporter
// of its own kind (made through the output factory, so a kind registered later serves too).
void RegisterProjectedOutputDialogs();

}  // namespace halvarn
