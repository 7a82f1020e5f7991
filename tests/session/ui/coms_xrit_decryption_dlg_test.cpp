// The GK-2A decryption window and the GK-2A session page: importing a key message made here,
// the database texts, the MAC fields, and the page taking the window's decryptor only on OK.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "message_recorder.h"
#include "session/gk2a_test_files.h"
#include "session/gk2a_xrit_session_layer.h"
#include "session/ui/coms_xrit_decryption_settings_dlg.h"
#include "session/ui/coms_xrit_session_layer_settings_dlg.h"
#include "support/test_env.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

constexpr uint64_t kMAC = 0x0A1B2C3D4E5FULL;
// Mixed case and stray spaces are deliberate: tidied, the six fields must read 0A1B2C3D4E5F, the
// same address as kMAC.
const char* const kMACFields[] = {"0a", "1B", " 2c", "3D", "4e ", "5F"};

// Writes a key message with three keys, issued for kMAC, and returns its path. With corrupt set,
// one bit of byte 12 is flipped after the message is built, so the file no longer passes its CRC
// check. The two variants have different names and can share a folder.
std::string KeyMessageFile(const test::TempDir& dir, bool corrupt = false) {
    std::vector<uint8_t> bytes = test::MakeKeyMessage(
        {{1, test::KeyOf(0x0123456789ABCDEFULL)}, {2, test::KeyOf(0x1122334455667788ULL)},
         {4464, test::KeyOf(0x8877665544332211ULL)}},
        kMAC);
    if (corrupt) bytes[12] ^= 0x01;
    const std::string path = (dir / (corrupt ? "corrupt.bin" : "EKM_2024.bin")).string();
    test::WriteFile(path, bytes);
    return path;
}

// Fills in the file and all six address boxes as an operator would. Setting text from code raises
// none of QLineEdit's editing signals, so each box is tidied by an explicit call.
void Type(CCOMSXRITDecryptionSettingsDlg& window, const std::string& file) {
    const auto& c = window.GetControls();
    c.file->setText(QString::fromStdString(file));
    for (int i = 0; i < 6; ++i) {
        c.mac[i]->setText(kMACFields[i]);
        window.TidyMACField(i);
    }
}

std::unique_ptr<CCOMSXRITDecryptionSettingsDlg> Window() {
    // Qt needs its application object before the first widget is built, so this call has to come
    // first.
    test::UiApp();
    auto window = std::make_unique<CCOMSXRITDecryptionSettingsDlg>();
    window->Create();
    window->show();
    return window;
}

TEST(COMSXRITDecryptionDlg, ImportsAKeyMessageAndShowsTheKeysAndTimes) {
    test::TempDir dir;
    auto window = Window();
    const auto& c = window->GetControls();
    EXPECT_EQ(window->windowTitle().toStdString(), "Decryption settings");
    EXPECT_EQ(c.keys->text().toStdString(), "None");
    EXPECT_EQ(c.validFrom->text().toStdString(), "Unknown");
    EXPECT_EQ(c.imported->text().toStdString(), "Never");
    // With neither a file nor an address entered there is nothing to import.
    EXPECT_FALSE(c.import->isEnabled());

    Type(*window, KeyMessageFile(dir));
    EXPECT_EQ(c.mac[2]->text().toStdString(), "2C");
    EXPECT_EQ(window->GetTypedMACAddress(), "0A1B2C3D4E5F");
    ASSERT_TRUE(c.import->isEnabled());
    // The recorder has to be in place before the click, because the import reports its outcome in
    // a message.
    test::MessageRecorder messages;
    c.import->click();
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"The decryption keys were imported successfully."});
    EXPECT_EQ(window->GetDecryptor().GetKeyCount(), 3u);
    EXPECT_TRUE(window->GetDecryptor().HasKey(70000));  // its low 16 bits are 4464
    EXPECT_EQ(c.keys->text().toStdString(), "3");
    EXPECT_EQ(c.validFrom->text().toStdString(), "Friday, March 15, 2024 at 09:30:00 (GMT)");
    EXPECT_NE(c.imported->text().toStdString(), "Never");
    EXPECT_EQ(window->GetDecryptor().GetLastImportMACAddress(), "0A1B2C3D4E5F");
    test::SaveScreenshot(window.get(), "decryption_settings");
}

