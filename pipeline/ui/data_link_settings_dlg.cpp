/*
 * Edits the reception settings of an ingester: the receiver with its downconverter, and the device
 * the data comes from. The working copies receiver_ and device_ hold the values; GetValuesFrom
 * loads them, ShowValues puts them into the controls and PutValuesInto copies them out. Combo
 * choices reach the copies at once, typed text when its field loses the focus or ReadValues runs.
 * filling_ is set while code fills the combos, so that their signals are not taken for the
 * operator's choices. Choosing another receiver kind or device type replaces the copy, and the
 * link pages at the end supply the kinds and types on offer.
 */
#include "pipeline/ui/data_link_settings_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "foundation/ui/message_box.h"
#include "pipeline/ccsds_data_link_constants.h"
#include "pipeline/data_link_settings.h"
#include "pipeline/ingest_device_settings.h"
#include "pipeline/secure_websocket_transport.h"
#include "pipeline/ui/si57x_calibration_dlg.h"
#include "platform/format.h"
#include "receivers/downconverter.h"
#include "receivers/receiver.h"
#include "receivers/receiver_kind_settings.h"
#include "receivers/receiver_settings.h"

namespace halvarn {

namespace {

// The downconverters in the order the page offers them.
constexpr int kDownconverterOrder[] = {2, 10, 6, 9, 4, 0, 7, 8, 11, 12, 15, 16, 17, 18};
// How often the device lists are looked at again while the page shows.
constexpr int kRescanMs = 2000;

// The oscillator calibration window of this library, run modally over the page.
void OpenSi57xCalibration(QWidget* parent, CIngestDeviceSettings* device) {
    CSI57XCalibrationDlg dlg(device, parent);
    dlg.exec();
}

// One opener serves all pages of the process. As a local static it is set up on first use, so it
// does not depend on the order in which global objects are initialised.
CDataLinkLayerSettingsDlg::CalibrationOpener& Opener() {
    static CDataLinkLayerSettingsDlg::CalibrationOpener opener = OpenSi57xCalibration;
    return opener;
}

// Both directions go through UTF-8, so names and paths outside ASCII survive the round trip.
QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

// A decimal number as typed, read in the C locale; false when there is none.
bool ParseDouble(const std::string& text, double* value) {
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are skipped here.
    // Reading stops at the first character that does not belong to the number: "1691.5 MHz" gives
    // 1691.5.
    size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos) return false;
    if (text[i] == '+') ++i;
    double v = 0;
    const auto r = std::from_chars(text.data() + i, text.data() + text.size(), v);
    // from_chars also reads "inf" and "nan", which are no use as a frequency. On failure the
    // caller's value stays untouched.
    if (r.ec != std::errc() || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

// Follows the rules of ParseDouble, so "8080 x" gives 8080. A number too large for an int fails,
// but one such as 70000 passes: the port range is the caller's to check.
bool ParseInt(const std::string& text, int* value) {
    size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos) return false;
    if (text[i] == '+') ++i;
    int v = 0;
    const auto r = std::from_chars(text.data() + i, text.data() + text.size(), v);
    if (r.ec != std::errc()) return false;
    *value = v;
    return true;
}

// An unset port, stored as 0, shows as an empty field.
std::string PortText(int port) { return port > 0 ? StrFormat("%d", port) : std::string(); }

// findData gives -1 for a value that is not in the list, which leaves the combo without a
// selection; the readers of the combos test for a negative index.
void SelectData(QComboBox* combo, const QVariant& value) { combo->setCurrentIndex(combo->findData(value)); }

// The operator sees the name, or the path when there is no name, but the path is what is stored
// and compared. Clearing and adding emit index changes, so callers must hold filling_ while this
// runs.
void FillDeviceCombo(QComboBox* combo, const DeviceList& devices, const std::string& selected) {
    combo->clear();
    for (const TListedDevice& d : devices) combo->addItem(Q(d.name.empty() ? d.path : d.name), Q(d.path));
    SelectData(combo, Q(selected));
}

std::string ChosenPath(QComboBox* combo) {
    return combo->currentIndex() < 0 ? std::string() : S(combo->currentData().toString());
}

void Show(bool shown, std::initializer_list<QWidget*> widgets) {
    for (QWidget* w : widgets) w->setVisible(shown);
}

void Enable(bool enabled, std::initializer_list<QWidget*> widgets) {
    for (QWidget* w : widgets) w->setEnabled(enabled);
}

}  // namespace

// An empty function brings the built-in window back.
void CDataLinkLayerSettingsDlg::SetCalibrationOpener(CalibrationOpener opener) {
    Opener() = opener ? std::move(opener) : CalibrationOpener(OpenSi57xCalibration);
}

// Builds and connects the controls but leaves the receiver and data source combos empty. Their
// contents come from virtual methods, which a base constructor cannot reach in a derived class, so
// InitControls fills them later.
CDataLinkLayerSettingsDlg::CDataLinkLayerSettingsDlg(QWidget* ownerPage, QWidget* parent)
    : CLayerSettingsDlg(ownerPage, parent),
      serialLister_([] { return ListSerialPorts(); }),
      sourceLister_([](const CIngestDeviceSettings& s) { return ListUsbIngestDevices(s); }) {
    SetCaption("Reception");
    auto* top = new QVBoxLayout(this);
    c_.ingestData = new QCheckBox("Ingest data", this);
    top->addWidget(c_.ingestData);

    auto* rx = new QGroupBox("Receiver", this);
    auto* rg = new QGridLayout(rx);
    c_.receiver = new QComboBox(rx);
    rg->addWidget(new QLabel("Receiver:", rx), 0, 0);
    rg->addWidget(c_.receiver, 0, 1, 1, 3);
    c_.controlPortLabel = new QLabel("Control port:", rx);
    c_.controlPort = new QComboBox(rx);
    rg->addWidget(c_.controlPortLabel, 1, 0);
    rg->addWidget(c_.controlPort, 1, 1, 1, 3);
    c_.hostLabel = new QLabel("Host:", rx);
    c_.host = new QLineEdit(rx);
    c_.portLabel = new QLabel("Port:", rx);
    c_.port = new QLineEdit(rx);
    c_.port->setMaximumWidth(70);
    rg->addWidget(c_.hostLabel, 2, 0);
    rg->addWidget(c_.host, 2, 1);
    rg->addWidget(c_.portLabel, 2, 2);
    rg->addWidget(c_.port, 2, 3);
    // How a network receiver's certificate is trusted: a pinned fingerprint, else a CA file.
    c_.fingerprintLabel = new QLabel("Certificate fingerprint:", rx);
    c_.fingerprint = new QLineEdit(rx);
    c_.fingerprint->setPlaceholderText("SHA-256, as openssl x509 -fingerprint -sha256 prints it");
    c_.caFileLabel = new QLabel("CA file:", rx);
    c_.caFile = new QLineEdit(rx);
    rg->addWidget(c_.fingerprintLabel, 3, 0);
    rg->addWidget(c_.fingerprint, 3, 1, 1, 3);
    rg->addWidget(c_.caFileLabel, 4, 0);
    rg->addWidget(c_.caFile, 4, 1, 1, 3);
    c_.frequencyLabel = new QLabel("Frequency:", rx);
    c_.frequency = new QLineEdit(rx);
    c_.frequency->setMaximumWidth(110);
    c_.frequencyUp = new QToolButton(rx);
    c_.frequencyUp->setArrowType(Qt::UpArrow);
    c_.frequencyDown = new QToolButton(rx);
    c_.frequencyDown->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {c_.frequencyUp, c_.frequencyDown}) b->setFixedSize(16, 11);
    c_.frequencyUnit = new QLabel("MHz", rx);
    auto* spin = new QVBoxLayout;
    spin->setSpacing(0);
    spin->addWidget(c_.frequencyUp);
    spin->addWidget(c_.frequencyDown);
    auto* freq = new QHBoxLayout;
    freq->setSpacing(2);
    freq->addWidget(c_.frequency);
    freq->addLayout(spin);
    freq->addWidget(c_.frequencyUnit);
    freq->addStretch();
    rg->addWidget(c_.frequencyLabel, 5, 0);
    rg->addLayout(freq, 5, 1, 1, 3);
    c_.signalDisplayLabel = new QLabel("Signal display:", rx);
    c_.signalDisplay = new QComboBox(rx);
    c_.calibration = new QPushButton("Calibration...", rx);
    rg->addWidget(c_.signalDisplayLabel, 6, 0);
    rg->addWidget(c_.signalDisplay, 6, 1);
    rg->addWidget(c_.calibration, 6, 2, 1, 2);
    c_.downconverterLabel = new QLabel("Downconverter:", rx);
    c_.downconverter = new QComboBox(rx);
    rg->addWidget(c_.downconverterLabel, 7, 0);
    rg->addWidget(c_.downconverter, 7, 1, 1, 3);
    c_.downconverterPortLabel = new QLabel("Control port:", rx);
    c_.downconverterPort = new QComboBox(rx);
    rg->addWidget(c_.downconverterPortLabel, 8, 0);
    rg->addWidget(c_.downconverterPort, 8, 1, 1, 3);
    rg->setColumnStretch(1, 1);
    top->addWidget(rx);

