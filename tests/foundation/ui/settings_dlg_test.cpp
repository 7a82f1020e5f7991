/*
 * Drives CSettingsDlg through a small derived page and checks how lock and access level reach its
 * controls, how values move between controls and members, and how typed input and chosen folders
 * are accepted or refused. The validation tests pass a text in, then compare the returned flag,
 * the corrected text, the edit control and the messages caught by MessageRecorder. The folder
 * tests put a fake chooser in place of the user. Most checks need a page that is shown, because a
 * hidden one neither validates nor sends notices.
 */
#include "foundation/ui/settings_dlg.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/data_root.h"
#include "foundation/path_utils.h"
#include "foundation/ui/message_box.h"
#include "foundation/ui/path_dlg.h"
#include "message_recorder.h"
#include "support/comma_locale.h"
#include "support/test_env.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

using test::MessageRecorder;

// A page as the layers' settings pages are built: the host may always be changed, the port only
// while unlocked, the buffer size from the advanced level on, the debug switch by engineers.
class DemoPage : public CSettingsDlg {
public:
    // The controls are children of the page, which deletes them; the raw pointers stay valid as
    // long as the page lives.
    DemoPage() {
        auto* form = new QFormLayout(this);
        host = new QLineEdit(this);
        port = new QLineEdit(this);
        buffer = new QSpinBox(this);
        debug = new QCheckBox("Debug output", this);
        form->addRow("Host", host);
        form->addRow("Port", port);
        form->addRow("Buffer size", buffer);
        form->addRow(debug);
    }
    void UpdateControlStates() override {
        // Counting the calls lets the tests tell a setting that was just stored from one that was
        // applied to the controls.
        ++updates;
        port->setEnabled(!IsLocked());
        buffer->setEnabled(!IsLocked() && GetAccessLevel() >= kAccessAdvanced);
        // Visibility follows the level and the enabled state follows the lock, independently:
        // unlocked at the normal level the switch is hidden yet enabled.
        debug->setVisible(GetAccessLevel() >= kAccessEngineer);
        debug->setEnabled(!IsLocked());
    }
    void InitControls() override { ++inits; }
    // The flag gives the direction: true copies the control into hostValue, false copies hostValue
    // into the control. The other controls take no part.
    void DoDataExchange(bool saving) override {
        if (saving) {
            hostValue = host->text().toStdString();
        } else {
            host->setText(QString::fromStdString(hostValue));
        }
    }
    QLineEdit* host;
    QLineEdit* port;
    QSpinBox* buffer;
    QCheckBox* debug;
    std::string hostValue = "127.0.0.1";
    int updates = 0;
    int inits = 0;
};

TEST(SettingsDlg, LockAndAccessLevelDecideWhatIsEnabled) {
    test::UiApp();
    DemoPage page;
    page.SetLocked(true);  // before the window exists: stored only
    page.SetAccessLevel(kAccessEngineer);
    EXPECT_EQ(page.updates, 0);
    page.show();
    // Showing the page creates its window, which runs InitControls() once and applies both stored
    // settings in a single update.
    EXPECT_EQ(page.inits, 1);
    EXPECT_EQ(page.updates, 1);
    EXPECT_FALSE(page.port->isEnabled());
    EXPECT_TRUE(page.host->isEnabled());

    struct Case {
        bool locked;
        int level;
        bool port, buffer, debugShown, debugEnabled;
    };
    const Case cases[] = {
        {false, kAccessNormal, true, false, false, true},
        {false, kAccessAdvanced, true, true, false, true},
        {false, kAccessEngineer, true, true, true, true},
        {true, kAccessEngineer, false, false, true, false},
        {true, kAccessNormal, false, false, false, false},
    };
    // The rows share one page, so each starts from the state the previous one left. This also
    // covers going back from engineer to normal and from unlocked to locked.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "locked " << c.locked << " level " << c.level);
        page.SetLocked(c.locked);
        page.SetAccessLevel(c.level);
        EXPECT_EQ(page.port->isEnabled(), c.port);
        EXPECT_EQ(page.buffer->isEnabled(), c.buffer);
        // isVisible() is true for a child just while its parent is shown, so the page has to stay
        // open during the loop.
        EXPECT_EQ(page.debug->isVisible(), c.debugShown);
        EXPECT_EQ(page.debug->isEnabled(), c.debugEnabled);
    }
    page.hide();
    page.show();
    EXPECT_EQ(page.inits, 1);  // the window is made once
}

