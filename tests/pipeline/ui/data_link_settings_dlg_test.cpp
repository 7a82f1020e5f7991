// The data link settings pages under the offscreen platform: values in and out, enabling,
// the edit checks and their messages, the receiver kind change, device lists and the
// calibration hook.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "message_recorder.h"
#include "pipeline/ccsds_data_link_settings.h"
#include "pipeline/ingest_device_settings.h"
#include "pipeline/ui/data_link_settings_dlg.h"
#include "pipeline/ui/si57x_calibration_dlg.h"
#include "foundation/registry_helpers.h"
#include "receivers/receiver_kind_settings.h"
#include "receivers/receiver_settings.h"
#include "layout_check.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

// The first port's label differs from its path, the second's doesn't; the tests identify ports by
// path, which the combo box keeps as item data.
const DeviceList kPorts = {{"/dev/serial/by-id/usb-FTDI_FT232R_A1B2C3-if00-port0", "usb-FTDI_FT232R_A1B2C3-if00-port0"},
                           {"/dev/ttyS0", "/dev/ttyS0"}};

// A page with fixed device lists, shown (the edit checks run only on a visible page).
template <class Page>
std::unique_ptr<Page> MakePage(DeviceList* ports = nullptr) {
    // A QApplication has to exist before the first widget is built.
    test::UiApp();
    auto page = std::make_unique<Page>();
    // The lister keeps the pointer, not a copy of the list: a caller's list must outlive the page,
    // and changes to it appear at the next scan. Without one the fixed kPorts is offered.
    page->SetSerialPortLister([ports] { return ports ? *ports : kPorts; });
    page->SetSourceDeviceLister([](const CIngestDeviceSettings&) {
        return DeviceList{{"1-1.4", "Morvane USB LRIT interface (USB 1-1.4)"}};
    });
    return page;
}

// The page takes the record first, then builds its controls, is shown, and only then displays what
// it took. Showing it matters even offscreen, since visibility is part of what the tests check.
void ShowRecord(CDataLinkLayerSettingsDlg& page, const CDataLinkLayerSettings& record) {
    page.GetValuesFrom(record);
    page.Create();
    page.show();
    page.ShowValues();
}

// Picks an entry by the number stored with it, so the tests don't depend on its position in the
// list. A missing number fails the test, but the assertion leaves just this helper: the caller
// goes on with the old choice.
void Choose(QComboBox* combo, int data) {
    const int index = combo->findData(data);
    ASSERT_GE(index, 0) << data;
    combo->setCurrentIndex(index);
}

TEST(DataLinkSettingsDlg, ShowsARecordAndReadsItBackUnchanged) {
    struct Case {
        int kind, device;
    } cases[] = {{1, 201}, {7, 2}, {12, 200}, {9, 2}, {11, 201}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " device " << c.device);
        CGOESLRITDataLinkLayerSettings record;
        record.m_bIngestData = true;
        record.m_nReceiverKind = c.kind;
        // Builds the settings object that belongs to the kind just set, so the number has to be
        // assigned first; the same goes for the device type below.
        ASSERT_TRUE(record.CreateReceiverSettings());
        CReceiverSettings& r = *record.m_pReceiverSettings;
        r.m_strSerialPort = kPorts[0].path;
        r.m_strTCPIPHost = "rx.example.net";
        r.m_nTCPIPPort = 5020;
        r.m_dFrequency = 1694.1;
        record.m_nIngestDeviceType = c.device;
        ASSERT_TRUE(record.CreateIngestDeviceSettings());
        CIngestDeviceSettings& d = *record.m_pIngestDeviceSettings;
        d.m_strDevicePath = "1-1.4";
        d.m_strTCPIPHost = "192.168.10.5";
        d.m_nTCPIPPort = 6000;
        d.m_bUDPIPMulticast = true;
        d.m_bUDPIPAnyInterface = false;
        d.m_strUDPIPInterface = "192.168.10.2";
        d.m_strUDPIPMulticastGroup = "239.1.2.3";
        d.m_nUDPIPPort = 6001;

        auto page = MakePage<CGOESLRITDataLinkLayerSettingsDlg>();
        ShowRecord(*page, record);
        const auto& ctl = page->GetControls();
        EXPECT_TRUE(ctl.ingestData->isChecked());
        EXPECT_EQ(ctl.receiver->currentData().toInt(), c.kind);
        EXPECT_EQ(ctl.dataSource->currentData().toInt(), c.device);
        if (r.HasFrequency()) {
            EXPECT_EQ(ctl.frequency->text().toStdString(), "1694.1000");
        }
        if (r.HasSerialPort()) {
            EXPECT_EQ(ctl.controlPort->currentData().toString().toStdString(), kPorts[0].path);
        }
        if (r.HasTCPIP()) {
            EXPECT_EQ(ctl.port->text().toStdString(), "5020");
        }
        ASSERT_TRUE(page->ReadValues());
        CGOESLRITDataLinkLayerSettings back;
        // The opposite of the record's value, so that the true expected below can come only from
        // the page.
        back.m_bIngestData = false;
        page->PutValuesInto(&back);
        EXPECT_TRUE(back.m_bIngestData);
        EXPECT_EQ(back.m_nReceiverKind, c.kind);
        EXPECT_EQ(back.m_nIngestDeviceType, c.device);
        ASSERT_TRUE(back.m_pReceiverSettings && back.m_pIngestDeviceSettings);
        // Compared with the objects in the first record, so that a compared field lost on the way
        // from record to controls to second record shows up here.
        EXPECT_FALSE(back.m_pReceiverSettings->IsDifferent(r));
        EXPECT_FALSE(back.m_pIngestDeviceSettings->IsDifferent(d));
    }
}