    auto* src = new QGroupBox("Data source", this);
    auto* sv = new QVBoxLayout(src);
    auto* typeRow = new QHBoxLayout;
    c_.dataSource = new QComboBox(src);
    typeRow->addWidget(new QLabel("Data source:", src));
    typeRow->addWidget(c_.dataSource, 1);
    sv->addLayout(typeRow);
    // The three device groups share one place: only the one the device type uses shows.
    c_.deviceGroup = new QWidget(src);
    auto* dg = new QHBoxLayout(c_.deviceGroup);
    dg->setContentsMargins(0, 0, 0, 0);
    c_.sourceDevice = new QComboBox(c_.deviceGroup);
    dg->addWidget(new QLabel("Source device:", c_.deviceGroup));
    dg->addWidget(c_.sourceDevice, 1);
    sv->addWidget(c_.deviceGroup);
    c_.tcpGroup = new QWidget(src);
    auto* tg = new QGridLayout(c_.tcpGroup);
    tg->setContentsMargins(0, 0, 0, 0);
    c_.client = new QRadioButton("Client", c_.tcpGroup);
    c_.server = new QRadioButton("Server", c_.tcpGroup);
    c_.serverHostLabel = new QLabel("Server host:", c_.tcpGroup);
    c_.serverHost = new QLineEdit(c_.tcpGroup);
    c_.tcpPort = new QLineEdit(c_.tcpGroup);
    c_.tcpPort->setMaximumWidth(70);
    tg->addWidget(c_.client, 0, 0);
    tg->addWidget(c_.server, 0, 1);
    tg->addWidget(c_.serverHostLabel, 1, 0);
    tg->addWidget(c_.serverHost, 1, 1);
    tg->addWidget(new QLabel("TCP port:", c_.tcpGroup), 1, 2);
    tg->addWidget(c_.tcpPort, 1, 3);
    tg->setColumnStretch(1, 1);
    sv->addWidget(c_.tcpGroup);
    c_.udpGroup = new QWidget(src);
    auto* ug = new QGridLayout(c_.udpGroup);
    ug->setContentsMargins(0, 0, 0, 0);
    auto* stream = new QWidget(c_.udpGroup);  // each radio pair is a group of its own
    auto* sl = new QHBoxLayout(stream);
    sl->setContentsMargins(0, 0, 0, 0);
    c_.unicast = new QRadioButton("Unicast", stream);
    c_.multicast = new QRadioButton("Multicast", stream);
    sl->addWidget(c_.unicast);
    sl->addWidget(c_.multicast);
    sl->addStretch();
    auto* local = new QWidget(c_.udpGroup);
    auto* ll = new QHBoxLayout(local);
    ll->setContentsMargins(0, 0, 0, 0);
    c_.anyInterface = new QRadioButton("Any", local);
    c_.addressInterface = new QRadioButton(local);
    c_.interfaceAddress = new QLineEdit(local);
    ll->addWidget(c_.anyInterface);
    ll->addWidget(c_.addressInterface);
    ll->addWidget(c_.interfaceAddress, 1);
    c_.groupLabel = new QLabel("Multicast group:", c_.udpGroup);
    c_.multicastGroup = new QLineEdit(c_.udpGroup);
    c_.udpPort = new QLineEdit(c_.udpGroup);
    c_.udpPort->setMaximumWidth(70);
    ug->addWidget(stream, 0, 0, 1, 4);
    ug->addWidget(new QLabel("Local interface:", c_.udpGroup), 1, 0);
    ug->addWidget(local, 1, 1, 1, 3);
    ug->addWidget(c_.groupLabel, 2, 0);
    ug->addWidget(c_.multicastGroup, 2, 1);
    ug->addWidget(new QLabel("UDP port:", c_.udpGroup), 2, 2);
    ug->addWidget(c_.udpPort, 2, 3);
    ug->setColumnStretch(1, 1);
    sv->addWidget(c_.udpGroup);
    top->addWidget(src);
    // Stays hidden on the ordinary pages; the DVB page shows it in place of everything else.
    c_.notApplicable = new QLabel("(not applicable to this ingester)", this);
    c_.notApplicable->setAlignment(Qt::AlignCenter);
    c_.notApplicable->hide();
    top->addWidget(c_.notApplicable);
    top->addStretch();

