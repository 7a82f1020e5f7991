/*
 * Exercises the folder chooser, its new-folder dialog, the settings page that opens it and the
 * classification of mounted volumes. Volumes are handed to the chooser before Create, so the tree
 * is built from known entries; SelectPath then walks down it and fills levels on the way, and the
 * buttons follow the current item. Two tests cover the size that one chooser leaves for the next.
 * Settings outside the chooser, such as HOME, the default sticky key and the message handler, are
 * put back afterwards.
 */
#include "foundation/ui/path_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/registry_helpers.h"
#include "message_recorder.h"
#include "support/event_pump.h"
#include "support/test_env.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// A chooser over two made-up volumes: a local disk rooted in a temporary folder and a network
// file system, so the tree does not depend on the machine's mounts.
struct Chooser {
    // Both folders are declared before dlg, so they are destroyed after it and the chooser does
    // not outlive the directories it lists.
    test::TempDir disk{"disk"};
    test::TempDir share{"share"};
    CPathDlg dlg;
    Chooser() {
        fs::create_directories(disk / "Data/Images/2026");
        fs::create_directories(disk / "Data/empty");
        fs::create_directories(disk / "Logs");
        fs::create_directories(share / "exports");
        // One volume of each sort gives two top-level items: the ext4 one stands on its own as
        // Root(0), the nfs4 one sits under Network, which is Root(1). The empty label is allowed.
        dlg.SetVolumes({{disk.path().string(), "Station", "ext4", "/dev/sda1"},
                        {share.path().string(), "", "nfs4", "filer:/exports"}});
        dlg.SetTitle("Log files path");
        dlg.SetInstructions("Choose a folder in which to store log files.");
        dlg.Create();
    }
    QTreeWidgetItem* Root(int i) { return dlg.Tree()->topLevelItem(i); }
};

