#pragma once
// "Receiver calibration": calibrates and programs the Si57x oscillator of the maker's USB LRIT
// interface, by which the synthesised low-rate receivers are tuned. It works through an
// interface object of its own, opened for one action at a time and closed again.
#include <memory>
#include <string>

#include "foundation/ui/sticky_dlg.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace halvarn {

class CIngestDeviceSettings;
class CMorvaneUSBLRITInterface;

class CSI57XCalibrationDlg : public CModalSettingsDlg {
    Q_OBJECT
public:
    // settings: the data link page's ingest device (used when it is a USB LRIT interface).
    explicit CSI57XCalibrationDlg(const CIngestDeviceSettings* settings, QWidget* parent = nullptr);
    ~CSI57XCalibrationDlg() override;

    void InitControls() override;
    void UpdateControlStates() override;

    // The actions of the buttons.
    void OnRefreshStatus();
    void OnReadRegisters();
    void OnCalculateXtal();
    void OnReadXtal();
    void OnEraseXtal();
    void OnWriteXtal();
    void OnRefreshXO();
    void OnProgram();


protected:
    void DoDataExchange(bool saving) override;

private:
    // Opens the interface for one action (the wait cursor meanwhile); Finish closes it, shows
    // the values and the enabling, and warns with the message when the action failed.
    bool Begin();
    void Finish(bool ok, const char* failure);
    void OnEdited();

    std::unique_ptr<CMorvaneUSBLRITInterface> device_;
    // Values of the controls.
    std::string calibratedText_ = "(unknown)", startupText_ = "(unknown)";
    std::string hsCode_, hsValue_, n1Code_, n1Value_, rfreqRegister_, rfreqValue_;
    std::string frequency_, xtal_, current_, newFrequency_;
    bool setAsStartup_ = false;
    bool statusRead_ = false, registersRead_ = false, calibrated_ = false, setAtStartup_ = false;

    QLabel* calibratedLabel_;
    QLabel* startupLabel_;
    QLineEdit* hsCodeEdit_;
    QLineEdit* hsValueEdit_;
    QLineEdit* n1CodeEdit_;
    QLineEdit* n1ValueEdit_;
    QLineEdit* rfreqRegisterEdit_;
    QLineEdit* rfreqValueEdit_;
    QLineEdit* frequencyEdit_;
    QLineEdit* xtalEdit_;
    QLineEdit* currentEdit_;
    QLineEdit* newEdit_;
    QCheckBox* startupCheck_;
    QPushButton* refreshStatus_;
    QPushButton* readRegisters_;
    QPushButton* calculate_;
    QPushButton* readXtal_;
    QPushButton* eraseXtal_;
    QPushButton* writeXtal_;
    QPushButton* refreshXO_;
    QPushButton* program_;
};

}  // namespace halvarn
