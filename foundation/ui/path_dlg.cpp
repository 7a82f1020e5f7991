/*
 * Shows a tree of mounted file systems from which one folder is chosen. Opening the dialog settles
 * where its placement is kept, lists the volumes as top items and queues the selection of the
 * starting folder. Folders are read from disk when an item is expanded, and the same expansion
 * handler serves the mouse and the code that walks down to a path. Each item carries an image
 * number, which decides whether it can be chosen, and a path text, from which full paths are
 * rebuilt. Closing stores the current item's path, and the folder chooser class wraps the whole
 * run for the settings dialogs.
 */
#include "foundation/ui/path_dlg.h"

#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QStorageInfo>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>

#include "platform/special_folders.h"
#include "foundation/ui/message_box.h"

namespace halvarn {

namespace {

const char kNewFolderPrompt[] = "Please enter the name of the new folder.";
const char kNewFolderRefusal[] = "The folder name contains illegal characters.";

// A text shorter than the prefix compares as different, so no length test is needed first.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// "/" + "home" gives "/home", "/home" + "user" gives "/home/user".
std::string JoinPath(const std::string& base, const std::string& name) {
    if (base.empty()) return name;
    // The root already ends in a slash; adding another would give "//home".
    if (base.back() == '/') return base + name;
    return base + "/" + name;
}

// The path's components below the mount point root (empty components of doubled or trailing
// slashes left out).
std::vector<std::string> ComponentsBelow(const std::string& path, const std::string& root) {
    std::vector<std::string> parts;
    // The start is clamped because substr throws when it lies past the end. With root "/mnt/a",
    // the path "/mnt/a/b//c" leaves "/b//c", which yields "b" and "c".
    std::string rest = path.substr(std::min(root.size(), path.size()));
    size_t start = 0;
    // The bound includes rest.size(), where find fails, end equals start and nothing is pushed;
    // start then moves past the end and the loop stops.
    while (start <= rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos) end = rest.size();
        if (end > start) parts.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// A mount point holds the path when the path is the mount point or lies below it.
bool MountHolds(const std::string& root, const std::string& path) {
    // The root needs its own case, since appending a slash to it would look for "//".
    if (root == "/") return StartsWith(path, "/");
    // The added slash keeps "/mnt/data" from holding "/mnt/database".
    return path == root || StartsWith(path, root + "/");
}

QIcon ImageIcon(const QStyle* style, int image) {
    switch (image) {
        case kImageRemovable: return style->standardIcon(QStyle::SP_DriveFDIcon);
        case kImageFixed: return style->standardIcon(QStyle::SP_DriveHDIcon);
        case kImageRemote: return style->standardIcon(QStyle::SP_DriveNetIcon);
        case kImageCdRom: return style->standardIcon(QStyle::SP_DriveCDIcon);
        case kImageRamDisk: return style->standardIcon(QStyle::SP_DriveHDIcon);
        case kImageNetwork: return style->standardIcon(QStyle::SP_DriveNetIcon);
        default: return style->standardIcon(QStyle::SP_DirIcon);
    }
}

}  // namespace

// ---- Volumes ------------------------------------------------------------------------------

bool IsNetworkFileSystem(const std::string& type) {
    // Types are compared whole and with case, so a FUSE file system counts only under a listed
    // full name such as "fuse.sshfs"; plain "fuse" does not match.
    static const char* const kTypes[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p",
                                         "ceph", "glusterfs", "fuse.sshfs", "fuse.glusterfs", "davfs",
                                         "fuse.davfs2", "lustre", "ocfs2", "gfs2", "fuse.rclone"};
    return std::any_of(std::begin(kTypes), std::end(kTypes), [&](const char* t) { return type == t; });
}

// The file system type is tested before the location, so an iso9660 disc mounted under /media/
// gets the CD-ROM image and not the removable one.
int VolumeImage(const MountedVolume& volume) {
    if (IsNetworkFileSystem(volume.type)) return kImageRemote;
    if (volume.type == "iso9660" || volume.type == "udf") return kImageCdRom;
    if (volume.type == "tmpfs" || volume.type == "ramfs") return kImageRamDisk;
    if (StartsWith(volume.root, "/media/") || StartsWith(volume.root, "/run/media/")) return kImageRemovable;
    return kImageFixed;
}

std::vector<MountedVolume> ListMountedVolumes() {
    std::vector<MountedVolume> volumes;
    for (const QStorageInfo& info : QStorageInfo::mountedVolumes()) {
        // Volumes that are not ready are left out, as their folders could not be listed.
        if (!info.isValid() || !info.isReady()) continue;
        MountedVolume v;
        v.root = info.rootPath().toStdString();
        v.label = info.name().toStdString();
        v.type = info.fileSystemType().toStdString();
        v.device = info.device().toStdString();
        // Memory file systems of the system itself are no place for data.
        if (v.type == "tmpfs" && !(v.root == "/tmp" || StartsWith(v.root, "/dev/shm") || StartsWith(v.root, "/media")))
            continue;
        volumes.push_back(std::move(v));
    }
    std::sort(volumes.begin(), volumes.end(),
              [](const MountedVolume& a, const MountedVolume& b) { return a.root < b.root; });
    return volumes;
}

// ---- New folder ---------------------------------------------------------------------------

CNewFolderDlg::CNewFolderDlg(QWidget* parent) : CStickyDlg(parent) {
    setWindowTitle("New folder");
    auto* layout = new QVBoxLayout(this);
    promptLabel_ = new QLabel(kNewFolderPrompt, this);
    edit_ = new QLineEdit(this);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton("OK", this);
    auto* cancel = new QPushButton("Cancel", this);
    ok->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addWidget(promptLabel_);
    layout->addWidget(edit_);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    // These defaults let the dialog work without SetPrompt or SetRefusal. The label takes its text
    // from prompt_ in DoDataExchange(false), so a changed prompt shows only after that call.
    prompt_ = kNewFolderPrompt;
    refusal_ = kNewFolderRefusal;
}

// Bytes are read as unsigned so that the bytes of UTF-8 letters, 0x80 and above, pass; as negative
// values they would fall under the 0x20 test. An empty name passes here too, and MakeNewFolder
// turns it down itself.
bool CNewFolderDlg::IsAcceptableName(const std::string& name) {
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) return false;
        if (c == '\\' || c == '"' || c == ':' || c == '*' || c == '?' || c == '/') return false;
    }
    return true;
}