TEST(PathDlg, TreeListsVolumesAndTheNetworkAndSelectsTheInitialPath) {
    test::UiApp();
    Chooser c;
    ASSERT_EQ(c.dlg.Tree()->topLevelItemCount(), 2);
    EXPECT_EQ(c.Root(0)->text(0).toStdString(), "Station (" + c.disk.path().string() + ")");
    EXPECT_EQ(c.dlg.ItemImage(c.Root(0)), kImageFixed);
    EXPECT_EQ(c.Root(1)->text(0), "Network");
    ASSERT_EQ(c.Root(1)->childCount(), 1);
    EXPECT_EQ(c.dlg.ItemPath(c.Root(1)->child(0)), c.share.path().string());
    EXPECT_EQ(c.dlg.ItemPath(c.Root(1)), "");

    // Down to a folder, with a trailing slash too; the expansion fills each level sorted.
    EXPECT_TRUE(c.dlg.SelectPath((c.disk / "Data/Images/2026").string()));
    EXPECT_EQ(c.dlg.ItemPath(c.dlg.Tree()->currentItem()), (c.disk / "Data/Images/2026").string());
    c.dlg.show();
    test::SaveScreenshot(&c.dlg, "path_dlg");
    QTreeWidgetItem* data = c.Root(0)->child(0);
    ASSERT_EQ(data->childCount(), 2);
    // Capitals sort before small letters here, so Images precedes empty; an order that ignores
    // case would put empty first.
    EXPECT_EQ(data->child(0)->text(0), "Images");
    EXPECT_EQ(data->child(1)->text(0), "empty");
    EXPECT_TRUE(c.dlg.SelectPath((c.disk / "Data").string() + "/"));
    EXPECT_EQ(c.dlg.Tree()->currentItem(), data);
    // A name that differs only in case is found; one that is missing stops at its parent.
    EXPECT_TRUE(c.dlg.SelectPath((c.disk / "data/images").string()));
    EXPECT_EQ(c.dlg.Tree()->currentItem()->text(0), "Images");
    EXPECT_FALSE(c.dlg.SelectPath((c.disk / "Logs/missing").string()));
    EXPECT_EQ(c.dlg.Tree()->currentItem()->text(0), "Logs");
    // A path on the network file system.
    EXPECT_TRUE(c.dlg.SelectPath((c.share / "exports").string()));
    EXPECT_EQ(c.dlg.ItemPath(c.dlg.Tree()->currentItem()), (c.share / "exports").string());

    // Expanding a folder without sub-folders removes its expand button.
    QTreeWidgetItem* empty = data->child(1);
    empty->setExpanded(true);
    EXPECT_EQ(empty->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
}

TEST(PathDlg, WithoutAPathItOpensAtHomeLargeEnoughAndKeepsItsSize) {
    test::UiApp();
    test::TempDir home{"home"};
    fs::create_directories(home / "station");
    // Copied into a string, because the pointer from getenv may no longer be valid after setenv.
    const std::string oldHome = std::getenv("HOME");
    setenv("HOME", home.path().c_str(), 1);
    {
        // The inner block destroys this chooser before the next is made, so the next can only get
        // 700 by 600 from what was kept.
        CPathDlg dlg;
        dlg.SetVolumes({{"/", "", "ext4", "/dev/sda1"}});
        dlg.Create();
        dlg.show();
        // The initial selection is queued and arrives only once events run, so the test pumps
        // until the current item is the home folder.
        EXPECT_TRUE(test::PumpUntil(
            [&] {
                return dlg.Tree()->currentItem() && dlg.ItemPath(dlg.Tree()->currentItem()) == home.path().string();
            },
            10));
        EXPECT_GE(dlg.width(), 600);
        EXPECT_GE(dlg.height(), 450);
        dlg.resize(700, 600);
    }
    CPathDlg again;
    again.SetVolumes({{"/", "", "ext4", "/dev/sda1"}});
    again.Create();
    EXPECT_EQ(again.size(), QSize(700, 600)) << "the chooser keeps the size it was given";
    setenv("HOME", oldHome.c_str(), 1);
}

TEST(PathDlg, WithoutACallersKeyTheSizeIsKeptUnderTheProgramsKeyForTheNextRun) {
    test::UiApp();
    CPathDlg::SetDefaultStickyKey(RegCurrentUser(), "Software\\Test\\Sticky");
    {
        CPathDlg dlg;
        dlg.SetVolumes({{"/", "", "ext4", "/dev/sda1"}});
        dlg.SetTitle("Output path");
        dlg.Create();
        dlg.show();
        dlg.resize(730, 610);
        // Waits for the new size to take effect before hide, so that 730 by 610 is what there is
        // to keep.
        ASSERT_TRUE(test::PumpUntil([&] { return dlg.size() == QSize(730, 610); }, 5));
        dlg.hide();
    }
    // The key ends in a fixed name, not in the title Output path, which is why a chooser titled
    // Archive path finds the same size.
    EXPECT_TRUE(RegistryKeyExists(RegCurrentUser(), "Software\\Test\\Sticky\\Path selection"));
    // The next run's chooser, with another title, opens at that size from the store.
    CPathDlg next;
    next.SetVolumes({{"/", "", "ext4", "/dev/sda1"}});
    next.SetTitle("Archive path");
    next.Create();
    EXPECT_EQ(next.size(), QSize(730, 610));
    // The default key is static and would otherwise apply to choosers in later tests.
    CPathDlg::SetDefaultStickyKey(nullptr, "");
}

TEST(PathDlg, OkAndNewFolderOnlyForFolders) {
    test::UiApp();
    Chooser c;
    struct Case {
        QTreeWidgetItem* item;
        bool enabled;
    };
    // Expanding fills the first level, so child(0) exists when the table below takes its pointer.
    c.Root(0)->setExpanded(true);
    const Case cases[] = {{c.Root(0), true}, {c.Root(1), false}, {c.Root(1)->child(0), false},
                          {c.Root(0)->child(0), true}};
    // The network file system under "Network" is a share: a folder like any other.
    for (const Case& k : cases) {
        c.dlg.Tree()->setCurrentItem(k.item);
        // For the share this puts true in place of the row's flag; the other rows are used as
        // written.
        const bool expected = k.item == c.Root(1)->child(0) ? true : k.enabled;
        EXPECT_EQ(c.dlg.OkButton()->isEnabled(), expected) << k.item->text(0).toStdString();
        EXPECT_EQ(c.dlg.NewFolderButton()->isEnabled(), expected) << k.item->text(0).toStdString();
    }
}

TEST(PathDlg, NewFoldersAreMadeAndBadNamesRefused) {
    test::UiApp();
    test::MessageRecorder messages;
    Chooser c;
    // Under a folder never expanded: it becomes that folder's first and only listed child.
    ASSERT_TRUE(c.dlg.SelectPath((c.disk / "Logs").string()));
    // MakeNewFolder works under the current item and then moves the selection to the new folder,
    // which is why its parent is read below to get back to Logs.
    ASSERT_TRUE(c.dlg.MakeNewFolder("Archive 2026"));
    EXPECT_TRUE(fs::is_directory(c.disk / "Logs/Archive 2026"));
    QTreeWidgetItem* logs = c.dlg.Tree()->currentItem()->parent();
    ASSERT_EQ(logs->childCount(), 1);
    EXPECT_EQ(c.dlg.ItemPath(c.dlg.Tree()->currentItem()), (c.disk / "Logs/Archive 2026").string());
    // A folder that exists already cannot be made.
    c.dlg.Tree()->setCurrentItem(logs);
    // Logs had to be selected again, or the second folder would go inside the first and succeed.
    EXPECT_FALSE(c.dlg.MakeNewFolder("Archive 2026"));
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.Texts()[0], "A folder with the specified name could not be created.");

    struct NameCase {
        const char* name;
        bool accepted;
    };
    // Separators, wildcards, quotes, a colon and control characters are refused, spaces and UTF-8
    // letters accepted. The literal is split before ber because b and e are hex digits and would
    // be read as part of the \xbc escape.
    const NameCase names[] = {{"Images", true}, {"two words", true}, {"\xc3\xbc" "ber", true},
                              {"a/b", false},   {"../up", false},    {"a\\b", false},
                              {"x:y", false},   {"*", false},        {"why?", false},
                              {"\"q\"", false}, {"tab\there", false}, {"bell\x07", false},
                              {"new\nline", false}};
    for (const NameCase& k : names) EXPECT_EQ(CNewFolderDlg::IsAcceptableName(k.name), k.accepted) << k.name;

    // The name dialog stays open with the refusal message.
    messages.shown.clear();
    CNewFolderDlg ask;
    ask.Create();
    ask.show();
    ask.NameEdit()->setText("a:b");
    ask.OnOK();
    EXPECT_TRUE(ask.isVisible());
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.Texts()[0], "The folder name contains illegal characters.");
    ask.NameEdit()->setText("fine");
    ask.OnOK();
    EXPECT_FALSE(ask.isVisible());
    EXPECT_EQ(ask.GetName(), "fine");
}

