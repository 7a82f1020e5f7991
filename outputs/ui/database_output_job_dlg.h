#pragma once
// The job dialogs of the database outputs: the common job controls, whether and after how many
// days old data is deleted, and (SQLite and lightning kinds) the database file.
#include <functional>
#include <string>

#include "presentation/ui/data_output_job_dlg.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace halvarn {

class CDatabaseOutputJobDlg : public CDataOutputJobDlg {
    Q_OBJECT
public:
    explicit CDatabaseOutputJobDlg(QWidget* parent = nullptr);

    void ShowValues() override;
    bool ReadValues() override;
    void UpdateControlStates() override;
    // The caption "<kind> output settings" and the placement under "<kind> job".
    void InitControls() override;

    QCheckBox* TrimCheck() const { return trim_; }
    QSpinBox* DaysSpin() const { return days_; }
    QLabel* DaysLabel() const { return daysLabel_; }

protected:
    bool Validate() override;

private:
    QCheckBox* trim_ = nullptr;
    QSpinBox* days_ = nullptr;
    QLabel* daysLabel_ = nullptr;
};

// Chooses a file to save: title, filter, the proposed path; true with the chosen path.
using DatabaseFileChooser = std::function<bool(QWidget* parent, const std::string& title, const std::string& filter,
                                               const std::string& proposed, std::string* chosen)>;

class CSQLiteDatabaseOutputJobDlg : public CDatabaseOutputJobDlg {
    Q_OBJECT
public:
    explicit CSQLiteDatabaseOutputJobDlg(QWidget* parent = nullptr);

    void ShowValues() override;
    // "Choose...": proposes the job's file or the default one in "Databases" under the
    // settings' default folder (made when missing), and takes the chosen file.
    void OnChooseDatabase();
    // The path "Choose..." proposes.
    std::string ProposedPath() const;

    QLineEdit* DatabaseEdit() const { return database_; }
    QPushButton* ChooseButton() const { return choose_; }

    // Replaces the file dialog (tests); null restores it. Answers the previous chooser.
    static DatabaseFileChooser SetFileChooser(DatabaseFileChooser chooser);

protected:
    virtual std::string DefaultFileName() const { return "Database.db"; }

private:
    QLineEdit* database_ = nullptr;
    QPushButton* choose_ = nullptr;
};

class CLightningDatabaseOutputJobDlg : public CSQLiteDatabaseOutputJobDlg {
    Q_OBJECT
public:
    explicit CLightningDatabaseOutputJobDlg(QWidget* parent = nullptr) : CSQLiteDatabaseOutputJobDlg(parent) {}

protected:
    std::string DefaultFileName() const override { return "Lightning.db"; }
};

// The job dialog of a database kind's settings: the lightning dialog for the lightning kinds,
// else the SQLite one.
CSQLiteDatabaseOutputJobDlg* CreateDatabaseOutputJobDlg(const CDataOutputSettings* settings, QWidget* parent = nullptr);

}  // namespace halvarn