    // clicked is emitted for the operator's action only, so the setChecked in DoDataExchange does
    // not come back here as a change.
    connect(c_.ingestData, &QCheckBox::clicked, this, [this] {
        DoDataExchange(true);
        Changed();
    });
    connect(c_.receiver, &QComboBox::currentIndexChanged, this, [this] { OnReceiverKindChosen(); });
    connect(c_.dataSource, &QComboBox::currentIndexChanged, this, [this] { OnDeviceTypeChosen(); });
    // currentIndexChanged, unlike clicked, also fires when code fills or selects, so these slots
    // must test filling_ first.
    connect(c_.controlPort, &QComboBox::currentIndexChanged, this, [this] {
        if (filling_ || !receiver_) return;
        receiver_->m_strSerialPort = ChosenPath(c_.controlPort);
        Changed();
    });
    connect(c_.downconverterPort, &QComboBox::currentIndexChanged, this, [this] {
        if (filling_ || !receiver_) return;
        receiver_->m_strDownconverterSerialPort = ChosenPath(c_.downconverterPort);
        Changed();
    });
    connect(c_.sourceDevice, &QComboBox::currentIndexChanged, this, [this] {
        if (filling_ || !device_) return;
        device_->m_strDevicePath = ChosenPath(c_.sourceDevice);
        Changed();
    });
    connect(c_.signalDisplay, &QComboBox::currentIndexChanged, this, [this] {
        if (filling_ || !receiver_) return;
        // No selection is stored as -1, and a negative value is not carried over when the receiver
        // kind changes.
        receiver_->m_nSignalDisplay = c_.signalDisplay->currentIndex() < 0 ? -1 : c_.signalDisplay->currentData().toInt();
        Changed();
    });
    connect(c_.downconverter, &QComboBox::currentIndexChanged, this, [this] {
        if (filling_ || !receiver_) return;
        receiver_->m_nDownconverterType =
            c_.downconverter->currentIndex() < 0 ? -1 : c_.downconverter->currentData().toInt();
        // The port stays for a model that has one; the list is brought up to date for it.
        if (!receiver_->HasDownconverterSerialPort()) receiver_->m_strDownconverterSerialPort.clear();
        // Whether a port list is needed depends on the model just chosen, so the port combos are
        // filled again, under the flag because their slots would store what they see.
        filling_ = true;
        FillPorts();
        filling_ = false;
        Changed();
    });
    // A click on one button also switches its partner, so all three flags are read afresh
    // whichever button was clicked.
    for (QRadioButton* radio : {c_.client, c_.server, c_.unicast, c_.multicast, c_.anyInterface, c_.addressInterface}) {
        connect(radio, &QRadioButton::clicked, this, [this] {
            if (!device_) return;
            device_->m_bTCPIPServer = c_.server->isChecked();
            device_->m_bUDPIPMulticast = c_.multicast->isChecked();
            device_->m_bUDPIPAnyInterface = c_.anyInterface->isChecked();
            Changed();
        });
    }
    // Typing notifies the owner; the receiver's host and port only count once left.
    for (QLineEdit* edit : {c_.serverHost, c_.tcpPort, c_.interfaceAddress, c_.multicastGroup, c_.udpPort, c_.frequency})
        connect(edit, &QLineEdit::textEdited, this, [this] { NotifyChanged(); });
    // The filter sends each of these fields to LeaveEdit when it loses the focus.
    for (QLineEdit* edit : {c_.serverHost, c_.host, c_.tcpPort, c_.port, c_.fingerprint, c_.caFile,
                            c_.interfaceAddress, c_.multicastGroup, c_.udpPort, c_.frequency})
        edit->installEventFilter(this);
    connect(c_.frequencyUp, &QToolButton::clicked, this, [this] { StepFrequency(+1); });
    connect(c_.frequencyDown, &QToolButton::clicked, this, [this] { StepFrequency(-1); });
    connect(c_.calibration, &QPushButton::clicked, this, [this] { OnCalibration(); });
}

CDataLinkLayerSettingsDlg::~CDataLinkLayerSettingsDlg() = default;

// ---- Values --------------------------------------------------------------------------------

bool CDataLinkLayerSettingsDlg::CreateReceiverSettings() {
    // receiver_ becomes null when there are no settings for this kind, for instance after the
    // combo lost its selection, and its users test for that. The link's default frequency goes in
    // first, so that values copied later win over it.
    receiver_.reset(CreateReceiverSettingsCopy(receiverKind_, linkMode_));
    if (!receiver_) return false;
    receiver_->m_dFrequency = defaultFrequency_;
    return true;
}

