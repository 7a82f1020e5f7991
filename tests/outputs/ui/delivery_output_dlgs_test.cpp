// The dialogs of the serial, e-mail and TCP/IP outputs under the offscreen platform: what each
// stores in the job or settings, the enabling rules, the port list that follows the system's,
// and their entry in the table of output dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <memory>

#include "foundation/ui/message_box.h"
#include "outputs/email_output.h"
#include "outputs/serial_output.h"
#include "outputs/tcpip_output.h"
#include "outputs/ui/binary_output_dlgs.h"
#include "outputs/ui/email_output_dlgs.h"
#include "outputs/ui/serial_output_dlgs.h"
#include "outputs/ui/tcpip_output_job_dlg.h"
#include "presentation/ui/output_dialogs.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

// Each test hands the address of a job or settings object to a real dialog's SetUp, works the
// widgets and slots, calls OnOK and reads the same object back. The fixture first needs the
// process's one QApplication, as no widget can be made without it; it then registers the kinds and
// their dialogs and turns message boxes into failures. App keeps argc, argv and the application in
// statics, because QApplication refers to argc and argv for its whole life, and never deletes it.
QApplication* App() {
    static int argc = 1;
    static char name[] = "delivery_output_dlgs_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// SetUp runs before each test, so the registrations are repeated within one process and have to
// bear it.
class DeliveryDlgs : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        RegisterSerialOutputs();
        RegisterEmailOutputs();
        RegisterTCPIPOutputs();
        RegisterOutputKindDialogs();
        // A refused OK would otherwise wait in a modal message box for ever.
        SetMessageBoxHandler([](QWidget*, const std::string& text, MessageIcon, MessageButtons) {
            // ADD_FAILURE does not end the test; returning kIdOk lets the dialog code run on to
            // its end.
            ADD_FAILURE() << "message box: " << text;
            return kIdOk;
        });
    }
    // Puts back an empty handler, so that the one set above does not outlast its test.
    void TearDown() override { SetMessageBoxHandler({}); }
};

TEST_F(DeliveryDlgs, EachKindHasItsDialogs) {
    CSerialOutputSettings serial;
    CEmailOutputSettings email;
    CTCPIPOutputSettings tcpip;
    // The caller owns the dialog returned. dynamic_cast gives null for null, so a kind without a
    // dialog fails the same check as one with the wrong dialog.
    std::unique_ptr<CDataOutputJobDlg> job(CreateOutputJobDlg(serial));
    EXPECT_NE(dynamic_cast<CSerialOutputJobDlg*>(job.get()), nullptr);
    std::unique_ptr<CDataOutputSettingsDlg> set(CreateOutputSettingsDlg(serial));
    EXPECT_NE(dynamic_cast<CSerialOutputSettingsDlg*>(set.get()), nullptr);
    job.reset(CreateOutputJobDlg(email));
    EXPECT_NE(dynamic_cast<CEmailOutputJobDlg*>(job.get()), nullptr);
    set.reset(CreateOutputSettingsDlg(email));
    EXPECT_NE(dynamic_cast<CEmailOutputSettingsDlg*>(set.get()), nullptr);
    job.reset(CreateOutputJobDlg(tcpip));
    EXPECT_NE(dynamic_cast<CTCPIPOutputJobDlg*>(job.get()), nullptr);
    // A kind may have no settings dialog: the factory then returns null, which callers must
    // expect.
    EXPECT_EQ(CreateOutputSettingsDlg(tcpip), nullptr);
}

