/*
 * Runs the dialog's button actions over one interface object. An action that reaches the device
 * goes through Begin, which loads the editable fields into string members and opens the interface,
 * and then through Finish, which closes it and writes the members back to the controls. The flags
 * statusRead_, registersRead_ and calibrated_ carry results from one action to the next and decide
 * which buttons are enabled. A successful status refresh comes first, because UpdateControlStates
 * offers register reading, calculation and programming only after one. The calculation itself
 * works on the text already held and does not touch the device.
 */
#include "pipeline/ui/si57x_calibration_dlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <charconv>

#include "foundation/ui/message_box.h"
#include "pipeline/si57x.h"
#include "pipeline/usb_device_settings.h"
#include "pipeline/usb_interface.h"
#include "platform/format.h"
#include "platform/registry.h"

namespace halvarn {
namespace {

// A number typed in the C locale's form; false for anything else.
bool ParseNumber(const std::string& text, double* value) {
    // from_chars does not skip leading blanks, so spaces are trimmed here; tabs are not. For "
    // 137.5 " first is 1 and last is 5, which leaves the five characters of the number.
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return false;
    const auto last = text.find_last_not_of(' ');
    const char* begin = text.data() + first;
    const char* end = text.data() + last + 1;
    const auto result = std::from_chars(begin, end, *value);
    // The whole trimmed text must be consumed: "137.5 MHz" and "137,5" stop early and are refused,
    // although *value then already holds the part that was read.
    return result.ec == std::errc() && result.ptr == end;
}

QLineEdit* ReadOnlyEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setReadOnly(true);
    edit->setObjectName(name);
    return edit;
}

QPushButton* Button(const char* text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Qt makes push buttons in a dialog auto-default, and Enter in an edit field could then click
    // one of them, with Erase and Program among the candidates.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

// Builds the controls and connections without opening the interface. Settings of another device
// type are passed on as null, so the interface object never receives a record of the wrong kind.
// The widgets belong to their Qt parents; the raw pointers kept in the members are not deleted
// here.
CSI57XCalibrationDlg::CSI57XCalibrationDlg(const CIngestDeviceSettings* settings, QWidget* parent)
    : CModalSettingsDlg(parent),
      device_(std::make_unique<CMorvaneUSBLRITInterface>(
          settings && settings->GetType() == kIngestDeviceUSBLRIT ? settings : nullptr)) {
    setWindowTitle("Receiver calibration");
    auto* top = new QVBoxLayout(this);

    auto* status = new QGroupBox("Status", this);
    auto* statusGrid = new QGridLayout(status);
    calibratedLabel_ = new QLabel(status);
    calibratedLabel_->setObjectName("calibrated");
    startupLabel_ = new QLabel(status);
    startupLabel_->setObjectName("startup");
    refreshStatus_ = Button("Refresh", "refreshStatus", status);
    statusGrid->addWidget(new QLabel("Calibrated:", status), 0, 0);
    statusGrid->addWidget(calibratedLabel_, 0, 1);
    statusGrid->addWidget(new QLabel("Startup:", status), 1, 0);
    statusGrid->addWidget(startupLabel_, 1, 1);
    statusGrid->addWidget(refreshStatus_, 0, 2);
    top->addWidget(status);

    auto* programming = new QGroupBox("Programming", this);
    auto* grid = new QGridLayout(programming);
    hsCodeEdit_ = ReadOnlyEdit(programming, "hsCode");
    hsValueEdit_ = ReadOnlyEdit(programming, "hsValue");
    n1CodeEdit_ = ReadOnlyEdit(programming, "n1Code");
    n1ValueEdit_ = ReadOnlyEdit(programming, "n1Value");
    rfreqRegisterEdit_ = ReadOnlyEdit(programming, "rfreqRegister");
    rfreqValueEdit_ = ReadOnlyEdit(programming, "rfreqValue");
    readRegisters_ = Button("Read", "readRegisters", programming);
    frequencyEdit_ = new QLineEdit(programming);
    frequencyEdit_->setObjectName("frequency");
    calculate_ = Button("Calculate F_XTAL", "calculate", programming);
    xtalEdit_ = new QLineEdit(programming);
    xtalEdit_->setObjectName("xtal");
    readXtal_ = Button("Read", "readXtal", programming);
    eraseXtal_ = Button("Erase", "eraseXtal", programming);
    writeXtal_ = Button("Write", "writeXtal", programming);
    grid->addWidget(new QLabel("Registers:", programming), 0, 0);
    grid->addWidget(new QLabel("HS_DIV", programming), 0, 1);
    grid->addWidget(hsCodeEdit_, 0, 2);
    grid->addWidget(hsValueEdit_, 0, 3);
    grid->addWidget(new QLabel("N1", programming), 1, 1);
    grid->addWidget(n1CodeEdit_, 1, 2);
    grid->addWidget(n1ValueEdit_, 1, 3);
    grid->addWidget(new QLabel("RFREQ", programming), 2, 1);
    grid->addWidget(rfreqRegisterEdit_, 2, 2);
    grid->addWidget(rfreqValueEdit_, 2, 3);
    grid->addWidget(readRegisters_, 0, 4);
    grid->addWidget(new QLabel("Frequency:", programming), 3, 0);
    grid->addWidget(frequencyEdit_, 3, 2, 1, 2);
    grid->addWidget(new QLabel("MHz", programming), 3, 4);
    grid->addWidget(calculate_, 4, 2, 1, 2);
    grid->addWidget(new QLabel("F_XTAL:", programming), 5, 0);
    grid->addWidget(xtalEdit_, 5, 2, 1, 2);
    grid->addWidget(new QLabel("MHz", programming), 5, 4);
    auto* xtalButtons = new QHBoxLayout;
    xtalButtons->addWidget(readXtal_);
    xtalButtons->addWidget(eraseXtal_);
    xtalButtons->addWidget(writeXtal_);
    grid->addLayout(xtalButtons, 6, 2, 1, 3);
    top->addWidget(programming);

    auto* xo = new QGroupBox("XO frequency", this);
    auto* xoGrid = new QGridLayout(xo);
    currentEdit_ = ReadOnlyEdit(xo, "current");
    refreshXO_ = Button("Refresh", "refreshXO", xo);
    newEdit_ = new QLineEdit(xo);
    newEdit_->setObjectName("newFrequency");
    program_ = Button("Program", "program", xo);
    startupCheck_ = new QCheckBox("Set as startup frequency", xo);
    startupCheck_->setObjectName("setAsStartup");
    xoGrid->addWidget(new QLabel("Current:", xo), 0, 0);
    xoGrid->addWidget(currentEdit_, 0, 1);
    xoGrid->addWidget(new QLabel("MHz", xo), 0, 2);
    xoGrid->addWidget(refreshXO_, 0, 3);
    xoGrid->addWidget(new QLabel("New:", xo), 1, 0);
    xoGrid->addWidget(newEdit_, 1, 1);
    xoGrid->addWidget(new QLabel("MHz", xo), 1, 2);
    xoGrid->addWidget(program_, 1, 3);
    xoGrid->addWidget(startupCheck_, 2, 1, 1, 3);
    top->addWidget(xo);

    auto* close = Button("Close", "close", this);
    auto* closeRow = new QHBoxLayout;
    closeRow->addStretch(1);
    closeRow->addWidget(close);
    top->addLayout(closeRow);

    connect(refreshStatus_, &QPushButton::clicked, this, [this] { OnRefreshStatus(); });
    connect(readRegisters_, &QPushButton::clicked, this, [this] { OnReadRegisters(); });
    connect(calculate_, &QPushButton::clicked, this, [this] { OnCalculateXtal(); });
    connect(readXtal_, &QPushButton::clicked, this, [this] { OnReadXtal(); });
    connect(eraseXtal_, &QPushButton::clicked, this, [this] { OnEraseXtal(); });
    connect(writeXtal_, &QPushButton::clicked, this, [this] { OnWriteXtal(); });
    connect(refreshXO_, &QPushButton::clicked, this, [this] { OnRefreshXO(); });
    connect(program_, &QPushButton::clicked, this, [this] { OnProgram(); });
    // textEdited fires for typing but not for setText, so the values DoDataExchange writes into
    // the fields do not lead back into OnEdited. The new-frequency field needs no connection, as
    // no button's state depends on its text and Begin picks it up when Program is clicked.
    connect(frequencyEdit_, &QLineEdit::textEdited, this, [this] { OnEdited(); });
    connect(xtalEdit_, &QLineEdit::textEdited, this, [this] { OnEdited(); });
    // Closing changes nothing in the interface.
    connect(close, &QPushButton::clicked, this, [this] { OnCancel(); });
}

// Defined here because the header only forward-declares the interface class, and unique_ptr needs
// the complete type to delete it. Each action has normally closed the interface already; Close
// copes with a device that is not open.
CSI57XCalibrationDlg::~CSI57XCalibrationDlg() {
    if (device_) device_->Close();
}

void CSI57XCalibrationDlg::InitControls() {
    // The pieces join to Software\Morvane\Halvarn\Sticky\Receiver calibration under the current
    // user's key.
    SetStickyKey(RegCurrentUser(), StrFormat("%s%s\\%s", "Software\\Morvane\\Halvarn", "\\Sticky",
                                             "Receiver calibration"));
    CModalSettingsDlg::InitControls();
}

void CSI57XCalibrationDlg::DoDataExchange(bool saving) {
    CModalSettingsDlg::DoDataExchange(saving);
    // Only the four inputs the user can change are read back. The read-only fields and labels are
    // output, so their members survive this pass and can be set or cleared before Begin runs.
    if (saving) {
        frequency_ = frequencyEdit_->text().toStdString();
        xtal_ = xtalEdit_->text().toStdString();
        newFrequency_ = newEdit_->text().toStdString();
        setAsStartup_ = startupCheck_->isChecked();
        return;
    }
    calibratedLabel_->setText(QString::fromStdString(calibratedText_));
    startupLabel_->setText(QString::fromStdString(startupText_));
    hsCodeEdit_->setText(QString::fromStdString(hsCode_));
    hsValueEdit_->setText(QString::fromStdString(hsValue_));
    n1CodeEdit_->setText(QString::fromStdString(n1Code_));
    n1ValueEdit_->setText(QString::fromStdString(n1Value_));
    rfreqRegisterEdit_->setText(QString::fromStdString(rfreqRegister_));
    rfreqValueEdit_->setText(QString::fromStdString(rfreqValue_));
    frequencyEdit_->setText(QString::fromStdString(frequency_));
    xtalEdit_->setText(QString::fromStdString(xtal_));
    currentEdit_->setText(QString::fromStdString(current_));
    newEdit_->setText(QString::fromStdString(newFrequency_));
    startupCheck_->setChecked(setAsStartup_);
}

// Derives the button states from the flags and the held text, so it must run after every change to
// either. The status refresh and Erase buttons are not governed here and stay available when the
// state of the device is unknown.
void CSI57XCalibrationDlg::UpdateControlStates() {
    CModalSettingsDlg::UpdateControlStates();
    readRegisters_->setEnabled(statusRead_);
    // The registers must have been read as well, because the formula takes its dividers and RFREQ
    // from the displayed values.
    calculate_->setEnabled(statusRead_ && registersRead_ && !frequency_.empty());
    // calibrated_ can be true only after a successful status read, so it needs no separate test of
    // statusRead_.
    readXtal_->setEnabled(calibrated_);
    refreshXO_->setEnabled(calibrated_);
    program_->setEnabled(calibrated_);
    // Any text enables Write; whether it is a number is checked in OnWriteXtal before anything is
    // sent.
    writeXtal_->setEnabled(!xtal_.empty());
}

// Typing must reach frequency_ and xtal_ before the states are worked out, since the tests look at
// the members and not at the fields.
void CSI57XCalibrationDlg::OnEdited() {
    DoDataExchange(true);
    UpdateControlStates();
}

// Every call needs one matching Finish, even when this returns false: the wait cursor is already
// set by then, and Qt stacks override cursors until each is restored. The fields are loaded first
// so that Finish, which rewrites all controls, does not throw away what the user typed.
bool CSI57XCalibrationDlg::Begin() {
    DoDataExchange(true);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    return device_->Open();
}

// Runs after success and failure alike. The cursor is restored and the controls are updated before
// the message box opens, so the box appears without the wait cursor and over the current values.
void CSI57XCalibrationDlg::Finish(bool ok, const char* failure) {
    device_->Close();
    QApplication::restoreOverrideCursor();
    DoDataExchange(false);
    UpdateControlStates();
    if (!ok && failure) ShowMessageBox(this, failure, MessageIcon::kWarning, MessageButtons::kOk);
}

void CSI57XCalibrationDlg::OnRefreshStatus() {
    // Everything counts as unknown until both flags are read, so a failure also disables the
    // buttons that an earlier success had enabled.
    statusRead_ = calibrated_ = setAtStartup_ = false;
    bool valid = false, set = false;
    // The flags go into locals first: if the second read fails, the result of the first is dropped
    // and no half-read status is shown.
    if (Begin() && device_->ReadXtalValidFlag(&valid) && device_->ReadSetFrequencyFlag(&set)) {
        statusRead_ = true;
        calibrated_ = valid;
        setAtStartup_ = set;
    }
    calibratedText_ = statusRead_ ? (calibrated_ ? "Yes" : "No") : "(unknown)";
    startupText_ = statusRead_ ? (setAtStartup_ ? "Set frequency" : "Don't set frequency") : "(unknown)";
    Finish(statusRead_, "The receiver status could not be refreshed.");
}

void CSI57XCalibrationDlg::OnReadRegisters() {
    // The old values are cleared before the read, so a failure leaves empty fields and a disabled
    // Calculate button, not numbers from an earlier state of the oscillator.
    hsCode_.clear();
    hsValue_.clear();
    n1Code_.clear();
    n1Value_.clear();
    rfreqRegister_.clear();
    rfreqValue_.clear();
    registersRead_ = false;
    TXORegisterMap registers;
    if (Begin() && device_->ReadOscillatorRegisters(&registers)) {
        const int hs = CMorvaneUSBLRITInterface::GetHSDivider(registers);
        const int n1 = CMorvaneUSBLRITInterface::GetN1Divider(registers);
        const uint64_t rfreq = CMorvaneUSBLRITInterface::GetRFREQ(registers);
        // A zero divider or RFREQ is treated as a failed read. It would be meaningless in the
        // F_XTAL formula, where RFREQ is the divisor.
        if (hs > 0 && n1 > 0 && rfreq > 0) {
            hsCode_ = StrFormat("0x%X", si57x::CodeOfHSDivider(hs));
            hsValue_ = StrFormat("%d", hs);
            // The code shown for N1 is the divider less one, so a divider of 10 appears as 0x09.
            n1Code_ = StrFormat("0x%02X", n1 - 1);
            n1Value_ = StrFormat("%d", n1);
            rfreqRegister_ = StrFormat("0x%010llX", static_cast<unsigned long long>(rfreq));
            // RFREQ is fixed point with 28 fraction bits: 0x02BC000000 divided by 2^28 gives
            // 43.75.
            rfreqValue_ = StrFormat("%.10f", static_cast<double>(rfreq) / (1 << 28));
            registersRead_ = true;
        }
    }
    Finish(registersRead_, "The XO registers could not be read.");
}

// Solves the oscillator equation for the crystal: F_XTAL = f * HS_DIV * N1 / RFREQ. With 100 MHz,
// dividers 5 and 10 and RFREQ 43.75 the result is 5000 / 43.75 = 114.2857142857 MHz. The result
// only fills the field; storing it takes a separate Write.
void CSI57XCalibrationDlg::OnCalculateXtal() {
    DoDataExchange(true);
    double f = 0, hs = 0, n1 = 0, rfreq = 0;
    // If one of the texts is not a number, xtal_ keeps its previous value and no message appears.
    if (ParseNumber(frequency_, &f) && ParseNumber(hsValue_, &hs) && ParseNumber(n1Value_, &n1) &&
        ParseNumber(rfreqValue_, &rfreq) && rfreq != 0)
        xtal_ = StrFormat("%.10f", f * hs * n1 / rfreq);
    DoDataExchange(false);
    UpdateControlStates();
}

void CSI57XCalibrationDlg::OnReadXtal() {
    xtal_.clear();
    double mhz = 0;
    const bool ok = Begin() && device_->ReadXtalFrequency(&mhz);
    if (ok) xtal_ = StrFormat("%.8f", mhz);
    Finish(ok, "The F_XTAL value could not be read.");
}

void CSI57XCalibrationDlg::OnEraseXtal() {
    if (ShowMessageBox(this, "Are you sure you want to erase the F_XTAL value (calibration) and startup frequency?",
                       MessageIcon::kQuestion, MessageButtons::kYesNo) != kIdYes)
        return;
    bool ok = Begin();
    if (ok) {
        const bool cleared = device_->SetXtalValidFlag(false);
        // Cleared after Begin, because Begin reloads xtal_ from the field and would undo an
        // earlier clear.
        if (cleared) xtal_.clear();
        // The write stands before cleared in the condition so that it is attempted even when the
        // first flag could not be reset; success still needs both.
        ok = device_->WriteSetFrequencyFlag(false) && cleared;
    }
    Finish(ok, "The F_XTAL value could not be erased.");
    if (ok) OnRefreshStatus();
}

void CSI57XCalibrationDlg::OnWriteXtal() {
    double mhz = 0;
    bool ok = Begin();
    // The order matters: the text is parsed before anything is written, and the valid flag is set
    // only once the value itself has been stored.
    ok = ok && ParseNumber(xtal_, &mhz) && device_->WriteXtalFrequency(mhz) && device_->SetXtalValidFlag(true);
    Finish(ok, "The F_XTAL value could not be written.");
    // Rereading the flags updates calibrated_, on which the read, refresh and program buttons
    // depend.
    if (ok) OnRefreshStatus();
}

void CSI57XCalibrationDlg::OnRefreshXO() {
    // Begin does not load this read-only field, so after a failed read it stays empty.
    current_.clear();
    double mhz = 0;
    const bool ok = Begin() && device_->GetXOFrequency(&mhz);
    if (ok) current_ = StrFormat("%.10f", mhz);
    Finish(ok, "The current XO frequency could not be refreshed.");
}

// Programs the typed frequency and, when the box is ticked, stores it for start-up. Begin has
// refreshed newFrequency_ and setAsStartup_ by the time they are used. Text that is not a number
// ends in the same warning as a device failure, with nothing written.
void CSI57XCalibrationDlg::OnProgram() {
    double mhz = 0;
    bool ok = Begin();
    ok = ok && ParseNumber(newFrequency_, &mhz) && device_->SetXOFrequency(mhz, setAsStartup_);
    Finish(ok, "The new XO frequency could not be programmed.");
    if (ok) {
        // Both refreshes open and close the interface themselves, so they must follow Finish. The
        // first picks up a changed start-up flag, the second reads the frequency back from the
        // device.
        OnRefreshStatus();
        OnRefreshXO();
    }
}

}  // namespace halvarn