TEST(SettingsDlg, ShowAndReadValuesExchangeData) {
    test::UiApp();
    DemoPage page;
    page.Create();
    // Counted after Create(), because making the window may update the controls too; the check
    // below is about the one update that ShowValues() adds.
    const int before = page.updates;
    page.hostValue = "10.1.2.3";
    page.ShowValues();
    EXPECT_EQ(page.host->text(), "10.1.2.3");
    EXPECT_EQ(page.updates, before + 1);
    page.host->setText("10.9.9.9");
    // ReadValues() goes through DoDataExchange(true), so the typed host ends up in hostValue.
    EXPECT_TRUE(page.ReadValues());
    EXPECT_EQ(page.hostValue, "10.9.9.9");
}

TEST(SettingsDlg, ChangeNoticeIsQueuedForAVisiblePageWithAnOwner) {
    test::UiApp();
    QObject owner;
    DemoPage page;
    std::vector<CSettingsDlg*> notices;
    QObject::connect(&page, &CSettingsDlg::settingsChanged, &owner,
                     [&](CSettingsDlg* p) { notices.push_back(p); });
    // A notice needs both an owner and a visible page. The calls below take away one condition at
    // a time before they meet both.
    page.SetNotifyWindow(&owner);
    EXPECT_FALSE(page.NotifyChanged());  // hidden: nothing
    page.show();
    page.SetNotifyWindow(nullptr);
    EXPECT_FALSE(page.NotifyChanged());  // no owner: nothing
    page.SetNotifyWindow(&owner);
    EXPECT_TRUE(page.NotifyChanged());
    EXPECT_TRUE(notices.empty());  // posted, not sent
    // The notice waits in the event queue until events are processed, so the caller of
    // NotifyChanged() finishes its own work first.
    QCoreApplication::processEvents();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], &page);
    // A second round of events shows that one change gives one notice and that nothing remains
    // queued.
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.size(), 1u);
}

TEST(SettingsDlg, DefaultFolderIsTheTemporaryFolderUntilOneIsSet) {
    test::UiApp();
    DemoPage page;
    std::string temp;
    ASSERT_TRUE(GetTempFolder(temp));
    EXPECT_EQ(page.GetDefaultFolder(), temp);
    page.SetDefaultFolder("/srv/data");
    // An empty folder is ignored, so the one set before it stays in force.
    page.SetDefaultFolder("");
    EXPECT_EQ(page.GetDefaultFolder(), "/srv/data");
}