TEST_F(DeliveryDlgs, TcpIpJobDialog) {
    CTCPIPOutputSettings settings;
    CTCPIPOutputJob job;
    job.host = "relay.example.org";
    job.port = 2101;
    CTCPIPOutputJobDlg dlg;
    ASSERT_TRUE(dlg.SetUp(nullptr, 2, &settings, &job));
    dlg.show();
    dlg.NameEdit()->setText("Relay");
    EXPECT_EQ(dlg.windowTitle(), "TCP/IP output settings");
    EXPECT_EQ(dlg.HostEdit()->text(), "relay.example.org");
    EXPECT_EQ(dlg.PortEdit()->text(), "2101");
    EXPECT_TRUE(dlg.HostEdit()->isEnabled());

    // Letters never reach the port edit.
    dlg.PortEdit()->clear();
    // Sent as key events because QLineEdit::setText does not consult a validator. The 8 and the 0
    // stay, and OnOK stores them as the number 80.
    QTest::keyClicks(dlg.PortEdit(), "8a0x");
    EXPECT_EQ(dlg.PortEdit()->text(), "80");
    dlg.OnRole(true);
    EXPECT_FALSE(dlg.HostEdit()->isEnabled());
    EXPECT_FALSE(job.server);  // the job itself changes only on OK
    dlg.OnOK();
    EXPECT_TRUE(job.server);
    EXPECT_EQ(job.port, 80u);
    // The host survives the change to the server role although its edit is disabled, so changing
    // back loses nothing.
    EXPECT_EQ(job.host, "relay.example.org");
}

TEST_F(DeliveryDlgs, SerialJobDialogFollowsThePortList) {
    CSerialOutputSettings settings;
    CSerialOutputJob job;
    job.port = "/dev/ttyUSB0";
    job.baudRate = 12345;  // not in the list: 9600 shows
    DeviceList ports = {{"/dev/serial/by-id/usb-A", "usb-A"}, {"/dev/ttyUSB0", ""}};
    CSerialOutputJobDlg dlg;
    // Set before SetUp, so that the first fill already uses these ports and not the machine's own.
    // The lambda holds ports by reference: a change to the list shows at the next scan.
    dlg.SetSerialPortLister([&] { return ports; });
    ASSERT_TRUE(dlg.SetUp(nullptr, 2, &settings, &job));
    dlg.show();
    dlg.NameEdit()->setText("Port");
    EXPECT_EQ(dlg.windowTitle(), "Serial output settings");
    EXPECT_EQ(dlg.GetStickyKey(), "Software\\Morvane\\Halvarn\\Sticky\\Serial job");
    ASSERT_EQ(dlg.PortCombo()->count(), 2);
    EXPECT_EQ(dlg.PortCombo()->itemText(0), "usb-A");
    EXPECT_EQ(dlg.PortCombo()->currentText(), "/dev/ttyUSB0");  // no name: its path
    EXPECT_EQ(dlg.BaudCombo()->currentText(), "9600");
    EXPECT_TRUE(dlg.DefaultRadio()->isChecked());
    EXPECT_FALSE(dlg.BaudCombo()->isEnabled());
    EXPECT_FALSE(dlg.StopBitsCombo()->isEnabled());

    // A port appears: the list is refilled and the job's port stays chosen.
    ports.insert(ports.begin(), {"/dev/serial/by-id/usb-B", "usb-B"});
    // The job's port moves from index 1 to 2. Keeping the old index would choose usb-A instead, so
    // the choice has to be found again by path.
    dlg.RescanPorts();
    ASSERT_EQ(dlg.PortCombo()->count(), 3);
    EXPECT_EQ(dlg.PortCombo()->currentText(), "/dev/ttyUSB0");

    // The combo itself is not moved: the port stored below comes from the argument, entry 0 of the
    // refilled list, usb-B.
    dlg.OnPort(0);
    dlg.CustomRadio()->click();
    EXPECT_TRUE(dlg.BaudCombo()->isEnabled());
    dlg.BaudCombo()->setCurrentText("115200");
    // Setting a combo from code does not emit activated, which Qt keeps for the user's own choice,
    // so the handlers are called by hand.
    dlg.OnBaudRate(dlg.BaudCombo()->currentIndex());
    dlg.ParityCombo()->setCurrentIndex(2);
    dlg.OnParity(2);
    dlg.StopBitsCombo()->setCurrentIndex(1);
    dlg.OnStopBits(1);
    dlg.OnOK();
    EXPECT_EQ(job.port, "/dev/serial/by-id/usb-B");
    EXPECT_FALSE(job.useDefaultSettings);
    EXPECT_EQ(job.baudRate, 115200u);
    EXPECT_EQ(job.parity, 2u);
    EXPECT_EQ(job.stopBits, 1u);
}