void CNewFolderDlg::DoDataExchange(bool saving) {
    if (saving) {
        name_ = edit_->text().toStdString();
    } else {
        promptLabel_->setText(QString::fromStdString(prompt_));
        edit_->setText(QString::fromStdString(name_));
    }
}

// The base class gets OK only after the name passed. On a refusal the text stays, selected, so
// that typing replaces it.
void CNewFolderDlg::OnOK() {
    DoDataExchange(true);
    if (!IsAcceptableName(name_)) {
        ShowMessageBox(this, refusal_, MessageIcon::kWarning);
        edit_->setFocus();
        edit_->selectAll();
        return;
    }
    CStickyDlg::OnOK();
}

// ---- Chooser ------------------------------------------------------------------------------

namespace {
// One size shared by all choosers of the process, handed out by reference so that resizeEvent can
// write it and OnInitDialog read it.
QSize& LastChooserSize() {
    static QSize size(640, 520);
    return size;
}

struct DefaultStickyKey {
    HKEY root = nullptr;
    std::string key;
};

// Shared by all choosers. Until SetDefaultStickyKey is called the root is null, and OnInitDialog
// then leaves the default key out of use.
DefaultStickyKey& DefaultKey() {
    static DefaultStickyKey key;
    return key;
}
}  // namespace

void CPathDlg::SetDefaultStickyKey(HKEY root, const std::string& key) { DefaultKey() = {root, key}; }

CPathDlg::CPathDlg(QWidget* parent) : CStickyDlg(parent) {
    setWindowTitle("Path selection");
    auto* layout = new QVBoxLayout(this);
    instructionsLabel_ = new QLabel("(instructions)", this);
    instructionsLabel_->setWordWrap(true);
    tree_ = new QTreeWidget(this);
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(true);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setMinimumSize(330, 260);
    auto* buttons = new QHBoxLayout;
    newFolder_ = new QPushButton("Make new folder...", this);
    ok_ = new QPushButton("OK", this);
    cancel_ = new QPushButton("Cancel", this);
    ok_->setDefault(true);
    // Nothing is selected yet; OnSelectionChanged enables both buttons once a folder or volume is
    // current.
    ok_->setEnabled(false);
    newFolder_->setEnabled(false);
    buttons->addWidget(newFolder_);
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    layout->addWidget(instructionsLabel_);
    layout->addWidget(tree_, 1);
    layout->addLayout(buttons);

    // The signal also comes when code calls setExpanded on a collapsed item. SelectPath and
    // MakeNewFolder depend on this to have children filled in before they search them.
    connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { OnItemExpanding(item); });
    connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
    connect(newFolder_, &QPushButton::clicked, this, [this] { OnMakeNewFolder(); });
    connect(ok_, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { OnCancel(); });
    SetResizable(true);
}