// The interface identifier is cleared before the test, so a type without settings does not keep
// the one of the previous type.
bool CDataLinkLayerSettingsDlg::CreateIngestDeviceSettings() {
    device_.reset(halvarn::CreateIngestDeviceSettings(deviceType_));
    deviceInterface_.clear();
    if (!device_) return false;
    device_->m_bPacked = false;
    device_->m_bWordAligned = false;
    device_->GetDeviceInterfaceGuid(&deviceInterface_);
    return true;
}

// Kind and type are stored before the create calls because those read them; the link mode must be
// set by then too, as the link pages do in their constructors. Where the given settings hold no
// receiver or device part, the fresh copy keeps its initial values. The controls do not change
// until ShowValues.
void CDataLinkLayerSettingsDlg::GetValuesFrom(const CDataLinkLayerSettings& settings) {
    ingestData_ = settings.m_bIngestData;
    receiverKind_ = settings.m_nReceiverKind;
    if (CreateReceiverSettings() && settings.m_pReceiverSettings) receiver_->CopyFrom(*settings.m_pReceiverSettings);
    deviceType_ = settings.m_nIngestDeviceType;
    if (CreateIngestDeviceSettings() && settings.m_pIngestDeviceSettings)
        device_->CopyFrom(*settings.m_pIngestDeviceSettings);
}

// Takes the values from the working copies, not from the controls, so text still being typed
// counts only after ReadValues. The target first makes settings objects for the new kind and type,
// so that each CopyFrom meets its own kind.
void CDataLinkLayerSettingsDlg::PutValuesInto(CDataLinkLayerSettings* settings) const {
    if (!settings) return;
    settings->m_bIngestData = ingestData_;
    settings->m_nReceiverKind = receiverKind_;
    if (settings->CreateReceiverSettings() && receiver_) settings->m_pReceiverSettings->CopyFrom(*receiver_);
    settings->m_nIngestDeviceType = deviceType_;
    if (settings->CreateIngestDeviceSettings() && device_) settings->m_pIngestDeviceSettings->CopyFrom(*device_);
}

// True moves the box into ingestData_, false moves ingestData_ into the box.
void CDataLinkLayerSettingsDlg::DoDataExchange(bool saving) {
    if (saving) ingestData_ = c_.ingestData->isChecked();
    else c_.ingestData->setChecked(ingestData_);
}

void CDataLinkLayerSettingsDlg::ShowValues() {
    // Without the flag, selecting the kind and type would run OnReceiverKindChosen and
    // OnDeviceTypeChosen, which would replace the loaded copies with new ones. The two Show calls
    // below set and clear the flag themselves; it does not nest, so it is cleared before them.
    filling_ = true;
    SelectData(c_.receiver, receiverKind_);
    SelectData(c_.dataSource, deviceType_);
    filling_ = false;
    ShowReceiverValues();
    ShowDeviceValues();
    CLayerSettingsDlg::ShowValues();
}

// Does not refuse bad input: a number that cannot be read or is out of range leaves the stored one
// in place, and the result is true.
bool CDataLinkLayerSettingsDlg::ReadValues() {
    DoDataExchange(true);
    StoreEditsQuietly();
    return true;
}

// Rebuilds the receiver half from receiver_. The lists for signal display and downconverter are
// cleared first, so a receiver without them, or no receiver at all, leaves them empty.
void CDataLinkLayerSettingsDlg::ShowReceiverValues() {
    filling_ = true;
    FillPorts();
    c_.signalDisplay->clear();
    c_.downconverter->clear();
    const CReceiverSettings* r = receiver_.get();
    if (r && r->HasSignalDisplay()) {
        // The receiver's settings walk through their own display values until a negative one ends
        // the list.
        for (int v = receiver_->FirstSignalDisplayValue(); v >= 0; v = receiver_->NextSignalDisplayValue())
            c_.signalDisplay->addItem(Q(r->GetSignalDisplayName(v)), v);
        SelectData(c_.signalDisplay, r->m_nSignalDisplay);
    }
    if (r && r->HasDownconverter()) {
        // Only models that work in this link's mode are offered. A stored type that is not among
        // them leaves the combo unselected but stays in the copy until the operator chooses.
        for (int type : kDownconverterOrder)
            if (r->DownconverterSupportsMode(type, linkMode_))
                c_.downconverter->addItem(Q(CDownconverter::GetModelName(type)), type);
        SelectData(c_.downconverter, r->m_nDownconverterType);
    }
    c_.host->setText(r ? Q(r->m_strTCPIPHost) : QString());
    c_.port->setText(r && r->m_nTCPIPPort != 0 ? Q(StrFormat("%d", r->m_nTCPIPPort)) : QString());
    // Only this one settings class has the certificate fields. The cast gives null for other kinds
    // and for a null pointer, and the fields are then emptied.
    const auto* trust = dynamic_cast<const COrbitalD300ReceiverSettings*>(r);
    c_.fingerprint->setText(trust ? Q(trust->m_strCertificateFingerprint) : QString());
    c_.fingerprint->setCursorPosition(0);  // the start of a pin is what the eye compares
    c_.caFile->setText(trust ? Q(trust->m_strCAFile) : QString());
    // Four decimals: 1692.14 shows as 1692.1400. StoreEditsQuietly reads this text back, so a
    // frequency with more decimals comes back rounded.
    c_.frequency->setText(r && r->m_dFrequency > 0 ? Q(StrFormat("%.4f", r->m_dFrequency)) : QString());
    filling_ = false;
    UpdateControlStates();
}

