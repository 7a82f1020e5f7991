// The oscillator calibration dialog on a simulated USB LRIT interface: what each button reads
// and writes, the enabling rules, the erase question, the warnings, and that the interface is
// closed after every action.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <string>

#include "foundation/ui/message_recorder.h"
#include "foundation/ui/ui_test_app.h"
#include "pipeline/ui/si57x_calibration_dlg.h"
#include "pipeline/usb_device_settings.h"
#include "pipeline/usb_interface.h"
#include "simulated_usb.h"

namespace halvarn {
namespace {

using test::ControlTrace;
using test::SimulatedUsbDevice;

// HS_DIV 11 (code 7), N1 16 (code 15), RFREQ 40.0 (40 << 28) as registers 7 to 12.
const std::map<uint8_t, uint8_t> kRegisters = {{7, 0xE3}, {8, 0xC2}, {9, 0x80}, {10, 0}, {11, 0}, {12, 0}};

// Runs the dialog against a simulated device shared by the dialog and the test's own interface, so
// a test can change the device without the dialog knowing, or inspect what the dialog left there.
// Each test gets a new fixture, so no registers, parameters or messages carry over.
class Si57xCalibrationDlg : public ::testing::Test {
protected:
    // The application object comes first because Qt needs it before any widget is built. The
    // settings carry the simulated device's own path and ids and are filled before the dialog
    // receives their address.
    void SetUp() override {
        test::UiApp();
        settings_.m_strDevicePath = SimulatedUsbDevice::kPath;
        settings_.m_nUSBVendorId = SimulatedUsbDevice::kVendorId;
        settings_.m_nUSBProductId = SimulatedUsbDevice::kProductId;
        sim_->SetRegisters(kRegisters);
        sim_->SetParameters(0, {0, 0});  // not calibrated, no start-up frequency
        dlg_ = std::make_unique<CSI57XCalibrationDlg>(&settings_);
        dlg_->Create();
        dlg_->ShowValues();
    }
    // Writes F_XTAL and its valid flag through an interface of the test's own.
    void Calibrate(double xtal, bool setAtStartup) {
        // This second interface works on the same simulated device and is closed before the dialog
        // opens its own. The dialog is not told, so its labels keep their old text until
        // "refreshStatus" is clicked.
        CMorvaneUSBLRITInterface d(&settings_, std::make_unique<test::SimulatedUsbTransport>(sim_));
        ASSERT_TRUE(d.Open());
        ASSERT_TRUE(d.WriteXtalFrequency(xtal));
        ASSERT_TRUE(d.SetXtalValidFlag(true));
        ASSERT_TRUE(d.WriteSetFrequencyFlag(setAtStartup));
        d.Close();
        // Taking the trace also empties it, so what a test reads later comes from the dialog and
        // not from this setup.
        sim_->TakeTrace();
    }
    // The lookup goes by object name and widget type together. findChild returns null if either
    // differs, so a renamed control must be renamed here too.
    QPushButton* Button(const char* name) { return dlg_->findChild<QPushButton*>(name); }
    QLineEdit* Edit(const char* name) { return dlg_->findChild<QLineEdit*>(name); }
    std::string Text(const char* name) { return Edit(name)->text().toStdString(); }
    std::string Label(const char* name) { return dlg_->findChild<QLabel*>(name)->text().toStdString(); }
    // A disabled button ignores mouse clicks, so the check reports the real cause instead of a
    // puzzling later mismatch. A failed ASSERT leaves only this helper; the calling test carries
    // on.
    void Click(const char* name) {
        QPushButton* b = Button(name);
        ASSERT_TRUE(b->isEnabled()) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Typed as the operator types: the edit's text replaced by keys.
    void Type(const char* name, const char* text) {
        QLineEdit* edit = Edit(name);
        edit->setFocus();
        edit->selectAll();
        // Empty text sends no keys and would leave the selected text in place, so Backspace
        // deletes the selection instead.
        if (*text) QTest::keyClicks(edit, text);
        else QTest::keyClick(edit, Qt::Key_Backspace);
    }
    // std::stod throws on an empty field, which fails the test.
    double Number(const char* name) { return std::stod(Text(name)); }

    // Member order matters: installed_ is built from sim_, and dlg_ comes last so that it is
    // destroyed first, while the settings it points to still exist.
    std::shared_ptr<SimulatedUsbDevice> sim_ = std::make_shared<SimulatedUsbDevice>();
    test::SimulatedUsbInstalled installed_{sim_};
    CMorvaneUSBLRITInterfaceSettings settings_;
    test::MessageRecorder messages_;
    std::unique_ptr<CSI57XCalibrationDlg> dlg_;
};

TEST_F(Si57xCalibrationDlg, CalculatesTheCrystalFrequencyFromTheRegisters) {
    Calibrate(114.285, false);
    // The device is already calibrated here, but the dialog has not read it yet.
    EXPECT_EQ(Label("calibrated"), "(unknown)");
    Click("refreshStatus");
    EXPECT_EQ(Label("calibrated"), "Yes");
    EXPECT_EQ(Label("startup"), "Don't set frequency");
    Click("readRegisters");
    EXPECT_EQ(Text("hsCode"), "0x7");
    EXPECT_EQ(Text("hsValue"), "11");
    EXPECT_EQ(Text("n1Code"), "0x0F");
    EXPECT_EQ(Text("n1Value"), "16");
    EXPECT_EQ(Text("rfreqRegister"), "0x0280000000");
    EXPECT_EQ(Text("rfreqValue"), "40.0000000000");
    EXPECT_FALSE(Button("calculate")->isEnabled());  // no measured frequency yet
    Type("frequency", "10.0");
    Click("calculate");
    // 10.0 x 11 x 16 / 40 = 44, from the typed frequency and the registers just read.
    EXPECT_EQ(Text("xtal"), "44.0000000000");
    // The stored value replaces the calculated 44 in the same field, which shows that calculating
    // wrote nothing to the device.
    Click("readXtal");
    EXPECT_EQ(Text("xtal"), "114.28500000");
    Click("refreshXO");
    EXPECT_EQ(Text("current"), "25.9738636364");  // 114.285 x 40 / (11 x 16)
    EXPECT_TRUE(messages_.shown.empty());
    EXPECT_FALSE(sim_->Configured());  // closed after every action
    test::SaveScreenshot(dlg_.get(), "si57x_calibration");
}

// The rows build on each other in one dialog, so their order matters. F_XTAL is emptied in the
// third row and stays empty, which is why writing is still disabled in the last row although the
// device is calibrated.
TEST_F(Si57xCalibrationDlg, EnablingRules) {
    struct Row {
        const char* state;
        std::function<void()> reach;
        bool registers, readXtal, refreshXO, program, write;
    } rows[] = {
        {"opened", [] {}, false, false, false, false, false},
        {"F_XTAL typed", [this] { Type("xtal", "1"); }, false, false, false, false, true},
        {"F_XTAL emptied", [this] { Type("xtal", ""); }, false, false, false, false, false},
        {"status read, not calibrated", [this] { Click("refreshStatus"); }, true, false, false, false, false},
        {"status read, calibrated",
         [this] {
             Calibrate(114.285, false);
             Click("refreshStatus");
         },
         true, true, true, true, false},
    };
    for (const auto& row : rows) {
        row.reach();
        EXPECT_EQ(Button("readRegisters")->isEnabled(), row.registers) << row.state;
        EXPECT_EQ(Button("readXtal")->isEnabled(), row.readXtal) << row.state;
        EXPECT_EQ(Button("refreshXO")->isEnabled(), row.refreshXO) << row.state;
        EXPECT_EQ(Button("program")->isEnabled(), row.program) << row.state;
        EXPECT_EQ(Button("writeXtal")->isEnabled(), row.write) << row.state;
        // Stays disabled throughout, since no row reads the registers or types a measured
        // frequency.
        EXPECT_FALSE(Button("calculate")->isEnabled()) << row.state;
        EXPECT_TRUE(Button("refreshStatus")->isEnabled()) << row.state;
    }
}

TEST_F(Si57xCalibrationDlg, EraseAsksFirstAndNoSendsNothing) {
    Calibrate(114.285, true);
    Click("refreshStatus");
    // Drops the requests of the status refresh, so an empty trace after the answer No proves that
    // the erase button sent nothing.
    sim_->TakeTrace();
    messages_.answer = kIdNo;
    Click("eraseXtal");
    ASSERT_EQ(messages_.Texts(), std::vector<std::string>{
                                     "Are you sure you want to erase the F_XTAL value (calibration) and startup frequency?"});
    EXPECT_TRUE(sim_->TakeTrace().empty());
    EXPECT_EQ(Label("calibrated"), "Yes");

    messages_.answer = kIdYes;
    Click("eraseXtal");
    // The count includes the question answered No, as the recorder is not cleared in between; a
    // third message would be a warning.
    EXPECT_EQ(messages_.shown.size(), 2u);  // the question only
    EXPECT_EQ(Label("calibrated"), "No");
    EXPECT_EQ(Label("startup"), "Don't set frequency");
    // Calibrate set both bytes, the valid flag and the start-up flag, so the erase has to clear
    // both.
    EXPECT_EQ(sim_->Parameters(0, 2), (std::vector<uint8_t>{0, 0}));
    EXPECT_FALSE(Button("program")->isEnabled());
}

TEST_F(Si57xCalibrationDlg, ProgramUncheckedKeepsTheStartupSetting) {
    Calibrate(114.285, true);
    Click("refreshStatus");
    Type("newFrequency", "100.0");
    // The later mouse click toggles the box, so it must start unchecked for that click to check
    // it.
    ASSERT_FALSE(dlg_->findChild<QCheckBox*>("setAsStartup")->isChecked());
    Click("program");
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(messages_.shown.empty()) << messages_.Texts().front();
    // RFREQ moves in steps of 2^-28, so the frequency reached can differ slightly from the one
    // typed. With dividers 11 and 16 one step is about 2.4e-9, well inside the tolerance.
    EXPECT_NEAR(Number("current"), 100.0, 1e-7);
    EXPECT_EQ(Label("startup"), "Set frequency");
    EXPECT_EQ(sim_->Parameters(1, 1), std::vector<uint8_t>{1});

    // Checked: the new frequency becomes the start-up one.
    QTest::mouseClick(dlg_->findChild<QCheckBox*>("setAsStartup"), Qt::LeftButton);
    Type("newFrequency", "161.132812");
    Click("program");
    EXPECT_NEAR(Number("current"), 161.132812, 1e-7);
    EXPECT_EQ(sim_->Parameters(2, 1), std::vector<uint8_t>{18});  // the stored register list
    EXPECT_FALSE(sim_->Configured());
}

TEST_F(Si57xCalibrationDlg, EachFailureWarnsAndClosesTheDevice) {
    // Calibration, a status read and both typed values enable the buttons in the table, which
    // Click insists on.
    Calibrate(114.285, false);
    Click("refreshStatus");
    Type("xtal", "114.3");
    Type("newFrequency", "100.0");
    messages_.answer = kIdYes;
    struct Row {
        const char* button;
        int failRequest;  // the vendor request that stalls
        const char* warning;
    } rows[] = {
        {"readRegisters", 6, "The XO registers could not be read."},
        {"readXtal", 3, "The F_XTAL value could not be read."},
        {"writeXtal", 4, "The F_XTAL value could not be written."},
        {"refreshXO", 6, "The current XO frequency could not be refreshed."},
        {"program", 8, "The new XO frequency could not be programmed."},
        {"eraseXtal", 4, "The F_XTAL value could not be erased."},
        {"refreshStatus", 3, "The receiver status could not be refreshed."},
    };
    for (const auto& row : rows) {
        messages_.shown.clear();
        sim_->failRequest = row.failRequest;
        Click(row.button);
        // Ends the stall before the next row, so each row fails only at its own request.
        sim_->failRequest = -1;
        // Must stop the test here, because back() on an empty list is undefined.
        ASSERT_FALSE(messages_.shown.empty()) << row.button;
        // The last message is compared because erasing asks its question before the warning
        // appears.
        EXPECT_EQ(messages_.shown.back().text, row.warning);
        EXPECT_EQ(messages_.shown.back().icon, MessageIcon::kWarning);
        EXPECT_FALSE(sim_->Configured()) << row.button;
    }
    // The last row's failed refresh leaves the state unknown instead of showing an outdated
    // answer, so "refreshStatus" has to stay last in the table.
    EXPECT_EQ(Label("calibrated"), "(unknown)");

    // A device that is not attached: the opening fails, with the same warning.
    sim_->attached.clear();
    // Removes the same warning left by the last row, so the exact comparison below sees only the
    // new one.
    messages_.shown.clear();
    QTest::mouseClick(Button("refreshStatus"), Qt::LeftButton);
    ASSERT_EQ(messages_.Texts(), std::vector<std::string>{"The receiver status could not be refreshed."});
}

}  // namespace
}  // namespace halvarn