TEST(DataLinkSettingsDlg, LinkPagesOfferTheirKindsAndTypes) {
    // Creates the page as a side effect, so it has to run before types, which reads the same
    // page's controls without creating them. Both return the entries in list order, and the
    // comparisons below therefore fix the order too.
    auto kinds = [](CDataLinkLayerSettingsDlg& page) {
        page.Create();
        std::vector<int> v;
        for (int i = 0; i < page.GetControls().receiver->count(); ++i)
            v.push_back(page.GetControls().receiver->itemData(i).toInt());
        return v;
    };
    auto types = [](CDataLinkLayerSettingsDlg& page) {
        std::vector<int> v;
        for (int i = 0; i < page.GetControls().dataSource->count(); ++i)
            v.push_back(page.GetControls().dataSource->itemData(i).toInt());
        return v;
    };
    auto goes = MakePage<CGOESLRITDataLinkLayerSettingsDlg>();
    EXPECT_EQ(kinds(*goes), (std::vector<int>{3, 7, 1, 9, 12, 11}));
    EXPECT_EQ(types(*goes), (std::vector<int>{2, 101, 200, 201}));
    auto hrit = MakePage<CGK2AHRITDataLinkLayerSettingsDlg>();
    EXPECT_EQ(kinds(*hrit), (std::vector<int>{1, 9, 12, 11}));
    EXPECT_EQ(types(*hrit), (std::vector<int>{3, 101, 200, 201}));
    EXPECT_DOUBLE_EQ(hrit->GetDefaultFrequency(), 1695.4);
    auto uhrit = MakePage<CGK2AUHRITDataLinkLayerSettingsDlg>();
    EXPECT_EQ(kinds(*uhrit), (std::vector<int>{11}));
    EXPECT_EQ(types(*uhrit), (std::vector<int>{200, 201}));
    EXPECT_EQ(MakePage<CGK2ALRITDataLinkLayerSettingsDlg>()->GetDefaultFrequency(), 1692.14);
}

TEST(DataLinkSettingsDlg, LockAndIngestDataDecideWhatCanBeUsed) {
    CGOESLRITDataLinkLayerSettings record;  // kind 3 on the USB LRIT interface
    record.m_bIngestData = true;
    auto page = MakePage<CGOESLRITDataLinkLayerSettingsDlg>();
    ShowRecord(*page, record);
    const auto& c = page->GetControls();
    EXPECT_TRUE(c.receiver->isEnabled());
    EXPECT_TRUE(c.controlPort->isEnabled());
    EXPECT_TRUE(c.sourceDevice->isEnabled());

    c.ingestData->click();
    EXPECT_FALSE(page->GetIngestData() && c.ingestData->isChecked());
    EXPECT_TRUE(c.ingestData->isEnabled());
    for (QWidget* w : std::initializer_list<QWidget*>{c.receiver, c.controlPort, c.dataSource, c.sourceDevice})
        EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();

    // Ingestion is turned on again first, so that the lock alone accounts for the disabled
    // controls that follow.
    c.ingestData->click();
    page->SetLocked(true);
    EXPECT_FALSE(c.ingestData->isEnabled());
    EXPECT_FALSE(c.receiver->isEnabled());
    EXPECT_FALSE(c.controlPort->isEnabled());
}

