#pragma once
// The TCP/IP output's job dialog: the common job controls and a "Connection" group with the
// role, the host (client role only) and the port.
#include "presentation/ui/data_output_job_dlg.h"

class QComboBox;
class QLineEdit;

namespace halvarn {

class CTCPIPOutputJobDlg : public CDataOutputJobDlg {
    Q_OBJECT
public:
    explicit CTCPIPOutputJobDlg(QWidget* parent = nullptr);

    void InitControls() override;
    void ShowValues() override;
    bool ReadValues() override;
    void UpdateControlStates() override;

    // Sets the job's role at once: true listens, false connects.
    void OnRole(bool server);
    QComboBox* RoleCombo() const { return role_; }
    QLineEdit* HostEdit() const { return host_; }
    QLineEdit* PortEdit() const { return port_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ReadHost();
    void ReadPort();

    QComboBox* role_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
};

}  // namespace halvarn
