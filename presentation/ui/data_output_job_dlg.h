#pragma once
// The job dialog base of the output kinds. Every kind shows "Name:", "Service:", "Data type:"
// and "Product:"; kinds that write files add the "Save" group (path and file-name rules) and
// the "Archive" group. The dialog edits a working copy of the job (made by the kind's settings)
// and copies it into the job only on OK; the kinds add their own controls below the common
// ones and validate them in Validate.
#include <cstdint>
#include <memory>
#include <string>

#include <QStringList>

#include "foundation/ui/sticky_dlg.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QVBoxLayout;

namespace halvarn {

class CAvailableData;
class CAvailableDataSubType;
class CDataOutputJob;
class CDataOutputSettings;

class CDataOutputJobDlg : public CModalSettingsDlg {
    Q_OBJECT
public:
    // The groups a kind shows beside the name, service, data type and product.
    enum Groups : int { kNoGroups = 0, kSaveGroup = 1, kArchiveGroup = 2 };
    static constexpr int kLimitMin = 1, kLimitMax = 366;

    explicit CDataOutputJobDlg(QWidget* parent = nullptr, int groups = kNoGroups);
    ~CDataOutputJobDlg() override;

    // Keeps the tree (for the lists; its folder becomes the dialog's default folder), the file
    // type code, the settings and the job edited (not owned; must outlive the dialog), and makes
    // the working copy. False without settings or when the kind makes no jobs.
    bool SetUp(CAvailableData* tree, int32_t fileTypeCode, const CDataOutputSettings* settings, CDataOutputJob* job);
    // SetUp without a tree, then shows the values at once.
    void SetJob(CDataOutputJob* job, const CDataOutputSettings* settings);
    CDataOutputJob* GetWorkingJob() const { return working_.get(); }
    const CDataOutputSettings* GetSettings() const { return settings_; }
    CAvailableData* GetTree() const { return tree_; }
    int32_t GetFileTypeCode() const { return fileTypeCode_; }
    // Replaces the folder chooser of "Choose..." (tests); null restores the system's.
    void SetFolderChooser(CFolderChooser* chooser) { chooser_ = chooser; }

    void InitControls() override;
    void ShowValues() override;
    bool ReadValues() override;
    void UpdateControlStates() override;
    // Reads and validates the controls; only then copies the working job into the job.
    void OnOK() override;
    // Escape and the close box: asks before throwing away what the operator changed ("Cancel"
    // throws it away at once).
    void reject() override;
    // The job, when the operator changed something since the dialog opened.
    std::string UnconfirmedChanges() const override;

    // The operator's actions (also used by tests). A kind extends the service and data type
    // changes to refresh what depends on them.
    virtual void OnServiceChanged();
    virtual void OnSubTypeChanged();
    void OnUseDefaultPath(bool useDefault);
    void BrowsePath();
    // One of the four exclusive file-name choices: 0 build automatically, 1 job name,
    // 2 original name, 3 the file name.
    void OnFileNameChoice(int choice);
    void OnInclude(QCheckBox* box);
    void OnArchiveEnabled();
    void OnUseDefaultArchive(bool useDefault);
    void BrowseArchivePath();
    void OnManageArchive();
    // False (after its message, unless leaving) when the file name is needed and empty.
    bool ReadFileName();
    // False after its message when the archive limit is out of range.
    bool ReadArchiveLimit();
    // Whether an include box is still checked; else (with warn) the warning, and the clicked
    // box is checked again.
    bool CheckFileNameItems(QCheckBox* clicked, bool warn);

    struct Controls {
        QLineEdit* name;
        QComboBox* service;
        QComboBox* subType;
        QComboBox* product;
        // The "Save" group.
        QRadioButton* useDefaultPath;
        QRadioButton* useThisPath;
        QLabel* defaultPath;
        QLineEdit* path;
        QPushButton* pathChoose;
        QRadioButton* buildAutomatically;
        QRadioButton* useJobName;
        QRadioButton* useOriginalName;
        QRadioButton* useFileName;
        QCheckBox* includeStream;
        QCheckBox* includeService;
        QCheckBox* includeSubType;
        QCheckBox* includeProducts;
        QCheckBox* includeTime;
        QLineEdit* fileName;
        // The "Archive" group.
        QCheckBox* archiveEnabled;
        QRadioButton* useDefaultArchive;
        QRadioButton* useThisArchive;
        QLineEdit* archivePath;
        QPushButton* archiveChoose;
        QLabel* archivePathLabel;
        QCheckBox* manage;
        QSpinBox* limit;
        QLabel* limitLabel;
        QPushButton* ok;
        QPushButton* cancel;
    };
    const Controls& GetControls() const { return c_; }
    QLineEdit* NameEdit() const { return c_.name; }
    QComboBox* ServiceCombo() const { return c_.service; }
    QComboBox* SubTypeCombo() const { return c_.subType; }
    QComboBox* ProductCombo() const { return c_.product; }

protected:
    // The kind's own checks before OK is taken; false keeps the dialog open.
    virtual bool Validate() { return true; }
    // A job needs a name, and a folder when it does not use the default path.
    bool CheckNameAndPath();
    // Whether a product of the tree is offered in the product list.
    virtual bool AcceptProductName(const std::string& subType, const std::string& product) const;
    // Refills a product list of the kind (the "Product:" list is filled by the base) with the
    // accepted products of the job's service and data type.
    void FillProductCombo(QComboBox* combo);
    // The job's data type node in the tree; null without one.
    CAvailableDataSubType* FindJobSubType() const;
    // The layout below the common controls, where the kinds add theirs.
    QVBoxLayout* KindLayout() const { return kindLayout_; }
    // "<kind> output settings" and the placement under "<kind> job".
    void SetKindCaption();
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    // Keeps the whole window, OK and Cancel with it, in the free area of its screen: a window
    // larger than that (grown by a preview, or opened at a size kept from a larger screen)
    // shrinks to it, as far as its smallest size allows, and one partly off it comes back.
    void KeepOnScreen();

private:
    void BuildSaveGroup(QVBoxLayout* layout);
    void BuildArchiveGroup(QVBoxLayout* layout);
    void FillServices();
    void FillSubTypes();
    void FillProducts();
    // Whether the operator changed something since the dialog opened.
    bool Changed() const;

    CAvailableData* tree_ = nullptr;
    int32_t fileTypeCode_ = -1;
    CDataOutputJob* job_ = nullptr;
    const CDataOutputSettings* settings_ = nullptr;
    std::unique_ptr<CDataOutputJob> working_;
    CFolderChooser* chooser_ = nullptr;
    Controls c_{};
    QVBoxLayout* kindLayout_ = nullptr;
    bool filling_ = false;
    // The controls as the dialog showed them, taken once its lists are filled.
    QStringList shownState_;
    bool stateTaken_ = false;
    bool keepingOnScreen_ = false;
};

}  // namespace halvarn