TEST(PathDlg, SettingsPagesChooseThroughItAndProtectedFoldersStayRefused) {
    test::UiApp();
    test::MessageRecorder messages;
    test::TempDir dir;
    fs::create_directories(dir / "logs");
    fs::create_directories(dir / "new logs");
    CSettingsDlg page;
    page.show();

    // Picks whatever the running chooser is asked to select, then presses OK.
    auto answer = [](const std::string& path) {
        // ChooseFolder blocks while the chooser runs, so the answer is queued beforehand and
        // carried out inside that wait. path is captured by value because the lambda runs after
        // answer has returned.
        QTimer::singleShot(0, [path] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* chooser = qobject_cast<CPathDlg*>(w);
                if (!chooser || !chooser->isVisible()) continue;
                QCoreApplication::processEvents();  // the initial selection is queued
                chooser->SelectPath(path);
                chooser->OkButton()->click();
            }
        });
    };
    // folder is both input and output: the refused /etc leaves it as it was, the accepted choice
    // overwrites it.
    std::string folder = (dir / "logs").string();
    answer("/etc");
    EXPECT_FALSE(page.ChooseFolder(nullptr, &folder, true, false, false));
    EXPECT_EQ(folder, (dir / "logs").string());
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.Texts()[0], "You cannot select the system folder nor any of its sub-folders for this path.");

    const std::string wanted = (dir / "new logs").string();
    answer(wanted);
    EXPECT_TRUE(page.ChooseFolder(nullptr, &folder, true, false, false));
    EXPECT_EQ(folder, wanted);
}

TEST(PathDlg, MountedVolumesAreClassified) {
    struct Case {
        MountedVolume volume;
        int image;
    };
    // Both nfs4 and cifs count as remote, tmpfs as a RAM disk, and vfat on a partition under
    // /media as removable, while ext4 on / is fixed.
    const Case cases[] = {{{"/", "", "ext4", "/dev/vda"}, kImageFixed},
                          {{"/mnt/filer", "", "nfs4", "filer:/x"}, kImageRemote},
                          {{"/srv/smb", "", "cifs", "//srv/x"}, kImageRemote},
                          {{"/media/op/DISC", "DISC", "iso9660", "/dev/sr0"}, kImageCdRom},
                          {{"/media/op/STICK", "STICK", "vfat", "/dev/sdb1"}, kImageRemovable},
                          {{"/dev/shm", "", "tmpfs", "tmpfs"}, kImageRamDisk}};
    for (const Case& k : cases) EXPECT_EQ(VolumeImage(k.volume), k.image) << k.volume.root;
    // The machine's own mounts include the root file system.
    bool root = false;
    for (const MountedVolume& v : ListMountedVolumes()) root = root || v.root == "/";
    EXPECT_TRUE(root);
}

}  // namespace
}  // namespace halvarn
