#pragma once
// "Diagnostics settings": the operator edits the application logger's settings (activity
// logging and its folder, alarm e-mails, how long alarms stay listed, the two monitoring
// thresholds). The owner assigns the logger before the modal run and takes it back after OK.
#include <memory>
#include <string>

#include "foundation/logger.h"
#include "foundation/ui/sticky_dlg.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace halvarn {

class CDatedArchive;
class CToolTipManager;

class CLoggerDlg : public CModalSettingsDlg {
    Q_OBJECT
public:
    static constexpr int kLogDaysMin = 2, kLogDaysMax = 366;
    static constexpr int kClearAfterMin = 1, kClearAfterMax = 7;
    static constexpr int kDiskSpaceMin = 100, kDiskSpaceMax = 10000;
    static constexpr int kNoDataMin = 5, kNoDataMax = 1440;

    explicit CLoggerDlg(QWidget* parent = nullptr);
    ~CLoggerDlg() override;

    // The logger being edited: the owner copies its logger in before the run and out after OK.
    CLogger& GetLogger() { return logger_; }
    // The chooser "Choose..." runs; the system's folder chooser when none is set.
    void SetFolderChooser(CFolderChooser* chooser) { chooser_ = chooser; }
    // Opens a folder with the desktop; tests replace it.
    void SetFolderOpener(std::function<bool(const std::string&)> opener) { opener_ = std::move(opener); }

    void ShowValues() override;
    bool ReadValues() override;
    void InitControls() override;
    void UpdateControlStates() override;

    // Leaving a number edit: clamp it to its range with the message of that edit.
    bool CheckLogDays();
    bool CheckClearAfter();
    bool CheckDiskSpace();
    bool CheckNoData();
    void OnChooseFolder();
    void OnShowLogFiles();

    struct Controls {
        QCheckBox* logActivity;
        QLabel* storeLabel;
        QLineEdit* folder;
        QPushButton* choose;
        QCheckBox* deleteOld;
        QSpinBox* logDays;
        QLabel* daysOld;
        QPushButton* showLogs;
        QCheckBox* sendAlarms;
        QLabel* levelsLabel;
        QCheckBox* information;
        QCheckBox* significant;
        QCheckBox* critical;
        QLabel* toLabel;
        QLineEdit* to;
        QLabel* fromLabel;
        QLineEdit* from;
        QLabel* hostLabel;
        QLineEdit* host;
        QLabel* portLabel;
        QLineEdit* port;
        QCheckBox* authenticate;
        QLabel* userLabel;
        QLineEdit* user;
        QLabel* passwordLabel;
        QLineEdit* password;
        QSpinBox* clearAfter;
        QSpinBox* diskSpace;
        QSpinBox* noData;
    };
    const Controls& GetControls() const { return c_; }

protected:
    void DoDataExchange(bool saving) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ExchangeAndUpdate();

    Controls c_{};
    CLogger logger_;
    std::unique_ptr<CDatedArchive> archive_;
    std::unique_ptr<CToolTipManager> tips_;
    CFolderChooser* chooser_ = nullptr;
    std::function<bool(const std::string&)> opener_;

    // The values bound to the controls.
    bool loggingEnabled_ = false;
    std::string folder_;
    bool deleteOld_ = false;
    int logDays_ = 2;
    bool alarmsEnabled_ = false;
    bool informationEnabled_ = false;
    bool significantEnabled_ = false;
    bool criticalEnabled_ = false;
    std::string to_, from_, host_, port_;
    bool authenticate_ = false;
    std::string user_, password_;
    int clearAfter_ = 1;
    int diskSpace_ = 100;
    int noData_ = 5;
};

}  // namespace halvarn