TEST(SettingsDlgValidation, PortNumbers) {
    test::UiApp();
    MessageRecorder messages;
    DemoPage page;
    page.show();
    struct Case {
        const char* typed;
        bool accepted;
        const char* after;
        int value;
    };
    // Accepted ports run from 1 to 65534. A refused entry is replaced by the nearest limit: 65535
    // gives 65534, 0 and -7 give 1. Text without a number also gives 1, and 99999999999, too big
    // for 32 bits, gives the upper limit and does not wrap round. Leading blanks and trailing
    // characters do not cause a refusal: " 25x" is accepted and rewritten as 25.
    const Case cases[] = {
        {"65535", false, "65534", 65534}, {"0", false, "1", 1},        {"8080", true, "8080", 8080},
        {"65534", true, "65534", 65534},  {" 25x", true, "25", 25},    {"abc", false, "1", 1},
        {"-7", false, "1", 1},            {"99999999999", false, "65534", 65534},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        messages.shown.clear();
        page.port->setText(c.typed);
        std::string text = c.typed;
        // Starts at a value no case expects, which proves that the number is written on refusal as
        // well as on acceptance.
        int value = -1;
        // The text is passed in and out, and the edit control gets the same corrected text. The
        // two %d in the message are filled with the lower and upper limit.
        EXPECT_EQ(page.CheckPortNumber(&text, "The port number must lie between %d and %d.", &value, page.port),
                  c.accepted);
        EXPECT_EQ(text, c.after);
        EXPECT_EQ(page.port->text().toStdString(), c.after);
        EXPECT_EQ(value, c.value);
        if (c.accepted) {
            EXPECT_TRUE(messages.shown.empty());
        } else {
            ASSERT_EQ(messages.shown.size(), 1u);
            EXPECT_EQ(messages.shown[0].text, "The port number must lie between 1 and 65534.");
            EXPECT_EQ(messages.shown[0].icon, MessageIcon::kWarning);
            // After a refusal the edit has the focus with its whole text selected, so the user can
            // type over it. focusWidget() is asked of the page and so does not depend on the
            // window being active.
            EXPECT_EQ(page.focusWidget(), page.port);
            EXPECT_EQ(page.port->selectedText().toStdString(), c.after);
        }
    }
}

TEST(SettingsDlgValidation, RangesWithAndWithoutMessages) {
    test::UiApp();
    MessageRecorder messages;
    DemoPage page;
    page.show();

    // A maximum equal to the minimum means no upper limit.
    std::string text = "500";
    int value = 0;
    // With both limits at 10, a value of 500 passes, while 9 is still below the minimum and is
    // raised to 10. The message then receives 10 for both of its numbers.
    EXPECT_TRUE(page.CheckNumberRange(&text, 10, 10, "From %d (%d)", "%d", &value, nullptr));
    EXPECT_EQ(value, 500);
    text = "9";
    EXPECT_FALSE(page.CheckNumberRange(&text, 10, 10, "At least %d (%d)", "%d", &value, nullptr));
    EXPECT_EQ(text, "10");
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "At least 10 (10)");

    // An empty message clamps silently; the value format decides the text.
    messages.shown.clear();
    text = "1234";
    // 1234 is cut to 999, which "%04d" writes as 0999. The silent correction still returns false
    // and still reaches the edit control.
    EXPECT_FALSE(page.CheckNumberRange(&text, 0, 999, "", "%04d", &value, page.port));
    EXPECT_EQ(text, "0999");
    EXPECT_EQ(page.port->text(), "0999");
    EXPECT_TRUE(messages.shown.empty());

    double d = 0;
    text = "2.75";
    EXPECT_TRUE(page.CheckDoubleRange(&text, 0.5, 10.0, "Between %.1f and %.1f", "%.2f", &d, nullptr));
    EXPECT_EQ(text, "2.75");
    text = "12.5";
    // 12.5 is lowered to 10 and written with the value format as 10.00, while the message uses its
    // own format and shows 10.0.
    EXPECT_FALSE(page.CheckDoubleRange(&text, 0.5, 10.0, "Between %.1f and %.1f", "%.2f", &d, nullptr));
    EXPECT_EQ(text, "10.00");
    EXPECT_DOUBLE_EQ(d, 10.0);
    EXPECT_EQ(messages.shown.back().text, "Between 0.5 and 10.0");
    // NaN compares false with both limits, so a plain "below or above" test would let it through.
    // It has to be refused, and the minimum takes its place.
    text = "nan";
    EXPECT_FALSE(page.CheckDoubleRange(&text, 0.5, 10.0, "", "%.1f", &d, nullptr));
    EXPECT_EQ(text, "0.5");

    // The spin box's own range.
    page.buffer->setRange(16, 4096);
    QLineEdit* spinEdit = page.buffer->findChild<QLineEdit*>();
    ASSERT_NE(spinEdit, nullptr);
    // Typing into the inner edit leaves 5000 there for the check to find; setValue() would have
    // limited it to 4096 beforehand.
    spinEdit->setText("5000");
    EXPECT_FALSE(page.CheckSpinRange(page.buffer, "Buffer: %d to %d", "%d", &value));
    EXPECT_EQ(value, 4096);
    EXPECT_EQ(page.buffer->value(), 4096);
    EXPECT_EQ(messages.shown.back().text, "Buffer: 16 to 4096");

    // A hidden page checks nothing.
    page.hide();
    messages.shown.clear();
    text = "70000";
    // False does not imply a corrected text: on a hidden page 70000 comes back unchanged and
    // without a message.
    EXPECT_FALSE(page.CheckPortNumber(&text, "x %d %d", &value, nullptr));
    EXPECT_EQ(text, "70000");
    EXPECT_TRUE(messages.shown.empty());
}