CPathDlg::~CPathDlg() = default;

// Only the instructions go to a widget. Nothing is read back here, because the chosen path comes
// from the tree in StoreSelectedPath.
void CPathDlg::DoDataExchange(bool saving) {
    if (!saving) instructionsLabel_->setText(QString::fromStdString(instructions_));
}

bool CPathDlg::OnInitDialog() {
    // The placement lies under the caller's key and the chooser's title.
    const std::string caption = title_.empty() ? windowTitle().toStdString() : title_;
    // The key must be set before the base class's OnInitDialog below, which restores the placement
    // from it. Key "App\Dialogs" with title "Export" gives "App\Dialogs\Export"; with no title the
    // window's own caption is used.
    if (!stickyKey_.empty() && !caption.empty()) {
        CStickyDlg::SetStickyKey(stickyRoot_, stickyKey_ + "\\" + caption);
        SetRememberPosition(true);
    } else if (DefaultKey().root && !DefaultKey().key.empty()) {
        CStickyDlg::SetStickyKey(DefaultKey().root, DefaultKey().key + "\\Path selection");
        SetRememberPosition(true);
    }
    if (!title_.empty()) setWindowTitle(QString::fromStdString(title_));
    DoDataExchange(false);

    // The flag, not an empty list, decides this, so a caller can give a list with no volumes and
    // have it respected.
    if (!volumesGiven_) volumes_ = ListMountedVolumes();
    // These pointers point into volumes_, which must not be changed before the loop over them
    // below has ended.
    std::vector<const MountedVolume*> remote;
    for (const MountedVolume& v : volumes_) {
        if (IsNetworkFileSystem(v.type)) {
            remote.push_back(&v);
            continue;
        }
        // A volume named "Backup" at "/mnt/backup" shows as "Backup (/mnt/backup)", while its path
        // text stays the bare mount point.
        std::string label = v.root;
        if (!v.label.empty() && v.label != v.root) label = v.label + " (" + v.root + ")";
        AddItem(nullptr, label, v.root, VolumeImage(v), false);
    }
    // The network places are the mounted network file systems, listed under "Network".
    network_ = AddItem(nullptr, "Network", std::string(), kImageNetwork, false);
    for (const MountedVolume* v : remote) {
        const std::string label = v->device.empty() ? v->root : v->root + " (" + v->device + ")";
        AddItem(network_, label, v->root, kImageRemote, false);
    }
    // The "Network" item stays in the tree without entries, but loses the arrow that AddItem gives
    // each new item.
    if (remote.empty()) network_->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);

    CStickyDlg::OnInitDialog();  // InitControls restores the placement
    // Unless a remembered placement made it larger, large enough to read a long path; the last
    // size chosen in this run is kept.
    if (size() == minimumSize()) resize(LastChooserSize().expandedTo(minimumSize()));
    // With no path given the chooser opens at the user's home folder.
    const std::string start = path_.empty() ? GetHomeFolder() : path_;
    if (!start.empty()) {
        const std::string initial = start;
        // Queued so that the walk down the tree runs from the event loop, after this method has
        // returned. The lambda holds its own copy of the path, as the local strings are gone by
        // then, and Qt drops the call if the dialog is destroyed first.
        QMetaObject::invokeMethod(this, [this, initial] { SelectPath(initial); }, Qt::QueuedConnection);
    }
    return true;
}

// Makes an item and hands it to the tree, which owns it from then on. With sorted set it goes
// before the first sibling whose label compares greater: "beta" among "alpha" and "gamma" lands at
// index 1. Otherwise it goes last; top items are appended whatever sorted says.
QTreeWidgetItem* CPathDlg::AddItem(QTreeWidgetItem* parent, const std::string& label, const std::string& pathText,
                                   int image, bool sorted) {
    auto* item = new QTreeWidgetItem;
    item->setText(0, QString::fromStdString(label));
    item->setData(0, kImageRole, image);
    item->setData(0, kPathTextRole, QString::fromStdString(pathText));
    item->setIcon(0, ImageIcon(style(), image));
    // The arrow shows before any child exists. Without it an unread folder could not be expanded
    // by the operator, and expanding is what fills it.
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    if (parent) {
        int at = parent->childCount();
        if (sorted) {
            for (int i = 0; i < parent->childCount(); ++i) {
                if (QString::localeAwareCompare(parent->child(i)->text(0), item->text(0)) > 0) {
                    at = i;
                    break;
                }
            }
        }
        parent->insertChild(at, item);
    } else {
        tree_->addTopLevelItem(item);
    }
    return item;
}

