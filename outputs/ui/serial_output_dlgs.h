#pragma once
// The serial output's dialogs. The job dialog picks the port from the system's serial ports
// (read again every 2 s while it shows, so a plugged adapter appears) and either the default
// line settings or its own; the settings dialog holds those defaults.
#include <functional>

#include "pipeline/ui/device_lists.h"
#include "presentation/ui/data_output_job_dlg.h"
#include "presentation/ui/data_output_settings_dlg.h"

class QComboBox;
class QRadioButton;
class QTimer;

namespace halvarn {

class CSerialOutputJobDlg : public CDataOutputJobDlg {
    Q_OBJECT
public:
    static constexpr int kRescanMs = 2000;

    explicit CSerialOutputJobDlg(QWidget* parent = nullptr);

    void InitControls() override;
    void ShowValues() override;
    void UpdateControlStates() override;

    // Replaces the system's port list (tests).
    void SetSerialPortLister(std::function<DeviceList()> lister) { lister_ = std::move(lister); }
    // Reads the port list again and refills the combo when it changed.
    void RescanPorts();

    // The operator's choices; each is stored in the job at once.
    void OnPort(int index);
    void OnUseDefaults(bool useDefaults);
    void OnBaudRate(int index);
    void OnParity(int index);
    void OnStopBits(int index);

    QComboBox* PortCombo() const { return port_; }
    QRadioButton* DefaultRadio() const { return useDefault_; }
    QRadioButton* CustomRadio() const { return useCustom_; }
    QComboBox* BaudCombo() const { return baud_; }
    QComboBox* ParityCombo() const { return parity_; }
    QComboBox* StopBitsCombo() const { return stopBits_; }

private:
    void FillPorts();

    std::function<DeviceList()> lister_;
    DeviceList ports_;
    QTimer* rescan_ = nullptr;
    QComboBox* port_ = nullptr;
    QRadioButton* useDefault_ = nullptr;
    QRadioButton* useCustom_ = nullptr;
    QComboBox* baud_ = nullptr;
    QComboBox* parity_ = nullptr;
    QComboBox* stopBits_ = nullptr;
    QWidget* customWidgets_[6] = {};
};

class CSerialOutputSettingsDlg : public CDataOutputSettingsDlg {
    Q_OBJECT
public:
    explicit CSerialOutputSettingsDlg(QWidget* parent = nullptr);
    void InitControls() override;
    void ShowValues() override;
    void OnOK() override;

    QComboBox* BaudCombo() const { return baud_; }
    QComboBox* ParityCombo() const { return parity_; }
    QComboBox* StopBitsCombo() const { return stopBits_; }

private:
    QComboBox* baud_ = nullptr;
    QComboBox* parity_ = nullptr;
    QComboBox* stopBits_ = nullptr;
};

// Hides the default path and archive groups of an output settings dialog, for kinds that
// write no files.
void HidePathGroups(CDataOutputSettingsDlg& dialog);

}  // namespace halvarn