TEST(SettingsDlgValidation, IPv4AndMulticastAddresses) {
    test::UiApp();
    MessageRecorder messages;
    DemoPage page;
    page.show();
    struct Case {
        const char* typed;
        bool multicast;
        bool accepted;
        const char* after;  // the text after an accepted check
    };
    const Case cases[] = {
        {"192.168.1.10", false, true, "192.168.1.10"},
        {"010.0.0.1", false, true, "10.0.0.1"},
        {"10.0.0.1 (lab)", false, true, "10.0.0.1"},
        {"192.168.1.255", false, false, nullptr},
        {"0.1.2.3", false, false, nullptr},
        {"255.1.2.3", false, false, nullptr},
        {"10.256.0.1", false, false, nullptr},
        {"10.0.1", false, false, nullptr},
        {"", false, false, nullptr},
        {"host.example", false, false, nullptr},
        {"239.1.2.3", true, true, "239.1.2.3"},
        {"224.0.0.0", true, true, "224.0.0.0"},
        {"239.255.255.255", true, true, "239.255.255.255"},
        {"240.0.0.1", true, false, nullptr},
        {"223.1.1.1", true, false, nullptr},
        {"192.168.1.10", true, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        messages.shown.clear();
        page.host->setText(c.typed);
        std::string text = c.typed;
        EXPECT_EQ(page.CheckIPAddress(&text, c.multicast, "Enter a valid address.", page.host), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(text, c.after);
            EXPECT_EQ(page.host->text().toStdString(), c.after);
            EXPECT_TRUE(messages.shown.empty());
        } else {
            // Unlike a number, a refused address has no nearest valid value, so the typed text
            // stays for the user to correct.
            EXPECT_EQ(text, c.typed);
            ASSERT_EQ(messages.shown.size(), 1u);
            EXPECT_EQ(messages.shown[0].text, "Enter a valid address.");
            EXPECT_EQ(messages.shown[0].icon, MessageIcon::kWarning);
            EXPECT_EQ(page.focusWidget(), page.host);
            EXPECT_EQ(page.host->selectedText().toStdString(), c.typed);
        }
    }
    // Without a message the refusal is silent.
    messages.shown.clear();
    std::string text = "1.2.3.0";
    EXPECT_FALSE(page.CheckIPAddress(&text, false, "", nullptr));
    EXPECT_TRUE(messages.shown.empty());
}

// A chooser that answers with a folder set by the test, or cancels.
class FakeChooser : public CFolderChooser {
public:
    // Keeps the starting folder for the test to inspect. Without an answer it returns false like a
    // cancelled dialog and leaves chosen untouched.
    bool Run(QWidget*, const std::string& initial, std::string* chosen) override {
        started = initial;
        if (!answer) return false;
        *chosen = *answer;
        return true;
    }
    // Points to a string owned by the test, which must live until Run() has copied it.
    const std::string* answer = nullptr;
    std::string started;
};

TEST(SettingsDlgFolders, ProtectedFoldersAreRefused) {
    test::UiApp();
    MessageRecorder messages;
    // A question would be answered with Yes, so a refusal below cannot come from a declined
    // confirmation.
    messages.answer = kIdYes;
    DemoPage page;
    FakeChooser chooser;
    const std::string home = std::getenv("HOME");
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"/", "You cannot select the root folder for this path."},
        {"/usr", "You cannot select the programs folder nor any of its sub-folders for this path."},
        {"/usr/local/share", "You cannot select the programs folder nor any of its sub-folders for this path."},
        {"/etc", "You cannot select the system folder nor any of its sub-folders for this path."},
        {"/var", "You cannot select the system folder nor any of its sub-folders for this path."},
        {"/var/lib/", "You cannot select the system folder nor any of its sub-folders for this path."},
        {"/home", "You cannot select the user profiles folder for this path."},
        {"/home/", "You cannot select the user profiles folder for this path."},
        {home, "You cannot select your home folder for this path."},
        {home + "/", "You cannot select your home folder for this path."},
    };
    for (const auto& [folder, message] : refused) {
        SCOPED_TRACE(folder);
        messages.shown.clear();
        std::string path = "/srv/old";
        chooser.answer = &folder;
        // Protection is on, and deleting and overwriting are off, so the warning is the one
        // message to expect. The old path must survive the refusal.
        EXPECT_FALSE(page.ChooseFolder(&chooser, &path, true, false, false));
        EXPECT_EQ(path, "/srv/old");
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].text, message);
        EXPECT_EQ(messages.shown[0].icon, MessageIcon::kWarning);
    }
    // The chooser opened at the path that was current before the call.
    EXPECT_EQ(chooser.started, "/srv/old");

    // Without protection the same folders are taken as chosen, and so is a folder below home.
    const std::string below = home + "/Ingest";
    // The root folder and a folder below home are both accepted once protection is off.
    for (const std::string* folder : {&refused[0].first, &below}) {
        std::string path = "/srv/old";
        chooser.answer = folder;
        EXPECT_TRUE(page.ChooseFolder(&chooser, &path, false, false, false));
        EXPECT_EQ(path, *folder);
    }
    std::filesystem::create_directories(below);
    std::string path = "/srv/old";
    chooser.answer = &below;
    // With protection on, a refusal of the home folder does not extend to the folders inside it.
    EXPECT_TRUE(page.ChooseFolder(&chooser, &path, true, false, false));
    EXPECT_EQ(path, below);
}

