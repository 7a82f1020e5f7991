#pragma once
// The system's own folder chooser: a tree of the mounted file systems (network file systems
// under "Network"), filled as the operator expands it, that opens at a given folder, can make a
// new folder under the selected one and answers the chosen path.
#include <string>

#include "foundation/ui/settings_dlg.h"
#include "foundation/ui/sticky_dlg.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace halvarn {

// One mounted file system as the chooser lists it.
struct MountedVolume {
    std::string root;        // mount point
    std::string label;       // volume name, may be empty
    std::string type;        // file system type ("ext4", "nfs4", "tmpfs" ...)
    std::string device;      // what is mounted ("/dev/sda1", "server:/export" ...)
};

// Image numbers of the tree's items (the drive types follow the platform's numbering).
enum PathItemImage : int {
    kImageRemovable = 2, kImageFixed = 3, kImageRemote = 4, kImageCdRom = 5, kImageRamDisk = 6,
    kImageNetwork = 7, kImageFolder = 10,
};

// The image of a mounted file system: network file systems are remote, optical media CD-ROM,
// memory file systems RAM disks, media mounted under /media or /run/media removable.
int VolumeImage(const MountedVolume& volume);
bool IsNetworkFileSystem(const std::string& type);
// The mounted file systems worth choosing from, sorted by mount point (pseudo file systems
// such as proc or sysfs are left out).
std::vector<MountedVolume> ListMountedVolumes();

// Asks for the name of a new folder. Names with a path separator, one of \ " : * ? or a
// control character are refused with the refusal message and the dialog stays open.
class CNewFolderDlg : public CStickyDlg {
    Q_OBJECT
public:
    explicit CNewFolderDlg(QWidget* parent = nullptr);
    void SetPrompt(const std::string& prompt) { prompt_ = prompt; }
    void SetRefusal(const std::string& refusal) { refusal_ = refusal; }
    const std::string& GetName() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }
    static bool IsAcceptableName(const std::string& name);

    void OnOK() override;
    QLineEdit* NameEdit() const { return edit_; }

protected:
    void DoDataExchange(bool saving) override;

private:
    QLabel* promptLabel_;
    QLineEdit* edit_;
    std::string prompt_;
    std::string refusal_;
    std::string name_;
};

class CPathDlg : public CStickyDlg {
    Q_OBJECT
public:
    static constexpr int kImageRole = 0x0100 + 1;     // Qt::UserRole + 1
    static constexpr int kPathTextRole = 0x0100 + 2;  // the text an item adds to a path

    explicit CPathDlg(QWidget* parent = nullptr);
    ~CPathDlg() override;

    // The chooser's placement lies under key\<title>.
    void SetStickyKey(HKEY root, const std::string& key) { stickyRoot_ = root; stickyKey_ = key; }
    // Where a chooser whose caller names no key keeps its placement between runs (under
    // key\Path selection, one for all such choosers); the program sets it once at start.
    static void SetDefaultStickyKey(HKEY root, const std::string& key);
    void SetTitle(const std::string& title) { title_ = title; }
    void SetInstructions(const std::string& text) { instructions_ = text; }
    void SetPath(const std::string& path) { path_ = path; }
    // After the dialog closed: the selected folder (empty when nothing was selected).
    const std::string& GetPath() const { return path_; }
    // The volumes listed; tests give their own, the default lists the mounted ones.
    void SetVolumes(std::vector<MountedVolume> volumes) { volumes_ = std::move(volumes); volumesGiven_ = true; }

    // The path of a tree item: its ancestors' path texts and its own, joined with "/".
    std::string ItemPath(QTreeWidgetItem* item) const;
    int ItemImage(QTreeWidgetItem* item) const;
    // Selects the folder, expanding the tree down to it; false when not every component matched.
    bool SelectPath(const std::string& path);
    // Makes a new folder called name under the selected item (the "Make new folder..." work
    // without the name dialog); the messages of the chooser on failure.
    bool MakeNewFolder(const std::string& name);

    QTreeWidget* Tree() const { return tree_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* NewFolderButton() const { return newFolder_; }

    void OnOK() override;
    void OnCancel() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool OnInitDialog() override;
    void DoDataExchange(bool saving) override;

private:
    QTreeWidgetItem* AddItem(QTreeWidgetItem* parent, const std::string& label, const std::string& pathText,
                             int image, bool sorted);
    void FillItem(QTreeWidgetItem* item);
    void OnItemExpanding(QTreeWidgetItem* item);
    void OnSelectionChanged();
    void OnMakeNewFolder();
    void StoreSelectedPath();

    QLabel* instructionsLabel_;
    QTreeWidget* tree_;
    QPushButton* newFolder_;
    QPushButton* ok_;
    QPushButton* cancel_;
    QTreeWidgetItem* network_ = nullptr;
    HKEY stickyRoot_{};
    std::string stickyKey_;
    std::string title_;
    std::string instructions_;
    std::string path_;
    std::vector<MountedVolume> volumes_;
    bool volumesGiven_ = false;
    bool closed_ = false;
};

// CSettingsDlg::ChooseFolder's chooser: runs CPathDlg with a title, instructions and the
// caller's sticky key.
class CPathFolderChooser : public CFolderChooser {
public:
    CPathFolderChooser() = default;
    CPathFolderChooser(const std::string& title, const std::string& instructions, HKEY root = {},
                       const std::string& stickyKey = {})
        : title_(title), instructions_(instructions), root_(root), stickyKey_(stickyKey) {}
    bool Run(QWidget* parent, const std::string& initial, std::string* chosen) override;

private:
    std::string title_;
    std::string instructions_;
    HKEY root_{};
    std::string stickyKey_;
};

}  // namespace halvarn
