// The about box and its acknowledgements: every library named with the version of the one
// installed (pkg-config or the Debian package as the independent source), and the box's texts
// and links. With HALVARN_SCREENSHOT_DIR set, the box is saved as about_dlg.png there.
#include "app/ui/about_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <cstdlib>
#include <map>
#include <set>

#include "app/app_names.h"
#include "app/ui/acknowledgements.h"
#include "app/ui/pellmore_app.h"
#include "app/ui/wait_notice_dlgs.h"
#include "support/test_env.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

// The upstream part of a version that pkg-config or dpkg reports ("1:2.1.5-2" -> "2.1.5").
std::string Upstream(std::string version) {
    while (!version.empty() && (version.back() == '\n' || version.back() == ' ')) version.pop_back();
    // The epoch goes first: "1:2.1.5-2" has its colon at index 1, so two characters are erased and
    // "2.1.5-2" is left. A version without a colon passes unchanged.
    if (const size_t colon = version.find(':'); colon != std::string::npos) version.erase(0, colon + 1);
    // Everything from the first '-', '+' or '~' is cut, so "2.1.5-2" ends as "2.1.5". A suffix
    // joined by a dot stays: "1.2.13.dfsg-1" gives "1.2.13.dfsg", which SameVersion() still
    // matches to "1.2.13".
    if (const size_t end = version.find_first_of("-+~"); end != std::string::npos) version.erase(end);
    return version;
}

// The shown version is the installed one, or its leading components ("1.74.0" of "1.74.0.3").
bool SameVersion(const std::string& shown, const std::string& installed) {
    return !shown.empty() && (shown == installed || installed.rfind(shown + ".", 0) == 0);
}

// The list and the table of lookups are checked against each other in both directions, so adding
// or removing a library means changing both.
TEST(Acknowledgements, EveryLibraryNamesTheVersionInstalled) {
    // Where each version can be looked up independently of the program.
    const std::map<std::string, std::string> oracles = {
        {"libjpeg-turbo", "pkg-config --modversion libjpeg"},
        {"libpng", "pkg-config --modversion libpng"},
        {"LibTIFF", "pkg-config --modversion libtiff-4"},
        {"GIFLIB", "dpkg-query -W -f='${Version}' libgif-dev"},
        {"zlib", "pkg-config --modversion zlib"},
        {"Minizip", "pkg-config --modversion minizip"},
        {"bzip2", "dpkg-query -W -f='${Version}' libbz2-dev"},
        {"SQLite", "pkg-config --modversion sqlite3"},
        {"OpenJPEG", "pkg-config --modversion libopenjp2"},
        {"Botan", "pkg-config --modversion botan-2"},
        {"HDF5", "pkg-config --modversion hdf5"},
        {"netCDF-C", "pkg-config --modversion netcdf"},
        {"GCTP, the General Cartographic Transformation Package", "dpkg-query -W -f='${Version}' libgctp-dev"},
        {"libaec (Adaptive Entropy Coding, with its SZIP interface)", "dpkg-query -W -f='${Version}' libaec-dev"},
        {"OpenSSL", "pkg-config --modversion openssl"},
        {"libcurl", "pkg-config --modversion libcurl"},
        {"libusb", "pkg-config --modversion libusb-1.0"},
        {"Boost (Asio and Beast)", "dpkg-query -W -f='${Version}' libboost-dev"},
        {"Qt", "pkg-config --modversion Qt6Core"},
    };
    // Data, not a library: its release is the one the overlays were made from.
    const std::set<std::string> data = {"GSHHG shoreline and border data"};

    // Collects the names seen, so that the loop after this one can find a lookup that has no
    // entry.
    std::set<std::string> listed;
    for (const CAcknowledgement& entry : GetAcknowledgements()) {
        SCOPED_TRACE(entry.name);
        listed.insert(entry.name);
        EXPECT_FALSE(entry.version.empty());
        EXPECT_FALSE(entry.licence.empty());
        EXPECT_FALSE(entry.authors.empty());
        // Data entries still need a version, a licence and authors; only the lookup is skipped for
        // them.
        if (data.count(entry.name)) continue;
        const auto oracle = oracles.find(entry.name);
        // This has to be an ASSERT, because the iterator is dereferenced just below.
        ASSERT_NE(oracle, oracles.end()) << "a library without a way to check its version";
        // Starts as a failure value, so a status that is never written cannot pass for success.
        int status = -1;
        // Error text is thrown away here; a failed lookup shows in the status instead.
        const std::string installed = Upstream(test::CommandOutput(oracle->second + " 2>/dev/null", &status));
        ASSERT_EQ(status, 0) << oracle->second;
        EXPECT_TRUE(SameVersion(entry.version, installed)) << entry.version << " shown, " << installed << " installed";
    }
    // The reverse direction: a lookup whose library was dropped from the list, or renamed there,
    // fails here.
    for (const auto& [name, command] : oracles) EXPECT_TRUE(listed.count(name)) << name << " is linked but not listed";

    // The text: the JPEG credit first, then one notice per entry.
    const std::string text = GetAcknowledgementsText();
    // rfind() with position 0 looks only at the start, so a result of 0 means that the text begins
    // with this credit. The string ends in a space because the version follows, and that is
    // checked in the loop below.
    EXPECT_EQ(text.rfind("This software is based in part on the work of the Independent JPEG Group. Includes "
                         "libjpeg-turbo ",
                         0),
              0u);
    // The expected notice is built from the entry itself, so a new version needs no change here.
    for (const CAcknowledgement& entry : GetAcknowledgements())
        EXPECT_NE(text.find("Includes " + entry.name + " " + entry.version + ", by "), std::string::npos) << entry.name;
}