// Without a device the radio buttons show client, unicast and any interface. Both buttons of a
// pair are set, so that the pair is right whichever was checked before.
void CDataLinkLayerSettingsDlg::ShowDeviceValues() {
    filling_ = true;
    FillSourceDevices();
    const CIngestDeviceSettings* d = device_.get();
    c_.client->setChecked(!d || !d->m_bTCPIPServer);
    c_.server->setChecked(d && d->m_bTCPIPServer);
    c_.serverHost->setText(d ? Q(d->m_strTCPIPHost) : QString());
    c_.tcpPort->setText(d ? Q(PortText(d->m_nTCPIPPort)) : QString());
    c_.unicast->setChecked(!d || !d->m_bUDPIPMulticast);
    c_.multicast->setChecked(d && d->m_bUDPIPMulticast);
    c_.anyInterface->setChecked(!d || d->m_bUDPIPAnyInterface);
    c_.addressInterface->setChecked(d && !d->m_bUDPIPAnyInterface);
    c_.interfaceAddress->setText(d ? Q(d->m_strUDPIPInterface) : QString());
    c_.multicastGroup->setText(d ? Q(d->m_strUDPIPMulticastGroup) : QString());
    c_.udpPort->setText(d ? Q(PortText(d->m_nUDPIPPort)) : QString());
    filling_ = false;
    UpdateControlStates();
}

// Ports are listed only if the receiver or its downconverter uses one, and one list serves both
// combos. The list is kept in ports_ for RescanDevices to compare with. The stored paths are not
// altered, even when they are missing from the list.
void CDataLinkLayerSettingsDlg::FillPorts() {
    const CReceiverSettings* r = receiver_.get();
    const bool used = r && (r->HasSerialPort() || (r->HasDownconverter() && r->HasDownconverterSerialPort()));
    ports_ = used && serialLister_ ? serialLister_() : DeviceList();
    FillDeviceCombo(c_.controlPort, ports_, r ? r->m_strSerialPort : std::string());
    FillDeviceCombo(c_.downconverterPort, ports_, r ? r->m_strDownconverterSerialPort : std::string());
}

// The lister gets the settings themselves, as what it lists may differ by device type.
void CDataLinkLayerSettingsDlg::FillSourceDevices() {
    const bool used = device_ && device_->UsesDevicePath();
    sources_ = used && sourceLister_ ? sourceLister_(*device_) : DeviceList();
    FillDeviceCombo(c_.sourceDevice, sources_, used ? device_->m_strDevicePath : std::string());
}

// Compares a new list with the last one shown and rebuilds a combo only on a difference, so an
// open or selected combo is not disturbed on each timer tick. A path whose device was unplugged
// stays in the copy: the combo loses its selection, and when the device is plugged in again the
// same path is selected again.
void CDataLinkLayerSettingsDlg::RescanDevices() {
    const CReceiverSettings* r = receiver_.get();
    const bool portsUsed = r && (r->HasSerialPort() || (r->HasDownconverter() && r->HasDownconverterSerialPort()));
    if (portsUsed && serialLister_ && serialLister_() != ports_) {
        filling_ = true;
        FillPorts();
        filling_ = false;
        // The owner is told only if a device is selected after the change; a list that leaves the
        // combos unselected goes unreported.
        if (c_.controlPort->currentIndex() >= 0 || c_.downconverterPort->currentIndex() >= 0) Changed();
    }
    if (device_ && device_->UsesDevicePath() && sourceLister_ && sourceLister_(*device_) != sources_) {
        filling_ = true;
        FillSourceDevices();
        filling_ = false;
        if (c_.sourceDevice->currentIndex() >= 0) Changed();
    }
}

// The silent counterpart of LeaveEdit: it takes over what is valid and shows no message, so it can
// run while the operator is still in a field.
void CDataLinkLayerSettingsDlg::StoreEditsQuietly() {
    if (receiver_) {
        receiver_->m_strTCPIPHost = S(c_.host->text());
        int port = 0;
        // An empty field means no port and is stored as 0. Text that is no number, or one like
        // 70000, keeps the stored port.
        if (c_.port->text().isEmpty()) receiver_->m_nTCPIPPort = 0;
        else if (ParseInt(S(c_.port->text()), &port) && port >= 0 && port <= 65535) receiver_->m_nTCPIPPort = port;
        double f = 0;
        if (receiver_->HasFrequency() && ParseDouble(S(c_.frequency->text()), &f) &&
            f >= receiver_->GetMinimumFrequency(linkMode_) && f <= receiver_->GetMaximumFrequency(linkMode_))
            receiver_->m_dFrequency = f;
        if (auto* trust = dynamic_cast<COrbitalD300ReceiverSettings*>(receiver_.get())) {
            // A fingerprint that is not one is left as it was stored.
            const std::string typed = S(c_.fingerprint->text());
            const std::string pin = NormaliseFingerprint(typed);
            // An emptied field does clear the stored fingerprint.
            if (typed.empty() || !pin.empty()) trust->m_strCertificateFingerprint = pin;
            trust->m_strCAFile = S(c_.caFile->text());
        }
    }
    if (device_) {
        device_->m_strTCPIPHost = S(c_.serverHost->text());
        device_->m_strUDPIPInterface = S(c_.interfaceAddress->text());
        device_->m_strUDPIPMulticastGroup = S(c_.multicastGroup->text());
        int port = 0;
        // An empty TCP port keeps the stored one, whereas an empty UDP port is stored as 0. The
        // upper limit here is 65534, one less than for the receiver's port.
        if (ParseInt(S(c_.tcpPort->text()), &port) && port >= 1 && port <= 65534) device_->m_nTCPIPPort = port;
        if (c_.udpPort->text().trimmed().isEmpty()) device_->m_nUDPIPPort = 0;
        else if (ParseInt(S(c_.udpPort->text()), &port) && port >= 1 && port <= 65534) device_->m_nUDPIPPort = port;
    }
}

// ---- Controls ------------------------------------------------------------------------------

void CDataLinkLayerSettingsDlg::InitControls() {
    // Runs after construction, when the overrides of the link pages can be reached. Adding the
    // first item to an empty combo selects it, so the flag keeps that from counting as a choice.
    // The timer belongs to the page and is destroyed with it.
    CLayerSettingsDlg::InitControls();
    filling_ = true;
    FillReceiverTypes();
    FillDeviceTypes();
    filling_ = false;
    rescan_ = new QTimer(this);
    connect(rescan_, &QTimer::timeout, this, [this] {
        // A hidden page does not list devices; its lists catch up on the first tick after it
        // shows.
        if (isVisible()) RescanDevices();
    });
    rescan_->start(kRescanMs);
}