TEST(DataLinkSettingsDlg, CalibrationShowsForSynthesisedKindsAndOpensTheInstalledWindow) {
    CGOESLRITDataLinkLayerSettings record;
    record.m_bIngestData = true;
    record.m_nReceiverKind = 7;
    record.CreateReceiverSettings();
    auto page = MakePage<CGOESLRITDataLinkLayerSettingsDlg>();
    ShowRecord(*page, record);
    const auto& c = page->GetControls();
    EXPECT_TRUE(c.calibration->isVisible());
    EXPECT_FALSE(c.calibration->isEnabled());  // Normal access
    page->SetAccessLevel(kAccessAdvanced);
    EXPECT_TRUE(c.calibration->isEnabled());
    page->SetIngesterStopped(false);
    // The refresh is posted, so the button may keep its old state until the event loop runs;
    // processEvents lets it arrive. Further down, UpdateControlStates is called directly instead.
    PostRefreshControlStates(page.get());
    QCoreApplication::processEvents();
    EXPECT_FALSE(c.calibration->isEnabled());
    page->SetIngesterStopped(true);
    page->UpdateControlStates();

    CIngestDeviceSettings* opened = nullptr;
    // The opener is static and so shared by the pages, and this one holds a reference to a local.
    // It is taken out again right after the click, so that it can't be called once the local is
    // gone and later tests get the default window.
    CDataLinkLayerSettingsDlg::SetCalibrationOpener([&](QWidget*, CIngestDeviceSettings* d) { opened = d; });
    CIngestDeviceSettings* signalled = nullptr;
    QObject::connect(page.get(), &CDataLinkLayerSettingsDlg::calibrationRequested,
                     [&](CIngestDeviceSettings* d) { signalled = d; });
    c.calibration->click();
    CDataLinkLayerSettingsDlg::SetCalibrationOpener(nullptr);
    // Pointer equality: both the opener and the signal must hand over the page's own settings
    // object, not a copy whose changes would be lost.
    EXPECT_EQ(opened, page->GetIngestDeviceSettings());
    EXPECT_EQ(signalled, page->GetIngestDeviceSettings());

    Choose(c.receiver, 1);
    EXPECT_FALSE(c.calibration->isVisible());
}

TEST(DataLinkSettingsDlg, CalibrationOpensTheOscillatorCalibrationWindowByDefault) {
    CGOESLRITDataLinkLayerSettings record;
    record.m_bIngestData = true;
    record.m_nReceiverKind = 7;
    record.CreateReceiverSettings();
    auto page = MakePage<CGOESLRITDataLinkLayerSettingsDlg>();
    ShowRecord(*page, record);
    page->SetAccessLevel(kAccessAdvanced);
    page->SetIngesterStopped(true);
    page->UpdateControlStates();
    const auto& c = page->GetControls();
    ASSERT_TRUE(c.calibration->isEnabled());

    // The window runs modally: a timer notes it and closes it so that the click returns.
    std::string title;
    QWidget* owner = nullptr;
    int polls = 0;
    QTimer poll;
    // Runs inside the dialog's own event loop while the click is still waiting. It reads title and
    // owner before reject, since the window may be gone afterwards. Polls that don't find the
    // wanted window are counted; after 200 of them, about two seconds at 10 ms, it closes whatever
    // modal window is up, so that a wrong window fails the test instead of blocking it.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dlg = qobject_cast<CSI57XCalibrationDlg*>(QApplication::activeModalWidget());
        if (dlg && dlg->isVisible()) {
            title = dlg->windowTitle().toStdString();
            owner = dlg->parentWidget();
            dlg->reject();
        } else if (++polls > 200) {
            if (QWidget* other = QApplication::activeModalWidget()) other->close();  // never hang
        }
    });
    poll.start(10);
    bool signalled = false;
    QObject::connect(page.get(), &CDataLinkLayerSettingsDlg::calibrationRequested, [&] { signalled = true; });
    c.calibration->click();
    poll.stop();
    EXPECT_EQ(title, "Receiver calibration");
    EXPECT_EQ(owner, page.get());
    EXPECT_TRUE(signalled);
}

