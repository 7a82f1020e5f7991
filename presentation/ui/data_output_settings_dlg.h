#pragma once
// The settings dialog base of the output kinds that have settings of their own: the default
// path of new jobs and the default archive. It edits a working copy (a new object of the same
// kind) and gives the original the default path and archive only on OK; the kinds copy their
// own values in their OnOK.
#include <memory>
#include <string>

#include "foundation/ui/sticky_dlg.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

namespace halvarn {

class CAvailableData;
class CDataOutputSettings;

class CDataOutputSettingsDlg : public CModalSettingsDlg {
    Q_OBJECT
public:
    static constexpr int kLimitMin = 1, kLimitMax = 366;

    explicit CDataOutputSettingsDlg(QWidget* parent = nullptr);
    ~CDataOutputSettingsDlg() override;

    // Keeps the tree and the settings edited (not owned) and makes the working copy; false
    // without settings or when the factory knows no kind of their id.
    bool SetUp(CAvailableData* tree, CDataOutputSettings* settings);
    CDataOutputSettings* GetWorkingSettings() const { return working_.get(); }
    CDataOutputSettings* GetSettings() const { return settings_; }
    void SetFolderChooser(CFolderChooser* chooser) { chooser_ = chooser; }

    void InitControls() override;
    void ShowValues() override;
    bool ReadValues() override;
    void UpdateControlStates() override;
    void OnOK() override;

    void BrowseDefaultPath();
    void OnArchiveEnabled();
    void BrowseArchivePath();
    void OnManageArchive();

    struct Controls {
        QLineEdit* defaultPath;
        QPushButton* defaultPathChoose;
        QCheckBox* archiveEnabled;
        QLabel* archivePathLabel;
        QLineEdit* archivePath;
        QPushButton* archiveChoose;
        QCheckBox* manage;
        QSpinBox* limit;
        QLabel* limitLabel;
    };
    const Controls& GetControls() const { return c_; }

protected:
    // The layout below the common controls, where the kinds add theirs.
    QVBoxLayout* KindLayout() const { return kindLayout_; }

private:
    CAvailableData* tree_ = nullptr;
    CDataOutputSettings* settings_ = nullptr;
    std::unique_ptr<CDataOutputSettings> working_;
    CFolderChooser* chooser_ = nullptr;
    Controls c_{};
    QVBoxLayout* kindLayout_ = nullptr;
};

}  // namespace halvarn