// The base versions only empty the combos. An override must call them first and then add its
// entries in the order they are to be offered.
void CDataLinkLayerSettingsDlg::FillReceiverTypes() { c_.receiver->clear(); }

void CDataLinkLayerSettingsDlg::FillDeviceTypes() { c_.dataSource->clear(); }

// The number is stored with the item, and the rest of the page works with that number rather than
// with the position in the list.
void CDataLinkLayerSettingsDlg::AddReceiverType(int kind) { c_.receiver->addItem(Q(CReceiver::GetKindName(kind)), kind); }

void CDataLinkLayerSettingsDlg::AddDeviceType(int type) { c_.dataSource->addItem(Q(GetIngestDeviceTypeName(type)), type); }

// What the receiver and the device can do decides which controls show; the lock and the "Ingest
// data" box decide which of them can be used. The method reads the copies and the buttons afresh,
// so it must run after any change to them.
void CDataLinkLayerSettingsDlg::UpdateControlStates() {
    CLayerSettingsDlg::UpdateControlStates();
    const bool locked = IsLocked();
    const bool editable = !locked && c_.ingestData->isChecked();
    // The box depends on the lock alone; if it followed editable, unticking it would make it
    // impossible to tick again.
    c_.ingestData->setEnabled(!locked);
    Enable(editable, {c_.receiver, c_.dataSource});

    const CReceiverSettings* r = receiver_.get();
    const bool serial = r && r->HasSerialPort();
    const bool tcp = r && r->HasTCPIP();
    const bool frequency = r && r->HasFrequency();
    const bool signal = r && r->HasSignalDisplay();
    const bool downconverter = r && r->HasDownconverter();
    // The port shows only for a selected model that has one and works in this link's mode. The
    // first operand also guards the null receiver.
    const bool downconverterPort =
        downconverter && r->HasDownconverterSerialPort() && r->SelectedDownconverterSupportsMode(linkMode_);
    const bool calibration = r && r->HasSynthesiser();
    const bool trust = dynamic_cast<const COrbitalD300ReceiverSettings*>(r) != nullptr;
    Show(serial, {c_.controlPortLabel, c_.controlPort});
    Show(tcp, {c_.hostLabel, c_.host, c_.portLabel, c_.port});
    Show(trust, {c_.fingerprintLabel, c_.fingerprint, c_.caFileLabel, c_.caFile});
    Show(frequency, {c_.frequencyLabel, c_.frequency, c_.frequencyUp, c_.frequencyDown, c_.frequencyUnit});
    Show(signal, {c_.signalDisplayLabel, c_.signalDisplay});
    Show(calibration, {c_.calibration});
    Show(downconverter, {c_.downconverterLabel, c_.downconverter});
    Show(downconverterPort, {c_.downconverterPortLabel, c_.downconverterPort});
    Enable(editable && serial, {c_.controlPortLabel, c_.controlPort});
    Enable(editable && tcp, {c_.hostLabel, c_.host, c_.portLabel, c_.port});
    Enable(editable && trust, {c_.fingerprintLabel, c_.fingerprint, c_.caFileLabel, c_.caFile});
    Enable(editable && frequency, {c_.frequencyLabel, c_.frequency, c_.frequencyUp, c_.frequencyDown, c_.frequencyUnit});
    Enable(editable && signal, {c_.signalDisplayLabel, c_.signalDisplay});
    Enable(editable && downconverter, {c_.downconverterLabel, c_.downconverter});
    Enable(editable && downconverterPort, {c_.downconverterPortLabel, c_.downconverterPort});
    // Calibration needs more than the normal access level and a stopped ingester, on top of what
    // the other controls need.
    c_.calibration->setEnabled(editable && GetAccessLevel() > kAccessNormal && IsIngesterStopped());

    const CIngestDeviceSettings* d = device_.get();
    c_.deviceGroup->setVisible(d && d->UsesDevicePath());
    c_.tcpGroup->setVisible(d && d->UsesTCPIP());
    c_.udpGroup->setVisible(d && d->UsesUDPIP());
    // Disabling a group disables everything in it; the lines below then narrow single fields by
    // the radio button they belong to.
    Enable(editable, {c_.deviceGroup, c_.tcpGroup, c_.udpGroup});
    Enable(editable && c_.client->isChecked(), {c_.serverHostLabel, c_.serverHost});
    c_.interfaceAddress->setEnabled(editable && c_.addressInterface->isChecked());
    Enable(editable && c_.multicast->isChecked(), {c_.groupLabel, c_.multicastGroup});
}

// Ends a choice made with a combo, box or radio button. Typing calls NotifyChanged alone, as no
// control's state depends on typed text.
void CDataLinkLayerSettingsDlg::Changed() {
    NotifyChanged();
    UpdateControlStates();
}

// ---- Operator actions ----------------------------------------------------------------------