TEST(DataLinkSettingsDlg, LeavingAnEditChecksItWithItsMessage) {
    // Numbers out of range are set to the nearest limit, and an empty TCP port becomes 1, while
    // bad addresses stay as typed despite their message. An empty UDP port or interface is
    // accepted. The receiver's port has limits of its own, 0 to 65535, not those of the source's
    // ports.
    struct Case {
        const char* edit;
        const char* typed;
        const char* shown;    // the edit afterwards
        const char* message;  // empty: none
    } cases[] = {
        {"tcp", "", "1", "The TCP port must be between 1 and 65534."},
        {"tcp", "70000", "65534", "The TCP port must be between 1 and 65534."},
        {"tcp", "8080", "8080", ""},
        {"udp", "", "", ""},
        {"udp", "0", "1", "The UDP port must be between 1 and 65534."},
        {"rxport", "70000", "65535", "The TCP/IP port number must be between 0 and 65535."},
        {"interface", "300.1.2.3", "300.1.2.3", "The interface must be a valid IP address."},
        {"interface", "", "", ""},
        {"group", "10.0.0.1", "10.0.0.1", "The multicast group must be a valid multicast IP address."},
        {"group", "239.0.0.7", "239.0.0.7", ""},
        {"frequency", "1800", "1710.0000", "The receiver frequency must be between 1690.0000MHz and 1710.0000MHz."},
        {"frequency", "1691.5", "1691.5000", ""},
    };
    // A fresh page for each case keeps one correction from affecting the next.
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.edit) + " '" + k.typed + "'");
        CGOESLRITDataLinkLayerSettings record;
        record.m_bIngestData = true;
        record.m_nReceiverKind = 12;  // TCP/IP control and a frequency
        record.CreateReceiverSettings();
        // The source type decides which source edits are in use: 200 has the TCP port, 201 the UDP
        // port, interface and group. The receiver's port and frequency come with kind 12 whichever
        // it is.
        record.m_nIngestDeviceType = std::string(k.edit) == "tcp" ? 200 : 201;
        record.CreateIngestDeviceSettings();
        auto page = MakePage<CGOESLRITDataLinkLayerSettingsDlg>();
        ShowRecord(*page, record);
        const auto& c = page->GetControls();
        const std::map<std::string, QLineEdit*> edits = {{"tcp", c.tcpPort}, {"udp", c.udpPort},
                                                          {"rxport", c.port}, {"interface", c.interfaceAddress},
                                                          {"group", c.multicastGroup}, {"frequency", c.frequency}};
        QLineEdit* edit = edits.at(k.edit);
        // Created after the page is shown, so that just the messages of the edit check are
        // recorded.
        test::MessageRecorder messages;
        edit->setText(k.typed);
        // Setting text from code moves no focus and ends no edit, so the check has to be started
        // by hand.
        page->LeaveEdit(edit);
        EXPECT_EQ(edit->text().toStdString(), k.shown);
        if (*k.message) EXPECT_EQ(messages.Texts(), std::vector<std::string>{k.message});
        else EXPECT_TRUE(messages.Texts().empty());
    }
}

