#pragma once
// "File acquisition": the transport layer's settings page (a tab of the ingester page). It
// edits its own copy of a transport layer's settings, the product filter tree included: one
// tree item with a check box per filter node.
#include <memory>
#include <string>

#include "pipeline/ui/layer_pages.h"
#include "transport/transport_layer_settings.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace halvarn {

class CToolTipManager;

class CTransportLayerSettingsDlg : public CLayerSettingsDlg {
    Q_OBJECT
public:
    static constexpr int kHoursMin = 1, kHoursMax = 168;

    explicit CTransportLayerSettingsDlg(QWidget* ownerPage = nullptr, QWidget* parent = nullptr);
    ~CTransportLayerSettingsDlg() override;

    // The settings being edited: the owner puts the layer's settings in before ShowValues
    // and takes them out after ReadValues.
    CTransportLayerSettings& GetSettings() { return settings_; }
    void SetSettings(const CTransportLayerSettings& settings) { settings_.CopyFrom(settings); }

    void ShowValues() override;
    bool ReadValues() override;
    void InitControls() override;
    void UpdateControlStates() override;

    // Operator actions, also used by tests.
    bool CheckHours();
    void OnChooseSource();
    void OnChooseArchive();
    void OnClearFileTypes();
    virtual void OnLookForFilesClicked();

    struct Controls {
        QCheckBox* acquire;
        QCheckBox* lookForFiles;
        QLineEdit* sourcePath;
        QPushButton* chooseSource;
        QCheckBox* archive;
        QLineEdit* archivePath;
        QPushButton* chooseArchive;
        QCheckBox* deleteOld;
        QSpinBox* hours;
        QLabel* hoursOld;
        QCheckBox* filterEnabled;
        QTreeWidget* tree;
        QCheckBox* processNew;
        QPushButton* clearTypes;
        QCheckBox* noDataAlarms;
    };
    const Controls& GetControls() const { return c_; }

protected:
    void DoDataExchange(bool saving) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The source folder chooser's title and prompt.
    std::string sourceTitle_ = "Source file path";
    std::string sourcePrompt_ = "Choose a folder in which source files can be found.";

private:
    void FillTree();
    void ReadTree();
    void ExchangeAndUpdate();

    Controls c_{};
    CTransportLayerSettings settings_;
    std::unique_ptr<CToolTipManager> tips_;
    bool filling_ = false;
};

// The transport tab of the DVB ingesters: files always come from the DVB software's folder.
class CDVBTransportLayerSettingsDlg : public CTransportLayerSettingsDlg {
    Q_OBJECT
public:
    explicit CDVBTransportLayerSettingsDlg(QWidget* ownerPage = nullptr, QWidget* parent = nullptr);
    void OnLookForFilesClicked() override;
};

}  // namespace halvarn