TEST_F(DeliveryDlgs, SerialSettingsDialogStoresTheDefaults) {
    CSerialOutputSettings settings;
    // OK then stores what is shown: the 9 becomes 0 although the parity list is never touched.
    settings.defaultParity = 9;  // unknown: "None" shows
    CSerialOutputSettingsDlg dlg;
    ASSERT_TRUE(dlg.SetUp(nullptr, &settings));
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Serial settings");
    EXPECT_EQ(dlg.GetStickyKey(), "Software\\Morvane\\Halvarn\\Sticky\\Serial settings");
    // Checked after show(), since the children of a window not yet shown all report isVisible() as
    // false.
    EXPECT_FALSE(dlg.GetControls().defaultPath->isVisible());
    EXPECT_FALSE(dlg.GetControls().archivePath->isVisible());
    EXPECT_EQ(dlg.ParityCombo()->currentText(), "None");
    dlg.BaudCombo()->setCurrentText("4800");
    dlg.StopBitsCombo()->setCurrentText("2");
    dlg.OnOK();
    EXPECT_EQ(settings.defaultBaudRate, 4800u);
    EXPECT_EQ(settings.defaultParity, 0u);
    EXPECT_EQ(settings.defaultStopBits, 2u);
}

TEST_F(DeliveryDlgs, EmailDialogs) {
    struct Case {
        const char* port;
        int32_t stored;
    };
    // Text that is no number, or a number below 1, falls back to 25, the port the dialog also
    // shows for fresh settings. Objects are made anew each round because OnOK writes into them.
    for (const Case& c : {Case{"587", 587}, Case{"0", 25}, Case{"-3", 25}, Case{"smtp", 25}, Case{"", 25}}) {
        SCOPED_TRACE(c.port);
        CEmailOutputSettings settings;
        settings.password = "kept";
        settings.from = "station@example.org";
        CEmailOutputSettingsDlg dlg;
        ASSERT_TRUE(dlg.SetUp(nullptr, &settings));
        dlg.show();
        const auto& e = dlg.EmailControls();
        EXPECT_EQ(e.from->text(), "station@example.org");
        EXPECT_EQ(e.port->text(), "25");
        EXPECT_EQ(dlg.windowTitle(), "Email settings");
        EXPECT_EQ(dlg.GetStickyKey(), "Software\\Morvane\\Halvarn\\Sticky\\Email settings");
        EXPECT_FALSE(dlg.GetControls().defaultPath->isVisible());
        EXPECT_EQ(e.password->echoMode(), QLineEdit::Password);
        // User, password and the plain-text option stay disabled until authentication is ticked.
        EXPECT_FALSE(e.user->isEnabled());
        e.authenticate->click();
        EXPECT_TRUE(e.user->isEnabled() && e.password->isEnabled() && e.allowPlain->isEnabled());
        // The blanks around the host are trimmed on OK.
        e.host->setText(" mail.example.org ");
        e.user->setText("station");
        // setText gets "-3" and "smtp" past any validator, so the check made on OK is the one
        // tested.
        e.port->setText(c.port);
        dlg.OnOK();
        EXPECT_EQ(settings.port, c.stored);
        EXPECT_EQ(settings.host, "mail.example.org");
        EXPECT_TRUE(settings.authenticate);
        EXPECT_EQ(settings.user, "station");
        // The password edit is never typed into, so OK must write back the loaded password and not
        // its mask.
        EXPECT_EQ(settings.password, "kept");
        EXPECT_FALSE(settings.allowPlainAuthentication);
    }

    CEmailOutputSettings settings;
    CEmailOutputJob job;
    CEmailOutputJobDlg dlg;
    ASSERT_TRUE(dlg.SetUp(nullptr, 2, &settings, &job));
    dlg.show();
    dlg.NameEdit()->setText("Duty mail");
    EXPECT_EQ(dlg.windowTitle(), "Email output settings");
    dlg.ToEdit()->setText("ops@example.org, duty@example.org");
    dlg.OnOK();
    // The recipients are kept as one text, comma and blank included, not split into addresses.
    EXPECT_EQ(job.to, "ops@example.org, duty@example.org");
}

}  // namespace
}  // namespace halvarn