void CDataLinkLayerSettingsDlg::OnReceiverKindChosen() {
    // Replaces the receiver settings and carries over what the new kind can use, so that switching
    // kinds does not cost the operator the port, host or downconverter already set. The
    // certificate fields are not carried over.
    if (filling_) return;
    const int kind = c_.receiver->currentIndex() < 0 ? -1 : c_.receiver->currentData().toInt();
    const bool hadOld = receiver_ != nullptr;
    std::string port, host, downconverterPort;
    int tcpPort = 0, signal = -1, downconverter = -1;
    // The frequency is taken from the field, so it is the one the operator sees. The stored values
    // must be read before CreateReceiverSettings, which destroys the old object.
    const std::string frequencyText = S(c_.frequency->text());
    if (hadOld) {
        port = receiver_->m_strSerialPort;
        host = receiver_->m_strTCPIPHost;
        tcpPort = receiver_->m_nTCPIPPort;
        signal = receiver_->m_nSignalDisplay;
        downconverter = receiver_->m_nDownconverterType;
        downconverterPort = receiver_->m_strDownconverterSerialPort;
    }
    receiverKind_ = kind;
    CreateReceiverSettings();
    if (receiver_ && hadOld) {
        CReceiverSettings& r = *receiver_;
        // Empty and zero values are not carried over, so the new kind's own initial values stand
        // where the old one had nothing.
        if (r.HasSerialPort() && !port.empty()) r.m_strSerialPort = port;
        if (r.HasTCPIP()) {
            if (!host.empty()) r.m_strTCPIPHost = host;
            if (tcpPort != 0) r.m_nTCPIPPort = tcpPort;
        }
        if (r.HasSignalDisplay() && signal >= 0) r.m_nSignalDisplay = signal;
        if (r.HasDownconverter() && downconverter >= 0) {
            // A model that does not work in this link's mode becomes -1, no selection, because the
            // list would not offer it.
            r.m_nDownconverterType = r.DownconverterSupportsMode(downconverter, linkMode_) ? downconverter : -1;
            if (r.HasDownconverterSerialPort() && !downconverterPort.empty())
                r.m_strDownconverterSerialPort = downconverterPort;
        }
    }
    double f = 0;
    // The old frequency is pulled into the new range: with limits of 1600 and 1700, 1750 becomes
    // 1700. If the field holds no number, the link's default from CreateReceiverSettings stays.
    if (receiver_ && receiver_->HasFrequency() && ParseDouble(frequencyText, &f)) {
        receiver_->m_dFrequency = std::clamp(f, receiver_->GetMinimumFrequency(linkMode_),
                                             receiver_->GetMaximumFrequency(linkMode_));
    }
    ShowReceiverValues();
    Changed();
}

// Unlike a change of receiver, this carries nothing over: addresses, ports and path start from the
// new type's initial values.
void CDataLinkLayerSettingsDlg::OnDeviceTypeChosen() {
    if (filling_) return;
    deviceType_ = c_.dataSource->currentIndex() < 0 ? -1 : c_.dataSource->currentData().toInt();
    CreateIngestDeviceSettings();
    ShowDeviceValues();
    Changed();
}

// Checks a field as the operator leaves it and stores it in the working copy. Unlike
// StoreEditsQuietly it tells the operator about bad input, so it may put up a message.
void CDataLinkLayerSettingsDlg::LeaveEdit(QLineEdit* edit) {
    std::string text = S(edit->text());
    int value = 0;
    if (edit == c_.serverHost) {
        if (device_) device_->m_strTCPIPHost = text;
    } else if (edit == c_.host) {
        if (receiver_) receiver_->m_strTCPIPHost = text;
    } else if (edit == c_.tcpPort) {
        CheckPortNumber(&text, "The TCP port must be between %d and %d.", &value, edit);
        // Stored only while the page is visible: a field that loses the focus because the page
        // goes out of view leaves the copy as it is.
        if (device_ && isVisible()) device_->m_nTCPIPPort = value;
    } else if (edit == c_.udpPort) {
        // A UDP port left blank is accepted as 0 without a message, as in StoreEditsQuietly.
        if (text.find_first_not_of(" \t") == std::string::npos) {
            if (device_) device_->m_nUDPIPPort = 0;
        } else {
            CheckPortNumber(&text, "The UDP port must be between %d and %d.", &value, edit);
            if (device_ && isVisible()) device_->m_nUDPIPPort = value;
        }
    } else if (edit == c_.port) {
        CheckNumberRange(&text, 0, 65535, "The TCP/IP port number must be between %d and %d.", "%d", &value, edit);
        if (receiver_ && isVisible()) receiver_->m_nTCPIPPort = value;
    } else if (edit == c_.fingerprint || edit == c_.caFile) {
        auto* trust = dynamic_cast<COrbitalD300ReceiverSettings*>(receiver_.get());
        if (!trust) return;
        if (edit == c_.caFile) {
            // Compared before it is stored, because this field and the fingerprint do not notify
            // the owner while text is typed; passing through them unchanged reports nothing.
            if (text != trust->m_strCAFile) NotifyChanged();
            trust->m_strCAFile = text;
            return;
        }
        const std::string pin = NormaliseFingerprint(text);
        // The stored fingerprint stays as it was, and the rejected text is selected for retyping.
        if (!text.empty() && pin.empty()) {
            ShowMessageBox(this, "The certificate fingerprint must be 64 hexadecimal digits.", MessageIcon::kWarning);
            edit->setFocus();
            edit->selectAll();
            return;
        }
        // The field then shows the normalised form, the same text that is stored and compared.
        edit->setText(Q(pin));
        edit->setCursorPosition(0);
        if (pin != trust->m_strCertificateFingerprint) NotifyChanged();
        trust->m_strCertificateFingerprint = pin;
    } else if (edit == c_.interfaceAddress) {
        // An emptied address is accepted unchecked. One that fails the check is not stored.
        if (!text.empty() && !CheckIPAddress(&text, false, "The interface must be a valid IP address.", edit)) return;
        if (device_) device_->m_strUDPIPInterface = text;
    } else if (edit == c_.multicastGroup) {
        if (!text.empty() &&
            !CheckIPAddress(&text, true, "The multicast group must be a valid multicast IP address.", edit))
            return;
        if (device_) device_->m_strUDPIPMulticastGroup = text;
    } else if (edit == c_.frequency) {
        if (!receiver_ || !receiver_->HasFrequency()) return;
        const double lo = receiver_->GetMinimumFrequency(linkMode_), hi = receiver_->GetMaximumFrequency(linkMode_);
        // The limits go into the message as text: the message itself carries no number place.
        const std::string message = StrFormat("The receiver frequency must be between %sMHz and %sMHz.",
                                              StrFormat("%.4f", lo).c_str(), StrFormat("%.4f", hi).c_str());
        // The text is passed where the port messages pass a format string, so a percent sign is
        // doubled to come out as one.
        std::string format;
        for (char ch : message) format += ch == '%' ? std::string("%%") : std::string(1, ch);
        double f = 0;
        CheckDoubleRange(&text, lo, hi, format.c_str(), "%.4f", &f, edit);
        if (isVisible()) receiver_->m_dFrequency = f;
    }
}