// A refused file: the reason, which file, and what is likely wrong with it or the address.
TEST(COMSXRITDecryptionDlg, AFailedImportIsExplained) {
    test::TempDir dir;
    const std::string random = (dir / "random.bin").string();
    // Ninety equal bytes form no valid message, so this file is expected to fail the same CRC
    // check as the corrupted one.
    test::WriteFile(random, std::vector<uint8_t>(90, 0x5A));
    const std::string otherMAC = (dir / "other.bin").string();
    // This message is intact but issued for another address. It passes the CRC check and fails
    // only at decryption, which is why its hint points at the address and not at the file.
    test::WriteFile(otherMAC, test::MakeKeyMessage({{1, test::KeyOf(0x0123456789ABCDEFULL)}}, 0x665544332211ULL));
    const struct {
        std::string file;
        const char* reason;
        const char* hint;
    } cases[] = {
        {KeyMessageFile(dir, true), "(CRC check failed)", "damaged or is no Encryption Key Message file"},
        {random, "(CRC check failed)", "damaged or is no Encryption Key Message file"},
        {otherMAC, "(Decryption error)", "type the address the file was issued for"},
        {(dir / "missing.bin").string(), "(File too short or not accessible)", "could not be read whole"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // A new window for each case starts without keys, so "None" at the end shows that the
        // failed import added nothing.
        auto window = Window();
        Type(*window, c.file);
        test::MessageRecorder messages;
        window->OnImport();
        ASSERT_EQ(messages.Texts().size(), 1u);
        const std::string text = messages.Texts()[0];
        // A search that starts at position 0 and must return 0 tests that the text begins with
        // this sentence.
        EXPECT_EQ(text.rfind("An error occurred while importing the decryption keys ", 0), 0u) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_NE(text.find("File: " + c.file), std::string::npos) << text;
        EXPECT_NE(text.find(c.hint), std::string::npos) << text;
        EXPECT_EQ(window->GetControls().keys->text().toStdString(), "None");
    }
}

// Typed on, the boxes move on by themselves; a whole address pasted into one fills all six.
TEST(COMSXRITDecryptionDlg, MACBoxesMoveOnAndTakeAPastedAddress) {
    auto window = Window();
    const auto& c = window->GetControls();
    window->show();
    window->activateWindow();
    // The focus widget is known only once the window is active, so pending events are handled
    // before the first box takes the focus.
    QApplication::processEvents();
    c.mac[0]->setFocus();
    for (const char ch : std::string("0a1b2c3d4e5f"))
        QTest::keyClick(QApplication::focusWidget(), ch);
    EXPECT_EQ(window->GetTypedMACAddress(), "0A1B2C3D4E5F");
    EXPECT_EQ(QApplication::focusWidget(), c.mac[5]);

    for (QLineEdit* box : c.mac) box->clear();
    // The order of the cases matters, because the boxes are not cleared between them. The last two
    // pastes are no whole address, the second of them having just five pairs, so both must leave
    // 665544332211 from the third case in place.
    const struct {
        const char* pasted;
        const char* typed;
    } cases[] = {{"0a:1b:2c:3d:4e:5f", "0A1B2C3D4E5F"}, {"00-11-22-AA-BB-CC", "001122AABBCC"},
                 {" 665544332211 ", "665544332211"}, {"not an address", "665544332211"},
                 {"66:55:44:33:22", "665544332211"}};
    for (const auto& p : cases) {
        SCOPED_TRACE(p.pasted);
        QGuiApplication::clipboard()->setText(p.pasted);
        // The paste goes into the third box on purpose: the address must still be spread from the
        // first box on.
        c.mac[2]->setFocus();
        QTest::keySequence(c.mac[2], QKeySequence::Paste);
        EXPECT_EQ(window->GetTypedMACAddress(), p.typed) << "no address leaves the boxes as they were";
    }
}

TEST(COMSXRITDecryptionDlg, MACFieldsTakeHexDigitsAndImportWaitsForAllSix) {
    test::TempDir dir;
    auto window = Window();
    const auto& c = window->GetControls();
    Type(*window, KeyMessageFile(dir));
    ASSERT_TRUE(c.import->isEnabled());
    c.mac[3]->clear();
    // The letters z and g are no hex digits and are dropped, leaving a single 7.
    QTest::keyClicks(c.mac[3], "zg7");
    EXPECT_EQ(c.mac[3]->text().toStdString(), "7");
    window->TidyMACField(3);
    // One digit is not enough for a box. Tidying must not pad it to 07 either, or the e typed next
    // would not give 7E.
    EXPECT_FALSE(c.import->isEnabled());
    QTest::keyClicks(c.mac[3], "e");
    window->TidyMACField(3);
    EXPECT_EQ(c.mac[3]->text().toStdString(), "7E");
    EXPECT_TRUE(c.import->isEnabled());
    // The address is complete again at this point, so the button goes off for the empty file name
    // alone.
    c.file->clear();
    EXPECT_FALSE(c.import->isEnabled());
}

TEST(COMSXRITDecryptionDlg, ShowsTheLastImportAndChoosesAFile) {
    test::TempDir dir;
    const std::string file = KeyMessageFile(dir);
    CCOMSXRITDecryptor decryptor;
    // The import runs on a decryptor outside any window, so the file name, address and key count
    // shown later can only come from what the decryptor remembers.
    ASSERT_TRUE(decryptor.ImportKeyMessage(file, kMAC));
    test::UiApp();
    CCOMSXRITDecryptionSettingsDlg window;
    // The decryptor is handed over before Create, and the controls are expected to show its values
    // without a further call.
    window.SetDecryptor(decryptor);
    window.Create();
    window.show();
    const auto& c = window.GetControls();
    EXPECT_EQ(c.file->text().toStdString(), file);
    EXPECT_EQ(c.mac[0]->text().toStdString(), "0A");
    EXPECT_EQ(c.mac[5]->text().toStdString(), "5F");
    EXPECT_EQ(c.keys->text().toStdString(), "3");

    std::string title, started;
    // Takes the place of the file dialog and records what it was asked. The chosen path need not
    // exist, since choosing a file only fills in the box and imports nothing.
    window.SetFileChooser([&](QWidget*, const std::string& t, const std::string& initial, std::string* chosen) {
        title = t;
        started = initial;
        *chosen = "/srv/keys/EKM_2025.bin";
        return true;
    });
    window.OnChooseFile();
    EXPECT_EQ(title, "Choose an encrypted Encryption Key Message file");
    // The chooser is started from the file already in the box.
    EXPECT_EQ(started, file);
    EXPECT_EQ(c.file->text().toStdString(), "/srv/keys/EKM_2025.bin");

    std::string opened;
    // Records the address and reports success, so that no browser is started.
    window.SetLinkOpener([&](const std::string& url) {
        opened = url;
        return true;
    });
    window.OnOpenRegistrationSite();
    EXPECT_EQ(opened, CCOMSXRITDecryptionSettingsDlg::kRegistrationSite);
}

TEST(COMSXRITSessionPage, TakesTheWindowsDecryptorOnlyAfterOK) {
    test::TempDir dir;
    const std::string file = KeyMessageFile(dir);
    test::UiApp();
    CGK2AXRITSessionLayerSettings settings;
    settings.outputFiles = true;
    CCOMSXRITSessionLayerSettingsDlg page;
    page.GetValuesFrom(settings);
    page.Create();
    page.show();
    page.ShowValues();
    const auto& c = page.GetControls();
    EXPECT_TRUE(c.decryption->isEnabled());
    test::SaveScreenshot(&page, "gk2a_session_settings");

    // The window imports keys, then the operator cancels.
    int runs = 0;
    int answer = QDialog::Rejected;
    // Stands in for running the window modally. It holds answer by reference, so changing the
    // variable later changes the outcome of the next click. The keys are imported into the
    // window's own decryptor both times, and the answer alone decides whether the page takes them.
    page.SetWindowRunner([&](CCOMSXRITDecryptionSettingsDlg& window) {
        ++runs;
        // EXPECT is used because an ASSERT cannot stand in a function that returns a value.
        EXPECT_TRUE(window.GetDecryptor().ImportKeyMessage(file, kMAC));
        return answer;
    });
    c.decryption->click();
    EXPECT_EQ(runs, 1);
    // The window held three keys when it was cancelled, yet the page still has none.
    EXPECT_EQ(page.GetDecryptor().GetKeyCount(), 0u);

    answer = QDialog::Accepted;
    c.decryption->click();
    EXPECT_EQ(page.GetDecryptor().GetKeyCount(), 3u);
    CGK2AXRITSessionLayerSettings back;
    // The controls are read into the page's values first, and only then are those written to the
    // settings.
    page.ReadValues();
    page.PutValuesInto(&back);
    EXPECT_EQ(back.decryptor.GetKeyCount(), 3u);
    // Carried from the settings given at the start through the page and back, so taking new keys
    // has not reset the other values.
    EXPECT_TRUE(back.outputFiles);

    c.decrypt->click();
    EXPECT_FALSE(c.decryption->isEnabled());
    // Ticks decryption again, so that the lock is the only reason left for the button to be
    // disabled.
    c.decrypt->click();
    page.SetLocked(true);
    EXPECT_FALSE(c.decryption->isEnabled());
}

}  // namespace
}  // namespace halvarn