TEST(AboutBox, ShowsNameVersionLinksAndTheAcknowledgementsTab) {
    // Qt needs an application object before any widget is constructed, so this call comes first.
    test::UiApp();
    CMorvaneAboutDlg about;
    about.Create();
    EXPECT_EQ(about.ProgramName()->text(), kApplicationName);
    // Needs at least major and minor numbers, then allows more digits, dots and lower-case
    // letters, as in "Version 3.1.2b (file format v30)". The format number is fixed, so changing
    // it in the box means changing it here.
    EXPECT_TRUE(QRegularExpression("^Version [0-9]+\\.[0-9]+[a-z0-9.]* \\(file format v30\\)$")
                    .match(about.Version()->text())
                    .hasMatch())
        << about.Version()->text().toStdString();
    EXPECT_FALSE(about.Notice()->text().isEmpty());
    // With this property set, a QLabel opens a clicked link itself instead of only emitting a
    // signal.
    for (QLabel* link : {about.EmailLink(), about.WebLink()}) EXPECT_TRUE(link->openExternalLinks());
    EXPECT_TRUE(about.EmailLink()->text().contains("href=\"mailto:support@halvarn.example.org\""));
    EXPECT_TRUE(about.WebLink()->text().contains("href=\"https://www.halvarn.example.org\""));

    // Stops the test when there is no tab, since tab 0 is read next.
    ASSERT_EQ(about.Tabs()->count(), 1);
    EXPECT_EQ(about.Tabs()->tabText(0), "Acknowledgements");
    ASSERT_TRUE(about.AcknowledgementsPage());
    EXPECT_EQ(about.Tabs()->widget(0), about.AcknowledgementsPage());
    QPlainTextEdit* text = about.AcknowledgementsPage()->Text();
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(text->toPlainText().toStdString(), GetAcknowledgementsText());

    // The events are processed after show() so that the box can be laid out and painted before the
    // picture is taken.
    if (std::getenv("HALVARN_SCREENSHOT_DIR")) {
        about.show();
        QApplication::processEvents();
        test::SaveScreenshot(&about, "about_dlg");
    }
}

// Each window must be absent before its show call, present during the wait and absent again
// afterwards.
TEST(WaitWindows, OpeningAndClosingWindowsComeAndGoWithTheApplicationObject) {
    test::UiApp();
    CPellmoreApp app;
    // The window is read through a function, not stored as a pointer, because it changes from null
    // to a window and back within one case.
    const struct {
        void (CPellmoreApp::*show)(bool);
        std::function<CWaitNoticeDlg*()> window;
        const char* text;
    } cases[] = {
        {&CPellmoreApp::ShowOpeningDlg, [&] { return app.GetOpeningDlg(); },
         "Please wait while the software is initialised..."},
        {&CPellmoreApp::ShowClosingDlg, [&] { return app.GetClosingDlg(); },
         "Please wait while the software is closed..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(c.window());
        (app.*c.show)(true);
        CWaitNoticeDlg* window = c.window();
        ASSERT_TRUE(window);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->windowTitle(), kApplicationName);
        EXPECT_EQ(window->Text()->text(), c.text);
        // The casts give the list a single element type.
        for (QWidget* button : {static_cast<QWidget*>(window->OkButton()), static_cast<QWidget*>(window->CancelButton())}) {
            EXPECT_FALSE(button->isVisible());
            EXPECT_FALSE(button->isEnabled());
        }
        // The operator cannot close it; only the end of the wait does.
        EXPECT_FALSE(window->close());
        // Escape reaches a QDialog through reject(), not close(), so both ways out are tried.
        window->reject();
        EXPECT_TRUE(window->isVisible());
        (app.*c.show)(false);
        // The accessor must return null again, not a pointer to the window that has gone.
        EXPECT_FALSE(c.window());
    }
}

}  // namespace
}  // namespace halvarn
