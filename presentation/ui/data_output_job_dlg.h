#pragma once
// The job dialog base of the output kinds: "Name:", "Service:", "Data type:" and "Product:"
// of a job. It edits a working copy of the job (made by the kind's settings) and copies it
// into the job on OK; the kinds add their own controls below the common ones and validate
// them in Validate.
#include <memory>
#include <string>

#include "foundation/ui/sticky_dlg.h"

class QComboBox;
class QGridLayout;
class QLineEdit;
class QVBoxLayout;

namespace halvarn {

class CDataOutputJob;
class CDataOutputSettings;

class CDataOutputJobDlg : public CModalSettingsDlg {
    Q_OBJECT
public:
    explicit CDataOutputJobDlg(QWidget* parent = nullptr);
    ~CDataOutputJobDlg() override;

    // The job edited (not owned; must outlive the dialog) and the settings of its kind.
    void SetJob(CDataOutputJob* job, const CDataOutputSettings* settings);
    CDataOutputJob* GetWorkingJob() const { return working_.get(); }
    const CDataOutputSettings* GetSettings() const { return settings_; }

    void ShowValues() override;
    bool ReadValues() override;
    // Reads and validates the controls; only then copies the working job into the job.
    void OnOK() override;

    QLineEdit* NameEdit() const { return name_; }
    QComboBox* ServiceCombo() const { return service_; }
    QComboBox* SubTypeCombo() const { return subType_; }
    QComboBox* ProductCombo() const { return product_; }

protected:
    // The kind's own checks before OK is taken; false keeps the dialog open.
    virtual bool Validate() { return true; }
    // The layout below the common controls, where the kinds add theirs.
    QVBoxLayout* KindLayout() const { return kindLayout_; }

private:
    CDataOutputJob* job_ = nullptr;
    const CDataOutputSettings* settings_ = nullptr;
    std::unique_ptr<CDataOutputJob> working_;
    QLineEdit* name_ = nullptr;
    QComboBox* service_ = nullptr;
    QComboBox* subType_ = nullptr;
    QComboBox* product_ = nullptr;
    QVBoxLayout* kindLayout_ = nullptr;
};

}  // namespace halvarn