// The system's top folders, every folder above the program's data, and links into any of them
// are refused; sub-folders of the free top folders and links to ordinary folders are not.
TEST(SettingsDlgFolders, TopFoldersDataParentsAndLinksIntoThemAreRefused) {
    test::UiApp();
    MessageRecorder messages;
    messages.answer = kIdYes;
    DemoPage page;
    FakeChooser chooser;
    namespace fs = std::filesystem;
    const std::string home = std::getenv("HOME");
    const std::string dataRoot = GetDataRootFolder();  // <XDG_DATA_HOME>/Morvane/Pellmore
    // The data root lies two levels below the XDG data folder, hence parent_path() twice. Both
    // levels are used as refused cases.
    const std::string xdgData = fs::path(dataRoot).parent_path().parent_path().string();
    test::TempDir dir("links");
    const std::string ordinary = (dir / "archive").string();
    fs::create_directories(ordinary);
    fs::create_directories(dataRoot);
    const std::vector<std::pair<std::string, std::string>> links = {
        {"to-etc", "/etc"},      {"to-usr-lib", "/usr/lib"}, {"to-home", home},
        {"to-xdg-data", xdgData}, {"to-ordinary", ordinary},
    };
    // The links sit in a temporary folder that would itself be allowed, so a refusal must come
    // from where a link leads.
    for (const auto& [name, target] : links) fs::create_directory_symlink(target, dir / name);
    auto link = [&](const char* name) { return (dir / name).string(); };

    const std::string system = "You cannot select the system folder nor any of its sub-folders for this path.";
    const std::string programs = "You cannot select the programs folder nor any of its sub-folders for this path.";
    const std::string top = "You cannot select a top folder of the system for this path.";
    const std::string data = "You cannot select a folder that holds the program's data folder for this path.";
    // An empty message means the folder is allowed. Trailing slashes, "/./" and "/../" check that
    // a path is resolved before it is compared, and "to-etc/ssl" that a link in the middle of a
    // path is followed. "/library" guards against matching "/lib" as a bare text prefix; the
    // comparison has to go by whole folder names.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/bin", system},
        {"/sbin", system},
        {"/lib", system},
        {"/lib/x86_64-linux-gnu", system},
        {"/boot", system},
        {"/boot/grub/", system},
        {"/proc/self", system},
        {"/opt", programs},
        {"/opt/vendor/data", programs},
        {"/srv", top},
        {"/mnt/", top},
        {"/media", top},
        {"/tmp", top},
        {fs::path(dataRoot).parent_path().string(), data},  // Morvane
        {xdgData, data},
        {xdgData + "/../", data},  // ~/.local
        {home + "/.local/share/./", data},
        {link("to-etc"), system},
        {link("to-etc") + "/ssl", system},
        {link("to-usr-lib"), programs},
        {link("to-home"), "You cannot select your home folder for this path."},
        {link("to-xdg-data"), data},
        // Free: below the free top folders, beside or below the data, and a link to them.
        {"/srv/halvarn/archive", ""},
        {"/mnt/disk1", ""},
        {"/library", ""},
        {dataRoot, ""},
        {dataRoot + "/Archive", ""},
        {xdgData + "/Other program", ""},
        {link("to-ordinary"), ""},
    };
    for (const auto& [folder, message] : cases) {
        SCOPED_TRACE(folder);
        // Asks the rule directly, with no page or chooser, so most of the listed folders need not
        // exist on the machine.
        EXPECT_EQ(ProtectedFolderMessage(folder), message);
    }
    // Through the page: a refused link keeps the old path after the warning.
    std::string path = "/srv/old";
    const std::string chosen = link("to-etc");
    chooser.answer = &chosen;
    // Deleting and overwriting are on as well, yet exactly one message appears: the refusal comes
    // first and no question about existing files follows.
    EXPECT_FALSE(page.ChooseFolder(&chooser, &path, true, true, true));
    EXPECT_EQ(path, "/srv/old");
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, system);
}