// The network receiver's trust: shown only for it, a typed pin checked and written the way
// openssl prints it, and both values through the page and the settings store unchanged (a
// change makes the record differ, which reconnects the receiver at its next configuration).
TEST(DataLinkSettingsDlg, NetworkReceiverTrustRoundTripsTheSettings) {
    const std::string pin = "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF";
    // A pin typed as bare lower-case digits; typedPin is what the page must turn it into: upper
    // case with a colon between pairs, so 64 digits and 31 colons.
    const std::string typed = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";
    const std::string typedPin = "FF:EE:DD:CC:BB:AA:99:88:77:66:55:44:33:22:11:00:FF:EE:DD:CC:BB:AA:99:88:77:66:55:44:33:22:11:00";
    CGOESLRITDataLinkLayerSettings record;
    record.m_bIngestData = true;
    record.m_nReceiverKind = 12;
    ASSERT_TRUE(record.CreateReceiverSettings());
    // The trust fields belong to the derived class, so the cast fails if kind 12 stops creating
    // it. trust goes on pointing into the record for the comparison further down.
    auto* trust = dynamic_cast<COrbitalD300ReceiverSettings*>(record.m_pReceiverSettings.get());
    ASSERT_TRUE(trust);
    trust->m_strTCPIPHost = "d300.example.net";
    trust->m_strCertificateFingerprint = pin;
    trust->m_strCAFile = "/etc/halvarn/ground-station-ca.pem";
    record.m_nIngestDeviceType = 200;
    ASSERT_TRUE(record.CreateIngestDeviceSettings());

    auto page = MakePage<CGOESLRITDataLinkLayerSettingsDlg>();
    ShowRecord(*page, record);
    const auto& c = page->GetControls();
    for (QWidget* w : std::initializer_list<QWidget*>{c.fingerprintLabel, c.fingerprint, c.caFileLabel, c.caFile}) {
        EXPECT_FALSE(w->isHidden());
        EXPECT_TRUE(w->isEnabled());
    }
    EXPECT_EQ(c.fingerprint->text().toStdString(), pin);
    EXPECT_EQ(c.caFile->text().toStdString(), "/etc/halvarn/ground-station-ca.pem");

    // Not a fingerprint: a warning, and the stored pin stays.
    test::MessageRecorder messages;
    c.fingerprint->setText("12:34");
    page->LeaveEdit(c.fingerprint);
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"The certificate fingerprint must be 64 hexadecimal digits."});
    // Reading the whole page must not bring the refused text in by another way.
    ASSERT_TRUE(page->ReadValues());
    auto* edited = dynamic_cast<COrbitalD300ReceiverSettings*>(page->GetReceiverSettings());
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->m_strCertificateFingerprint, pin);
    // Any spelling of the digits is written as openssl prints them.
    c.fingerprint->setText(QString::fromStdString(typed));
    page->LeaveEdit(c.fingerprint);
    EXPECT_EQ(c.fingerprint->text().toStdString(), typedPin);
    c.caFile->setText("/srv/ca.pem");
    page->LeaveEdit(c.caFile);
    // The recorder still holds the one earlier warning; a second entry would mean that the
    // respelled pin or the new path was objected to.
    EXPECT_EQ(messages.Texts().size(), 1u);

    ASSERT_TRUE(page->ReadValues());
    CGOESLRITDataLinkLayerSettings back;
    page->PutValuesInto(&back);
    const auto* out = dynamic_cast<const COrbitalD300ReceiverSettings*>(back.m_pReceiverSettings.get());
    ASSERT_TRUE(out);
    EXPECT_EQ(out->m_strCertificateFingerprint, typedPin);
    EXPECT_EQ(out->m_strCAFile, "/srv/ca.pem");
    EXPECT_EQ(out->m_strTCPIPHost, "d300.example.net");
    // trust points into the original record, which the page must have left unchanged while it
    // edited its own copy; otherwise this difference could vanish.
    EXPECT_TRUE(out->IsDifferent(*trust));

    // Through the settings store and into a new page.
    const std::string key = "Software\\Morvane\\Test\\TrustPage";
    // Saved and loaded under one key, then shown on a second page, so the values on that page can
    // have come only through the store.
    ASSERT_TRUE(back.Save(RegCurrentUser(), key, nullptr));
    CGOESLRITDataLinkLayerSettings loaded;
    ASSERT_TRUE(loaded.Load(RegCurrentUser(), key, true, nullptr));
    ASSERT_TRUE(loaded.m_pReceiverSettings);
    EXPECT_FALSE(loaded.m_pReceiverSettings->IsDifferent(*out));
    auto again = MakePage<CGOESLRITDataLinkLayerSettingsDlg>();
    ShowRecord(*again, loaded);
    EXPECT_EQ(again->GetControls().fingerprint->text().toStdString(), typedPin);
    EXPECT_EQ(again->GetControls().caFile->text().toStdString(), "/srv/ca.pem");
    again->resize(460, again->sizeHint().height());
    test::SaveScreenshot(again.get(), "data_link_settings_network_receiver");

    // A serial receiver has none of it.
    Choose(again->GetControls().receiver, 1);
    EXPECT_TRUE(again->GetControls().fingerprint->isHidden());
    EXPECT_TRUE(again->GetControls().caFile->isHidden());
}

