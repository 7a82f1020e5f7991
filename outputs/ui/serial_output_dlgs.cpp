/*
 * Lets the operator choose a serial job's port and line settings, and edit the defaults that new
 * jobs and jobs on default settings use. The job dialog writes each choice into the working job at
 * once, through handlers bound to signals that only operator action emits, so filling the controls
 * never alters the job. The settings dialog instead keeps its choices in the combos until OK. Both
 * dialogs build their combos with the same helpers, which store the numeric setting as item data,
 * so values pass to and from the structures without parsing any text.
 */
#include "outputs/ui/serial_output_dlgs.h"
#include "presentation/ui/output_sticky_key.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "outputs/serial_output.h"
#include "platform/registry.h"

namespace halvarn {

namespace {

// Every fallback rate passed to Select must be in this table, because a missing fallback would
// leave the combo with no selection.
const uint32_t kBaudRates[] = {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200,
                               38400, 56000, 57600, 115200, 128000, 256000};

QComboBox* BaudCombo(QWidget* parent) {
    auto* combo = new QComboBox(parent);
    for (uint32_t rate : kBaudRates) combo->addItem(QString::number(rate), rate);
    return combo;
}

// The item data is the parity code itself, 0 to 2, and the text comes from SerialParityText for
// that code, so reordering the entries would not change what is stored.
QComboBox* ParityCombo(QWidget* parent) {
    auto* combo = new QComboBox(parent);
    for (int parity = 0; parity < 3; ++parity) combo->addItem(QString::fromStdString(SerialParityText(parity)), parity);
    return combo;
}

QComboBox* StopBitsCombo(QWidget* parent) {
    auto* combo = new QComboBox(parent);
    for (int stops = 0; stops < 3; ++stops) combo->addItem(QString::fromStdString(SerialStopBitsText(stops)), stops);
    return combo;
}

// Selects the entry holding value, else the fallback's.
void Select(QComboBox* combo, uint32_t value, uint32_t fallback) {
    // A stored rate of 31250 is not in the table, so findData returns -1 and the 9600 entry is
    // selected instead. Only the display changes here; the stored value stays as it was.
    int index = combo->findData(value);
    if (index < 0) index = combo->findData(fallback);
    combo->setCurrentIndex(index);
}

// An empty selection has no item data and would convert to 0, so the fallback stands in for it.
uint32_t Chosen(const QComboBox* combo, uint32_t fallback) {
    return combo->currentIndex() < 0 ? fallback : combo->currentData().toUInt();
}

}  // namespace

// Hides the group box around each path control, not just the control, so that no empty frame
// remains. Both controls must already exist. A control placed directly on the dialog is skipped,
// since hiding its parent would hide the whole dialog.
void HidePathGroups(CDataOutputSettingsDlg& dialog) {
    for (QWidget* control : {static_cast<QWidget*>(dialog.GetControls().defaultPath),
                             static_cast<QWidget*>(dialog.GetControls().archivePath)})
        if (QWidget* group = control->parentWidget(); group && group != &dialog) group->hide();
}

// --- Job dialog -------------------------------------------------------------------------------------

CSerialOutputJobDlg::CSerialOutputJobDlg(QWidget* parent)
    : CDataOutputJobDlg(parent, kNoGroups), lister_([] { return ListSerialPorts(); }) {
    auto* group = new QGroupBox("Serial port", this);
    auto* grid = new QGridLayout(group);
    port_ = new QComboBox(group);
    port_->setMinimumContentsLength(28);  // by-id names are long
    useDefault_ = new QRadioButton("Use default settings", group);
    useCustom_ = new QRadioButton("Use custom settings:", group);
    baud_ = halvarn::BaudCombo(group);
    parity_ = halvarn::ParityCombo(group);
    stopBits_ = halvarn::StopBitsCombo(group);
    auto* baudLabel = new QLabel("Baud rate:", group);
    auto* bps = new QLabel("bps", group);
    auto* parityLabel = new QLabel("Parity:", group);
    auto* stopLabel = new QLabel("Stop bits:", group);
    grid->addWidget(new QLabel("Port:", group), 0, 0);
    grid->addWidget(port_, 0, 1, 1, 2);
    grid->addWidget(useDefault_, 1, 0, 1, 3);
    grid->addWidget(useCustom_, 2, 0, 1, 3);
    grid->addWidget(baudLabel, 3, 0);
    grid->addWidget(baud_, 3, 1);
    grid->addWidget(bps, 3, 2);
    grid->addWidget(parityLabel, 4, 0);
    grid->addWidget(parity_, 4, 1);
    grid->addWidget(stopLabel, 5, 0);
    grid->addWidget(stopBits_, 5, 1);
    grid->setColumnStretch(1, 1);
    KindLayout()->addWidget(group);
    // These widgets are enabled together for custom settings; stopBits_ is not among them and is
    // switched separately in UpdateControlStates.
    const QWidget* custom[] = {baudLabel, baud_, bps, parityLabel, parity_, stopLabel};
    for (int i = 0; i < 6; ++i) customWidgets_[i] = const_cast<QWidget*>(custom[i]);

    // The activated and clicked signals come from operator actions, not from setCurrentIndex or
    // setChecked. With currentIndexChanged, each refill of the port list would overwrite the job's
    // port.
    connect(port_, &QComboBox::activated, this, [this](int index) { OnPort(index); });
    connect(useDefault_, &QRadioButton::clicked, this, [this] { OnUseDefaults(true); });
    connect(useCustom_, &QRadioButton::clicked, this, [this] { OnUseDefaults(false); });
    connect(baud_, &QComboBox::activated, this, [this](int index) { OnBaudRate(index); });
    connect(parity_, &QComboBox::activated, this, [this](int index) { OnParity(index); });
    connect(stopBits_, &QComboBox::activated, this, [this](int index) { OnStopBits(index); });
}

void CSerialOutputJobDlg::InitControls() {
    SetKindCaption();
    CDataOutputJobDlg::InitControls();
    rescan_ = new QTimer(this);
    connect(rescan_, &QTimer::timeout, this, [this] {
        // Ticks are ignored while the dialog is hidden, so ports are not listed needlessly.
        if (isVisible()) RescanPorts();
    });
    rescan_->start(kRescanMs);
}

void CSerialOutputJobDlg::FillPorts() {
    const auto* job = dynamic_cast<const CSerialOutputJob*>(GetWorkingJob());
    // The list is kept as the snapshot that RescanPorts compares with. An empty lister gives an
    // empty list.
    ports_ = lister_ ? lister_() : DeviceList();
    port_->clear();
    for (const TListedDevice& device : ports_)
        port_->addItem(QString::fromStdString(device.name.empty() ? device.path : device.name),
                       QString::fromStdString(device.path));
    // Adding the first item to an empty combo selects it, so the index is always set explicitly.
    // If the job's device is unplugged, findData gives -1 and the combo shows blank, but job->port
    // keeps its path and is selected again once the device returns.
    port_->setCurrentIndex(job ? port_->findData(QString::fromStdString(job->port)) : -1);
}

void CSerialOutputJobDlg::RescanPorts() {
    // Refilling only on a change leaves the combo undisturbed on ordinary ticks. After a change,
    // FillPorts lists the ports afresh.
    if (!lister_ || lister_() == ports_) return;
    setCursor(Qt::WaitCursor);
    FillPorts();
    unsetCursor();
}

void CSerialOutputJobDlg::ShowValues() {
    if (const auto* job = dynamic_cast<const CSerialOutputJob*>(GetWorkingJob())) {
        FillPorts();
        useDefault_->setChecked(job->useDefaultSettings);
        useCustom_->setChecked(!job->useDefaultSettings);
        Select(baud_, job->baudRate, 9600);
        Select(parity_, job->parity, 0);
        Select(stopBits_, job->stopBits, 0);
    }
    CDataOutputJobDlg::ShowValues();
}

void CSerialOutputJobDlg::UpdateControlStates() {
    CDataOutputJobDlg::UpdateControlStates();
    const auto* job = dynamic_cast<const CSerialOutputJob*>(GetWorkingJob());
    const bool custom = job && !job->useDefaultSettings;
    for (QWidget* w : customWidgets_) w->setEnabled(custom);
    stopBits_->setEnabled(custom);
}

// Stores the device path held as item data, not the name shown, because FillPorts finds the entry
// again by path.
void CSerialOutputJobDlg::OnPort(int index) {
    if (auto* job = dynamic_cast<CSerialOutputJob*>(GetWorkingJob()))
        job->port = index < 0 ? std::string() : port_->itemData(index).toString().toStdString();
}

// Switching to the defaults leaves the job's own rate, parity and stop bits in place, so they are
// still there when custom settings are chosen again.
void CSerialOutputJobDlg::OnUseDefaults(bool useDefaults) {
    auto* job = dynamic_cast<CSerialOutputJob*>(GetWorkingJob());
    if (!job) return;
    job->useDefaultSettings = useDefaults;
    useDefault_->setChecked(useDefaults);
    useCustom_->setChecked(!useDefaults);
    UpdateControlStates();
}

// The rate is read from the item data, so the index argument is not needed; the parity and stop
// bits handlers work the same way.
void CSerialOutputJobDlg::OnBaudRate(int) {
    if (auto* job = dynamic_cast<CSerialOutputJob*>(GetWorkingJob())) job->baudRate = Chosen(baud_, 9600);
}

void CSerialOutputJobDlg::OnParity(int) {
    if (auto* job = dynamic_cast<CSerialOutputJob*>(GetWorkingJob())) job->parity = Chosen(parity_, 0);
}

void CSerialOutputJobDlg::OnStopBits(int) {
    if (auto* job = dynamic_cast<CSerialOutputJob*>(GetWorkingJob())) job->stopBits = Chosen(stopBits_, 0);
}

// --- Settings dialog --------------------------------------------------------------------------------

CSerialOutputSettingsDlg::CSerialOutputSettingsDlg(QWidget* parent) : CDataOutputSettingsDlg(parent) {
    HidePathGroups(*this);
    auto* group = new QGroupBox("Defaults", this);
    auto* grid = new QGridLayout(group);
    auto* note = new QLabel(
        "Changes will affect new serial outputs and existing outputs configured to use the default settings.", group);
    note->setWordWrap(true);
    baud_ = halvarn::BaudCombo(group);
    parity_ = halvarn::ParityCombo(group);
    stopBits_ = halvarn::StopBitsCombo(group);
    grid->addWidget(note, 0, 0, 1, 3);
    grid->addWidget(new QLabel("Baud rate:", group), 1, 0);
    grid->addWidget(baud_, 1, 1);
    grid->addWidget(new QLabel("bps", group), 1, 2);
    grid->addWidget(new QLabel("Parity:", group), 2, 0);
    grid->addWidget(parity_, 2, 1);
    grid->addWidget(new QLabel("Stop bits:", group), 3, 0);
    grid->addWidget(stopBits_, 3, 1);
    grid->setColumnStretch(1, 1);
    KindLayout()->addWidget(group);
}

void CSerialOutputSettingsDlg::InitControls() {
    setWindowTitle("Serial settings");
    SetStickyKey(RegCurrentUser(), StickyOutputKey("Serial settings"));
    CDataOutputSettingsDlg::InitControls();
}

void CSerialOutputSettingsDlg::ShowValues() {
    if (const auto* settings = dynamic_cast<const CSerialOutputSettings*>(GetWorkingSettings())) {
        Select(baud_, settings->defaultBaudRate, 9600);
        Select(parity_, settings->defaultParity, 0);
        Select(stopBits_, settings->defaultStopBits, 0);
    }
    CDataOutputSettingsDlg::ShowValues();
}

// The combos are copied before the base class handles OK. A default missing from the lists was
// shown as its fallback, so pressing OK stores that fallback, for example 9600 in place of 31250.
void CSerialOutputSettingsDlg::OnOK() {
    if (auto* settings = dynamic_cast<CSerialOutputSettings*>(GetSettings())) {
        settings->defaultBaudRate = Chosen(baud_, 9600);
        settings->defaultParity = Chosen(parity_, 0);
        settings->defaultStopBits = Chosen(stopBits_, 0);
    }
    CDataOutputSettingsDlg::OnOK();
}

}  // namespace halvarn