TEST(SettingsDlgFolders, FilesThatMayBeDeletedAreConfirmed) {
    test::UiApp();
    MessageRecorder messages;
    DemoPage page;
    FakeChooser chooser;
    test::TempDir dir("busy");
    std::ofstream(dir / "old.dat") << "x";
    const std::string busy = dir.path().string();
    test::TempDir empty("empty");
    const std::string emptyFolder = empty.path().string();
    // Nothing creates this folder, so it stands for a path whose contents cannot be listed.
    const std::string missing = (dir / "missing").string();

    struct Case {
        const std::string* folder;
        bool protect, mayDelete, mayOverwrite;
        int answer;
        bool accepted;
        const char* parts;  // nullptr: no question
    };
    // A question needs files in the folder and a reason to ask: possible deletion is enough by
    // itself, possible overwriting counts alone just with protection on. The last three rows
    // answer No and still expect acceptance, which proves that nothing was asked.
    const Case cases[] = {
        {&busy, true, true, false, kIdNo, false, " deleted"},
        {&busy, true, true, false, kIdYes, true, " deleted"},
        {&busy, false, true, true, kIdYes, true, " deleted or overwritten"},
        {&busy, true, false, true, kIdNo, false, " overwritten"},
        {&busy, false, false, true, kIdNo, true, nullptr},  // neither protect nor delete
        {&emptyFolder, true, true, true, kIdNo, true, nullptr},
        {&missing, true, true, false, kIdNo, true, nullptr},  // cannot be searched
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.folder + " answer " + std::to_string(c.answer));
        messages.shown.clear();
        messages.answer = c.answer;
        std::string path = "/srv/old";
        chooser.answer = c.folder;
        EXPECT_EQ(page.ChooseFolder(&chooser, &path, c.protect, c.mayDelete, c.mayOverwrite), c.accepted);
        // After No the old path stays; after Yes, or with no question, the chosen folder replaces
        // it.
        EXPECT_EQ(path, c.accepted ? *c.folder : "/srv/old");
        if (!c.parts) {
            EXPECT_TRUE(messages.shown.empty());
            continue;
        }
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].text, "Files currently exist in \"" + busy +
                                              "\". These files and the contents of any sub-folders may be" +
                                              c.parts + ".\n\nAre you sure you want to use this folder?");
        EXPECT_EQ(messages.shown[0].icon, MessageIcon::kQuestion);
        EXPECT_EQ(messages.shown[0].buttons, MessageButtons::kYesNo);
    }

    // The current folder again, or a cancelled chooser, asks nothing.
    messages.shown.clear();
    std::string path = busy;
    chooser.answer = &busy;
    // Choosing the folder already in use succeeds without a question, although it holds a file and
    // all three flags are set. The recorder still answers No from the last row, so a question here
    // would turn the result to false.
    EXPECT_TRUE(page.ChooseFolder(&chooser, &path, true, true, true));
    chooser.answer = nullptr;
    EXPECT_FALSE(page.ChooseFolder(&chooser, &path, true, true, true));
    // Without a chooser of its own the page runs the system's folder chooser; cancelled, it
    // changes nothing.
    QTimer::singleShot(0, [] {
        // Started with no delay, the timer fires as soon as the chooser's own event loop runs, and
        // cancels it. It has to be set before the call below, which blocks until the chooser
        // closes.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* chooser = qobject_cast<CPathDlg*>(w); chooser && chooser->isVisible()) chooser->OnCancel();
    });
    EXPECT_FALSE(page.ChooseFolder(nullptr, &path, true, true, true));
    EXPECT_EQ(path, busy);
    EXPECT_TRUE(messages.shown.empty());
}