// A null item gives 0, which is none of the image numbers, so callers can pass the current item
// without testing it.
int CPathDlg::ItemImage(QTreeWidgetItem* item) const {
    return item ? item->data(0, kImageRole).toInt() : 0;
}

// Collects the path texts from the item up to its top item, then joins them in reverse. Under
// "Network", whose text is empty, "/mnt/nas" and "films" give "/mnt/nas/films". A null item gives
// an empty path.
std::string CPathDlg::ItemPath(QTreeWidgetItem* item) const {
    std::vector<std::string> texts;
    for (QTreeWidgetItem* i = item; i; i = i->parent()) texts.push_back(i->data(0, kPathTextRole).toString().toStdString());
    // A volume's path text is its whole mount point, so the path starts at the nearest one.
    std::string path;
    for (auto it = texts.rbegin(); it != texts.rend(); ++it) {
        if (!it->empty() && (*it)[0] == '/') path = *it;
        else if (!it->empty()) path = JoinPath(path, *it);
    }
    return path;
}

void CPathDlg::FillItem(QTreeWidgetItem* item) {
    const int image = ItemImage(item);
    // The item's path is empty, and QDir takes an empty path as the current directory, whose
    // folders would then appear under "Network".
    if (image == kImageNetwork) return;  // filled when made
    const QString folder = QString::fromStdString(ItemPath(item));
    QDir dir(folder);
    const QStringList names =
        dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    std::vector<std::string> sorted;
    for (const QString& name : names) sorted.push_back(name.toStdString());
    // This sorts by bytes, so "Music" comes before "art".
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& name : sorted) AddItem(item, name, name, kImageFolder, false);
    // A folder that cannot be read gives an empty list as well and loses its arrow in the same
    // way.
    if (sorted.empty()) item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

void CPathDlg::OnItemExpanding(QTreeWidgetItem* item) {
    if (!item) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Expanding also selects the item, so code that expands and wants another item current must
    // set that one afterwards.
    if (tree_->currentItem() != item) tree_->setCurrentItem(item);
    // Children already present are kept as they are, so a folder with listed sub-folders is not
    // read from disk again when it is reopened.
    if (item->childCount() == 0) FillItem(item);
    QApplication::restoreOverrideCursor();
}

void CPathDlg::OnSelectionChanged() {
    const int image = ItemImage(tree_->currentItem());
    // Numbers 2 to 6 are volumes and 10 is a folder. "Network", number 7, has no path of its own
    // and leaves both buttons disabled.
    const bool folder = (image >= kImageRemovable && image <= kImageRamDisk) || image == kImageFolder;
    ok_->setEnabled(folder);
    newFolder_->setEnabled(folder);
}

// Picks the volume, then walks down one component at a time, expanding as it goes. For
// "/home/user/docs" with volumes "/" and "/home", it starts at "/home" and looks for "user", then
// "docs". A path equal to the mount point has no components and selects the volume itself.
bool CPathDlg::SelectPath(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    // The volume with the longest mount point that holds the path.
    QTreeWidgetItem* volume = nullptr;
    size_t best = 0;
    auto consider = [&](QTreeWidgetItem* item) {
        const std::string root = item->data(0, kPathTextRole).toString().toStdString();
        // The empty root of "Network" is skipped. On equal mount points the later item wins, and
        // network entries are considered after the top items.
        if (!root.empty() && MountHolds(root, path) && root.size() >= best) {
            best = root.size();
            volume = item;
        }
    };
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) consider(tree_->topLevelItem(i));
    if (network_)
        for (int i = 0; i < network_->childCount(); ++i) consider(network_->child(i));
    if (!volume) return false;
    if (volume->parent()) volume->parent()->setExpanded(true);

    QTreeWidgetItem* current = volume;
    bool all = true;
    for (const std::string& part : ComponentsBelow(path, volume->data(0, kPathTextRole).toString().toStdString())) {
        current->setExpanded(true);  // fills it
        QTreeWidgetItem* match = nullptr;
        // Names on Linux differ by case; an exact match wins, else one that differs only in case.
        for (int i = 0; i < current->childCount() && !match; ++i)
            if (current->child(i)->data(0, kPathTextRole).toString().toStdString() == part) match = current->child(i);
        // This pass finds something only when the exact one did not, since a match already set
        // ends the loop at once.
        for (int i = 0; i < current->childCount() && !match; ++i)
            if (current->child(i)->data(0, kPathTextRole).toString().compare(QString::fromStdString(part),
                                                                           Qt::CaseInsensitive) == 0)
                match = current->child(i);
        if (!match) {
            all = false;
            break;
        }
        current = match;
    }
    // After a missing component this selects the deepest folder that was found: if
    // "/home/user/gone" does not exist, "user" becomes current and the result is false.
    tree_->setCurrentItem(current);
    tree_->scrollToItem(current);
    return all;
}

