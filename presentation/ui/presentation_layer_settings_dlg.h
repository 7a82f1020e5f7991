#pragma once
// "Output": the presentation layer's settings page (a tab of the ingester page). The map
// overlays folder, whether previews are kept in the archives, the master switch of the outputs
// and one tree of file types, their output kinds and the kinds' jobs (called "outputs" here),
// each with a check box. From the tree the operator adds, edits, duplicates and deletes jobs
// and opens a kind's own settings. The page edits the ingester page's settings copy in place.
#include <cstdint>
#include <memory>
#include <string>

#include "pipeline/ui/layer_pages.h"
#include "presentation/presentation_layer_settings.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace halvarn {

class CAvailableData;
class CDataOutputJob;
class CDataOutputSettings;
class CDataOutputSettingsArray;
class CDataOutputSettingsType;
class COverlays;

class CPresentationLayerSettingsDlg : public CLayerSettingsDlg {
    Q_OBJECT
public:
    explicit CPresentationLayerSettingsDlg(QWidget* ownerPage = nullptr, QWidget* parent = nullptr);
    ~CPresentationLayerSettingsDlg() override;

    // The ingester page's transfer: the overlays and the preview switch are copied, the
    // outputs are edited in place in the settings copy (which must outlive the page's use).
    void GetValuesFrom(CPresentationLayerSettings& settings);
    void PutValuesInto(CPresentationLayerSettings* settings) const;
    // The outputs edited (not owned; null: none). The tree is rebuilt at the next ShowValues.
    void SetOutputSettings(CDataOutputSettingsArray* outputs);
    CDataOutputSettingsArray* GetOutputSettings() const { return outputs_; }
    // The status tree handed to the job dialogs (not owned).
    void SetStatusTree(CAvailableData* tree) { tree_ = tree; }
    COverlays& GetOverlays() { return *overlays_; }
    void SetFolderChooser(CFolderChooser* chooser) { chooser_ = chooser; }

    void ShowValues() override;
    bool ReadValues() override;
    void InitControls() override;
    void UpdateControlStates() override;
    // Chooses the map overlays folder. True when a folder was chosen; the mission pages then
    // hand it to the outputs that draw map overlays.
    virtual bool BrowseMapOverlaysPath();

    // Operator actions (also used by tests).
    void OnOutputData();
    void OnStorePreviews();
    void OnOutputSettings();
    void OnAddOutput();
    void OnEditOutput();
    void OnDuplicateOutput();
    void OnDeleteOutput();
    // Warns when enabled jobs would write files of the same names to the same folder (with
    // job: that job's clashes only); true when it warned.
    bool WarnOfNameClashes(const CDataOutputJob* job);
    // The context menu for an item: the job menu, the output menu, or null for a file type or
    // no item (no item selects the first file type). The caller owns the menu.
    QMenu* ContextMenuFor(QTreeWidgetItem* item);

    // The page values.
    bool outputData = false;
    bool storePreviews = false;
    std::string mapOverlaysFolder;

    // What the tree's selection decodes to.
    int32_t GetSelectedType() const { return selectedType_; }
    int32_t GetSelectedOutputId() const { return selectedOutput_; }
    CDataOutputJob* GetSelectedJob() const { return selectedJob_; }
    // The tree item of a file type, an output under it, or a job under that (null: none).
    QTreeWidgetItem* FindTypeItem(int32_t code) const;
    QTreeWidgetItem* FindOutputItem(int32_t code, int32_t outputId) const;
    QTreeWidgetItem* FindJobItem(const CDataOutputJob* job) const;

    struct Controls {
        QLabel* folderLabel;
        QLineEdit* folder;
        QPushButton* folderChoose;
        QCheckBox* storePreviews;
        QCheckBox* outputData;
        QTreeWidget* tree;
        QFrame* noDetailsFrame;
        QLabel* noDetails;
        QPlainTextEdit* details;
        QPushButton* settings;
        QPushButton* add;
        QPushButton* edit;
        QPushButton* duplicate;
        QPushButton* remove;
    };
    const Controls& GetControls() const { return c_; }

protected:
    void DoDataExchange(bool saving) override;
    // Writes the page's overlay folder into the outputs the targets name (when the page has
    // output settings).
    void HandOverMapOverlaysPath(const MissionTable& targets);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AddJobToSelectedOutput(CDataOutputSettings& settings, CDataOutputJob* original);
    void RebuildTree();
    // Widens the tree beside its details when a name does not fit (a job just added or renamed).
    void FitTreeToNames();
    void UpdateDetails();
    void OnTreeItemChanged(QTreeWidgetItem* item, int column);
    void OnTreeContextMenu(const QPoint& position);
    // Selects an item, expanding its ancestors.
    void SelectItem(QTreeWidgetItem* item);
    QTreeWidgetItem* InsertJobItem(QTreeWidgetItem* outputItem, CDataOutputJob* job);
    CDataOutputSettingsType* SelectedTypeSettings() const;
    CDataOutputSettings* SelectedOutputSettings() const;

    std::unique_ptr<COverlays> overlays_;
    CDataOutputSettingsArray* outputs_ = nullptr;
    CAvailableData* tree_ = nullptr;
    CFolderChooser* chooser_ = nullptr;
    Controls c_{};
    int32_t selectedType_ = -1;
    int32_t selectedOutput_ = 0;
    CDataOutputJob* selectedJob_ = nullptr;
    QTreeWidgetItem* outputItem_ = nullptr;
    QTreeWidgetItem* jobItem_ = nullptr;
    bool filling_ = false;
};

}  // namespace halvarn