// Steps from the number in the field, or from the stored frequency if the field holds none. A step
// beyond a limit is ignored, not cut to the limit.
void CDataLinkLayerSettingsDlg::StepFrequency(int direction) {
    if (!receiver_ || !receiver_->HasFrequency()) return;
    double f = 0;
    if (!ParseDouble(S(c_.frequency->text()), &f)) f = receiver_->m_dFrequency;
    const double next = f + direction * receiver_->GetFrequencyStep(linkMode_);
    // A little tolerance, so that a step onto a limit is not lost to rounding.
    const double eps = 1e-9;
    // With an upper limit of 1700, a sum of 1700.0000000002 passes, whereas 1700.01 is refused.
    if (next < receiver_->GetMinimumFrequency(linkMode_) - eps || next > receiver_->GetMaximumFrequency(linkMode_) + eps)
        return;
    receiver_->m_dFrequency = next;
    c_.frequency->setText(Q(StrFormat("%.4f", next)));
    // setText does not emit textEdited, so the owner has to be told here.
    NotifyChanged();
}

// The signal goes out after the opener has returned, which for the built-in modal window means
// after it was closed.
void CDataLinkLayerSettingsDlg::OnCalibration() {
    if (Opener()) Opener()(this, device_.get());
    emit calibrationRequested(device_.get());
}

// The event is passed on after LeaveEdit, so the field still does its own handling of the lost
// focus.
bool CDataLinkLayerSettingsDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        if (auto* edit = qobject_cast<QLineEdit*>(watched)) LeaveEdit(edit);
    }
    return CLayerSettingsDlg::eventFilter(watched, event);
}

// ---- Link pages ----------------------------------------------------------------------------

void CLRITDataLinkLayerSettingsDlg::FillDeviceTypes() {
    // LRIT and HRIT pages differ in the first type only, 2 here and 3 there; 200 and 201 are the
    // TCP/IP and UDP/IP streams.
    CDataLinkLayerSettingsDlg::FillDeviceTypes();
    for (int type : {2, 101, 200, 201}) AddDeviceType(type);
}

void CHRITDataLinkLayerSettingsDlg::FillDeviceTypes() {
    CDataLinkLayerSettingsDlg::FillDeviceTypes();
    for (int type : {3, 101, 200, 201}) AddDeviceType(type);
}

namespace {
// A key that is not in the link table gives -1 as the mode.
int LinkMode(const char* key) {
    const CCSDSLinkConstants* link = FindCCSDSLink(key);
    return link ? link->receiverMode : -1;
}
}  // namespace

// Writes the constructor and FillReceiverTypes of a link page; the trailing numbers are the
// receiver kinds in the order offered. Base is replaced where the macro is used, not here, so it
// must name the page's direct parent at each use.
#define HALVARN_LINK_PAGE(Name, Key, Frequency, ...)                                  \
    Name::Name(QWidget* ownerPage, QWidget* parent) : Base(ownerPage, parent) {       \
        SetLinkMode(LinkMode(Key));                                                   \
        SetDefaultFrequency(Frequency);                                               \
    }                                                                                 \
    void Name::FillReceiverTypes() {                                                  \
        CDataLinkLayerSettingsDlg::FillReceiverTypes();                               \
        for (int kind : {__VA_ARGS__}) AddReceiverType(kind);                         \
    }
// Base also decides the device types: the macro writes no FillDeviceTypes, so the pages of each
// group inherit the list of their parent.
#define Base CLRITDataLinkLayerSettingsDlg
HALVARN_LINK_PAGE(CGOESLRITDataLinkLayerSettingsDlg, "goes-lrit", 1691.0, 3, 7, 1, 9, 12, 11)
HALVARN_LINK_PAGE(CGOESHRITDataLinkLayerSettingsDlg, "goes-hrit", 1691.0, 7, 1, 9, 12, 11)
HALVARN_LINK_PAGE(CElectroLRITDataLinkLayerSettingsDlg, "electro-lrit", 1691.0, 3, 7, 1, 9, 12, 11)
HALVARN_LINK_PAGE(CGK2ALRITDataLinkLayerSettingsDlg, "gk2a-lrit", 1692.14, 7, 1, 9, 12, 11)
#undef Base
#define Base CHRITDataLinkLayerSettingsDlg
HALVARN_LINK_PAGE(CElectroHRITDataLinkLayerSettingsDlg, "electro-hrit", 1691.0, 8, 1, 9, 12, 11)
HALVARN_LINK_PAGE(CGK2AHRITDataLinkLayerSettingsDlg, "gk2a-hrit", 1695.4, 1, 9, 12, 11)
#undef Base
#undef HALVARN_LINK_PAGE

CGK2AUHRITDataLinkLayerSettingsDlg::CGK2AUHRITDataLinkLayerSettingsDlg(QWidget* ownerPage, QWidget* parent)
    : CDataLinkLayerSettingsDlg(ownerPage, parent) {
    // This page sets the link mode but no default frequency, and it derives from the general page
    // because it shares neither device list.
    SetLinkMode(LinkMode("gk2a-uhrit"));
}

void CGK2AUHRITDataLinkLayerSettingsDlg::FillReceiverTypes() {
    CDataLinkLayerSettingsDlg::FillReceiverTypes();
    AddReceiverType(11);
}

void CGK2AUHRITDataLinkLayerSettingsDlg::FillDeviceTypes() {
    CDataLinkLayerSettingsDlg::FillDeviceTypes();
    // Only the two network streams are offered, so the page has no use for a device path.
    AddDeviceType(200);
    AddDeviceType(201);
}

void CDVBDataLinkLayerSettingsDlg::InitControls() {
    CDataLinkLayerSettingsDlg::InitControls();
    // The order matters: the label is itself a direct child and is hidden with the others before
    // it is shown again. Controls inside the group boxes disappear with their box, and stay out of
    // sight even if UpdateControlStates marks them visible later.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->hide();
    GetControls().notApplicable->show();
}

}  // namespace halvarn