// QApplication runs the program in the user's locale; a typed number and the text put back
// keep the decimal point the check reads.
TEST(SettingsDlgValidation, DoublesUnderADecimalCommaLocale) {
    test::UiApp();  // before the locale: QApplication sets the one of the environment
    // In such a locale the C functions would read "2.75" as 2 and write 2.75 as "2,75", so both
    // the reading and the writing of the check are at stake.
    test::ScopedCommaLocale comma;
    ASSERT_TRUE(comma.valid()) << "no decimal-comma locale (locales package)";
    MessageRecorder messages;
    DemoPage page;
    page.show();
    // An empty value format falls back to a default that writes 2.75 without extra digits; both
    // ways must give a text that can be read again.
    for (const char* format : {"", "%.2f"}) {
        SCOPED_TRACE(format);
        std::string text = "2.75";
        double d = 0;
        EXPECT_TRUE(page.CheckDoubleRange(&text, 0.5, 10.0, "", format, &d, nullptr));
        EXPECT_EQ(text, "2.75");
        EXPECT_DOUBLE_EQ(d, 2.75);
        // The text put back reads as the same value again.
        EXPECT_TRUE(page.CheckDoubleRange(&text, 0.5, 10.0, "", format, &d, nullptr));
        EXPECT_DOUBLE_EQ(d, 2.75);
    }
    std::string text = "12.5";
    double d = 0;
    // A null value format is accepted like an empty one: the limit 10.0 comes back as "10". The
    // numbers in the message keep the decimal point as well.
    EXPECT_FALSE(page.CheckDoubleRange(&text, 0.5, 10.0, "Between %.1f and %.1f", nullptr, &d, nullptr));
    EXPECT_EQ(text, "10");
    EXPECT_EQ(messages.shown.back().text, "Between 0.5 and 10.0");
}

}  // namespace
}  // namespace halvarn