bool CPathDlg::MakeNewFolder(const std::string& name) {
    QTreeWidgetItem* parent = tree_->currentItem();
    if (!parent) return false;
    const std::string folder = JoinPath(ItemPath(parent), name);
    // The tests run left to right, so mkdir is reached only with an acceptable name. It makes a
    // single level, with the mode narrowed by the process umask, and fails for a name that already
    // exists.
    if (name.empty() || !CNewFolderDlg::IsAcceptableName(name) || ::mkdir(folder.c_str(), 0777) != 0) {
        ShowMessageBox(this, "A folder with the specified name could not be created.", MessageIcon::kWarning);
        return false;
    }
    // A parent never expanded is filled first, so the new folder is not listed twice.
    if (parent->childCount() == 0) {
        // FillItem took the arrow from a parent it found empty, so it is put back now that there
        // is a child. Expanding then reads the folder from disk, after mkdir, and finds the new
        // one.
        parent->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        parent->setExpanded(true);
    }
    QTreeWidgetItem* item = nullptr;
    for (int i = 0; i < parent->childCount() && !item; ++i)
        if (parent->child(i)->data(0, kPathTextRole).toString().toStdString() == name) item = parent->child(i);
    // Reached when the parent was filled before the folder was made; the new item is then slotted
    // in by label.
    if (!item) item = AddItem(parent, name, name, kImageFolder, true);
    if (!item) {
        ShowMessageBox(this, "The new folder could not be added to the tree.", MessageIcon::kWarning);
        return false;
    }
    // Expanding makes the parent current through OnItemExpanding, so the new item must be made
    // current after this.
    parent->setExpanded(true);
    tree_->setCurrentItem(item);
    return true;
}

void CPathDlg::OnMakeNewFolder() {
    if (!tree_->currentItem()) return;
    CNewFolderDlg dlg(this);
    dlg.SetPrompt(kNewFolderPrompt);
    dlg.SetRefusal(kNewFolderRefusal);
    if (dlg.exec() != QDialog::Accepted) return;
    // The result is not needed, as MakeNewFolder shows its own message on failure.
    MakeNewFolder(dlg.GetName());
}

// The first call wins, and it replaces the starting path with the current item's path, or with an
// empty one when nothing is current. Cancel stores as well, so a caller must look at the result of
// exec before using GetPath.
void CPathDlg::StoreSelectedPath() {
    if (closed_) return;
    closed_ = true;
    path_ = ItemPath(tree_->currentItem());
}

void CPathDlg::OnOK() {
    StoreSelectedPath();
    CStickyDlg::OnOK();
}

// The visibility test leaves out sizes set while the dialog is still hidden, such as those of its
// setup.
void CPathDlg::resizeEvent(QResizeEvent* event) {
    CStickyDlg::resizeEvent(event);
    // A chooser with a key keeps its size in the store instead.
    if (isVisible() && GetStickyKey().empty()) LastChooserSize() = size();
}

void CPathDlg::OnCancel() {
    StoreSelectedPath();
    CStickyDlg::OnCancel();
}

bool CPathFolderChooser::Run(QWidget* parent, const std::string& initial, std::string* chosen) {
    CPathDlg dlg(parent);
    dlg.SetStickyKey(root_, stickyKey_);
    dlg.SetTitle(title_);
    dlg.SetInstructions(instructions_);
    dlg.SetPath(initial);
    // An accepted dialog with an empty path counts as no choice. The caller's string is written
    // only on success, and a null chosen is allowed.
    if (dlg.exec() != QDialog::Accepted || dlg.GetPath().empty()) return false;
    if (chosen) *chosen = dlg.GetPath();
    return true;
}

}  // namespace halvarn