TEST(DataLinkSettingsDlg, StoredNumbersFollowTheChecks) {
    CGOESLRITDataLinkLayerSettings record;
    record.m_bIngestData = true;
    record.m_nIngestDeviceType = 201;
    record.CreateIngestDeviceSettings();
    // Not 0, so that the 0 expected later can come only from clearing the edit.
    record.m_pIngestDeviceSettings->m_nUDPIPPort = 5000;
    auto page = MakePage<CGOESLRITDataLinkLayerSettingsDlg>();
    ShowRecord(*page, record);
    test::MessageRecorder messages;
    page->GetControls().udpPort->clear();
    page->LeaveEdit(page->GetControls().udpPort);
    // The settings are fetched anew for each check instead of being kept in a variable, because
    // choosing another source may replace the object. An empty edit is stored as 0 for UDP and,
    // since the check corrects it, as 1 for TCP.
    EXPECT_EQ(page->GetIngestDeviceSettings()->m_nUDPIPPort, 0);
    Choose(page->GetControls().dataSource, 200);
    page->GetControls().tcpPort->clear();
    page->LeaveEdit(page->GetControls().tcpPort);
    EXPECT_EQ(page->GetIngestDeviceSettings()->m_nTCPIPPort, 1);
}

TEST(DataLinkSettingsDlg, AnotherReceiverKindCarriesOverWhatItUses) {
    CGOESLRITDataLinkLayerSettings record;
    record.m_bIngestData = true;
    record.m_nReceiverKind = 3;  // serial port, no frequency
    record.CreateReceiverSettings();
    // The second port, not the first, so that keeping the choice can't be mistaken for falling
    // back to the top of the list.
    record.m_pReceiverSettings->m_strSerialPort = kPorts[1].path;
    auto page = MakePage<CGOESLRITDataLinkLayerSettingsDlg>();
    ShowRecord(*page, record);
    const auto& c = page->GetControls();

    // Serial to serial keeps the port; the frequency starts at the page's default.
    Choose(c.receiver, 1);
    EXPECT_EQ(page->GetReceiverSettings()->m_strSerialPort, kPorts[1].path);
    EXPECT_EQ(c.controlPort->currentData().toString().toStdString(), kPorts[1].path);
    EXPECT_EQ(c.frequency->text().toStdString(), "1691.0000");

    // To a TCP/IP kind: nothing was set, so the new kind's own defaults stay.
    const CReceiverSettings* fresh = CreateReceiverSettingsCopy(12, page->GetLinkMode());
    // The expected defaults are read from a new settings object of kind 12 rather than written out
    // here, and copied before the object, which the caller owns, is deleted.
    const std::string defaultHost = fresh->m_strTCPIPHost;
    const int defaultPort = fresh->m_nTCPIPPort;
    delete fresh;
    Choose(c.receiver, 12);
    EXPECT_EQ(page->GetReceiverSettings()->m_strTCPIPHost, defaultHost);
    EXPECT_EQ(page->GetReceiverSettings()->m_nTCPIPPort, defaultPort);
    // A new record of a TCP/IP kind takes the host and port once they are set, and a typed
    // frequency outside its range is clamped to the nearest limit.
    c.host->setText("10.1.1.9");
    page->LeaveEdit(c.host);
    c.port->setText("7001");
    page->LeaveEdit(c.port);
    // Typed but not left, so no check has run on it yet: the kind change itself has to read the
    // edit and bring 1750 down to the upper limit of 1710.
    c.frequency->setText("1750");
    // Called directly because picking the current entry again would emit no change signal.
    page->OnReceiverKindChosen();  // the same kind chosen again
    EXPECT_EQ(page->GetReceiverSettings()->m_strTCPIPHost, "10.1.1.9");
    EXPECT_EQ(page->GetReceiverSettings()->m_nTCPIPPort, 7001);
    EXPECT_DOUBLE_EQ(page->GetReceiverSettings()->m_dFrequency, 1710.0);
    EXPECT_EQ(c.frequency->text().toStdString(), "1710.0000");
}

