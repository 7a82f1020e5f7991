#pragma once
// "Map options manager": the modal dialog in which the operator creates, edits, previews, saves
// and removes map options. It shows one map option at a time: its name in an editable list of
// the saved ones ("(new)" first), the projection and earth model, the projection's parameters
// (easy mode: only a centre latitude and longitude, the map fitted north-south to it), the
// image size and resolution, a description of the projection, and a preview of the map with
// its overlays. Two change states: "saved" (nothing to write) and "not applied" (the preview
// does not show the values yet).
#include <array>
#include <string>
#include <vector>

#include "foundation/settings.h"
#include "foundation/ui/sticky_dlg.h"
#include "foundation/ui/tooltip_manager.h"
#include "navigation/map_options.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace halvarn {

class CImageControl;

class CMapOptionsManagerDlgSettings : public CSettings {
public:
    bool Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) override;
    int32_t easyMode = 1;

protected:
    void DescribeValues(CSettingsValues& values) override;
};

class CMapOptionsManagerDlg : public CStickyDlg {
    Q_OBJECT
public:
    explicit CMapOptionsManagerDlg(QWidget* parent = nullptr);
    ~CMapOptionsManagerDlg() override;

    // Set by the opener before the modal run.
    void SetWorkFolder(const std::string& folder) { workFolder_ = folder; }
    void SetOverlayFolder(const std::string& folder) { overlayFolder_ = folder; }
    void SetMapOptionName(const std::string& name) { name_ = name; }
    // The map option shown at the end; empty for a new, unsaved one.
    const std::string& GetMapOptionName() const { return name_; }

    void InitControls() override;
    void ShowValues() override;
    void UpdateControlStates() override;
    void OnResize(int dx, int dy) override;
    void OnCancel() override;

    void RefreshControls(bool resetParameters, bool showValues, bool updateStates);
    void ReadControls(bool fromControls);
    void SetChanged(bool changed, bool updateStates);
    // False: stay (the operator cancelled, or saving failed).
    bool CheckSaveChanges(bool current, bool select, bool updateData, bool updateStates);
    bool LoadMapOption(int index, bool showValues, bool updateStates);
    bool SaveMapOption(bool fromList, bool select, bool updateData, bool updateStates);
    bool PreparePreview();

    // Handlers, as the controls run them.
    void OnSelectMapOption();
    void OnEditMapOptionName();
    void OnSave() { SaveMapOption(true, true, true, true); }
    void OnRemove();
    void OnEasyMode() { OnMode(true); }
    void OnAdvancedMode() { OnMode(false); }
    void OnCentreOnStation();
    void OnProjectionChanged();
    void OnOverlays();
    void OnApply();
    void OnCursorMoved();
    // The value checks run when an edit loses the focus.
    void CheckLatitude();
    void CheckLongitude();
    void CheckFalseNorthing();
    void CheckFalseEasting();
    void CheckStandardParallel(int which);
    void CheckWidth();
    void CheckHeight();
    void CheckResolution();

    // For the owner and tests.
    const CReprojectionDefinition& MapOption() const { return option_; }
    bool IsSaved() const { return saved_; }
    bool IsNotApplied() const { return notApplied_; }
    bool IsEasyMode() const { return easyMode_; }
    int ListIndex() const { return listIndex_; }
    const CMapOptionsManagerDlgSettings& Settings() const { return settings_; }

    QComboBox* nameList_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QPushButton* removeButton_ = nullptr;
    QPushButton* zoomOutButton_ = nullptr;
    QPushButton* zoomInButton_ = nullptr;
    QRadioButton* easyRadio_ = nullptr;
    QRadioButton* advancedRadio_ = nullptr;
    QComboBox* projectionList_ = nullptr;
    QPlainTextEdit* description_ = nullptr;
    QComboBox* spheroidList_ = nullptr;
    QCheckBox* centreBox_ = nullptr;
    QLabel* latitudeLabel_ = nullptr;
    QLineEdit* latitudeEdit_ = nullptr;
    QLabel* latitudeUnit_ = nullptr;
    QLabel* longitudeLabel_ = nullptr;
    QLineEdit* longitudeEdit_ = nullptr;
    QLabel* longitudeUnit_ = nullptr;
    QLabel* northingLabel_ = nullptr;
    QLineEdit* northingEdit_ = nullptr;
    QLabel* northingUnit_ = nullptr;
    QLabel* eastingLabel_ = nullptr;
    QLineEdit* eastingEdit_ = nullptr;
    QLabel* eastingUnit_ = nullptr;
    QLabel* parallel1Label_ = nullptr;
    QLineEdit* parallel1Edit_ = nullptr;
    QLabel* parallel1Unit_ = nullptr;
    QLabel* parallel2Label_ = nullptr;
    QLineEdit* parallel2Edit_ = nullptr;
    QLabel* parallel2Unit_ = nullptr;
    QLineEdit* widthEdit_ = nullptr;
    QLineEdit* heightEdit_ = nullptr;
    QLineEdit* resolutionEdit_ = nullptr;
    QPushButton* overlaysButton_ = nullptr;
    QPushButton* applyButton_ = nullptr;
    QLabel* hintIcon_ = nullptr;
    QLabel* hintText_ = nullptr;
    CImageControl* preview_ = nullptr;
    QLabel* positionLabel_ = nullptr;
    QLabel* cursorColumn_ = nullptr;  // hidden: the preview reports the pointer's pixel here
    QLabel* cursorLine_ = nullptr;
    QPushButton* closeButton_ = nullptr;

    // The projection codes in list order, and the earth models.
    static const std::vector<int>& ProjectionOrder();
    static const std::vector<int>& SpheroidOrder();
    // The description shown for a projection (with the hints the predicates call for).
    static std::string DescriptionText(int projectionCode);

protected:
    void DoDataExchange(bool saving) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    enum Text { kLatitude, kLongitude, kNorthing, kEasting, kParallel1, kParallel2, kWidth, kHeight, kResolution, kTexts };

    void BuildWindow();
    void FillMapOptionList();
    void FillProjectionCombo();
    void FillSpheroidCombo();
    void OnMode(bool easy);
    void SetSaveHighlight(bool hot);
    void SaveSettings();
    void SetPreviewRedraw(bool redraw);

    CMapOptionsManagerDlgSettings settings_;
    CToolTipManager toolTips_;
    std::vector<int> projectionMap_;
    std::vector<int> spheroidMap_;
    std::string workFolder_;
    std::string overlayFolder_;
    bool saved_ = true;
    bool notApplied_ = false;
    std::string name_;
    CReprojectionDefinition option_;
    bool easyMode_ = true;
    bool parallelCheckRunning_ = false;
    int listIndex_ = -1;
    int modeIndex_ = 0;
    bool centreBox_checked_ = false;
    int projectionIndex_ = -1;
    int spheroidIndex_ = -1;
    std::array<std::string, kTexts> texts_;
    bool settingsSaved_ = false;
};

}  // namespace halvarn