TEST(DataLinkSettingsDlg, FrequencySpinStepsWithinTheRange) {
    CGOESLRITDataLinkLayerSettings record;
    record.m_bIngestData = true;
    record.m_nReceiverKind = 1;  // 25 kHz steps
    record.CreateReceiverSettings();
    // One 0.025 MHz step below the upper limit: the first step lands on 1710 exactly, the second
    // has nowhere to go, and the step down returns to 1709.975.
    record.m_pReceiverSettings->m_dFrequency = 1709.975;
    auto page = MakePage<CGOESLRITDataLinkLayerSettingsDlg>();
    ShowRecord(*page, record);
    page->StepFrequency(+1);
    EXPECT_EQ(page->GetControls().frequency->text().toStdString(), "1710.0000");
    page->StepFrequency(+1);
    EXPECT_EQ(page->GetControls().frequency->text().toStdString(), "1710.0000");
    page->StepFrequency(-1);
    EXPECT_EQ(page->GetControls().frequency->text().toStdString(), "1709.9750");
}

TEST(DataLinkSettingsDlg, APluggedInAdapterJoinsBothPortListsKeepingTheChoice) {
    DeviceList ports = {kPorts[1]};
    CGOESLRITDataLinkLayerSettings record;
    record.m_bIngestData = true;
    record.m_nReceiverKind = 1;
    record.CreateReceiverSettings();
    record.m_pReceiverSettings->m_strSerialPort = kPorts[1].path;
    auto page = MakePage<CGOESLRITDataLinkLayerSettingsDlg>(&ports);
    ShowRecord(*page, record);
    const auto& c = page->GetControls();
    ASSERT_EQ(c.controlPort->count(), 1);
    // The new adapter goes in at the front, moving the chosen port from index 0 to index 1. A page
    // that kept the index would silently switch to the new adapter, so the choice has to be kept
    // by path.
    ports.insert(ports.begin(), kPorts[0]);
    page->RescanDevices();
    EXPECT_EQ(c.controlPort->count(), 2);
    EXPECT_EQ(c.downconverterPort->count(), 2);
    EXPECT_EQ(c.controlPort->currentData().toString().toStdString(), kPorts[1].path);
    EXPECT_EQ(page->GetReceiverSettings()->m_strSerialPort, kPorts[1].path);
}

TEST(DataLinkSettingsDlg, DVBPageShowsOnlyThatItDoesNotApply) {
    auto page = MakePage<CDVBDataLinkLayerSettingsDlg>();
    page->Create();
    page->show();
    page->ShowValues();
    int visible = 0;
    // Direct children only, since the parts inside a control are not fields of the page. isVisible
    // is also false under a hidden parent, so without the show() above the count would be 0.
    for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) visible += child->isVisible();
    EXPECT_EQ(visible, 1);
    EXPECT_TRUE(page->GetControls().notApplicable->isVisible());
    EXPECT_EQ(page->GetControls().notApplicable->text().toStdString(), "(not applicable to this ingester)");
}

// With a receiver and a multicast stream every field shows: none cut or drawn over another.
TEST(DataLinkSettingsDlg, ReceiverAndMulticastFieldsShowWhole) {
    CGK2ALRITDataLinkLayerSettings record;
    record.m_bIngestData = true;
    record.m_nReceiverKind = 1;
    record.CreateReceiverSettings();
    record.m_pReceiverSettings->m_strSerialPort = kPorts[0].path;
    record.m_pReceiverSettings->m_dFrequency = 1692.14;
    record.m_nIngestDeviceType = 201;
    record.CreateIngestDeviceSettings();
    auto& d = *record.m_pIngestDeviceSettings;
    d.m_bUDPIPMulticast = true;
    d.m_bUDPIPAnyInterface = false;
    d.m_strUDPIPInterface = "192.168.20.4";
    d.m_strUDPIPMulticastGroup = "239.10.20.1";
    d.m_nUDPIPPort = 7100;
    auto page = MakePage<CGK2ALRITDataLinkLayerSettingsDlg>();
    ShowRecord(*page, record);
    // The narrowest the settings column gives it, and the width it has beside the status.
    for (const QSize size : {page->minimumSizeHint(), QSize(460, page->sizeHint().height())}) {
        page->resize(size);
        // Lets the layout settle at the new size before the fields are measured.
        QApplication::processEvents();
        const auto faults = test::LayoutFaults(page.get(), size);
        // The message is built only when the expectation fails, so front() isn't reached on an
        // empty list.
        EXPECT_TRUE(faults.empty()) << size.width() << "x" << size.height() << ": " << faults.front();
    }
}

}  // namespace
}  // namespace halvarn
