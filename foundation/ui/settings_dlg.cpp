/*
 * Provides the common ground of settings dialogs: setting up controls on first use, passing values
 * between controls and members, and checking what was typed or chosen. Setup runs once, from
 * Create or from the first showing, and state changes made earlier are only stored until then. The
 * range checks share one routine that reads a number, clamps it, writes it back and reports
 * whether it had to change. Folder choice runs a chooser, then tests the answer against protected
 * places and existing contents before the caller's path is touched.
 */
#include "foundation/ui/settings_dlg.h"


#include <QKeyEvent>
#include <QLineEdit>
#include <QSpinBox>

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "foundation/ui/message_box.h"
#include "foundation/ui/path_dlg.h"
#include "foundation/data_root.h"
#include "foundation/path_utils.h"
#include "platform/format.h"
#include "platform/special_folders.h"

namespace halvarn {

namespace fs = std::filesystem;

CSettingsDlg::CSettingsDlg(QWidget* parent) : QDialog(parent) { SetDefaultFolder(std::string()); }

CSettingsDlg::~CSettingsDlg() = default;

bool CSettingsDlg::Create() {
    if (!windowMade_) OnInitDialog();
    return true;
}

// An empty folder does not clear an earlier choice; it only brings in the temporary folder when
// none is set yet, as in the constructor.
void CSettingsDlg::SetDefaultFolder(const std::string& folder) {
    if (!folder.empty()) {
        defaultFolder_ = folder;
    } else if (defaultFolder_.empty()) {
        GetTempFolder(defaultFolder_);
    }
}

// Before setup the value is only stored; OnInitDialog calls UpdateControlStates, which is when it
// can take effect.
void CSettingsDlg::SetLocked(bool locked) {
    locked_ = locked;
    if (windowMade_) UpdateControlStates();
}

void CSettingsDlg::SetAccessLevel(int level) {
    accessLevel_ = level;
    if (windowMade_) UpdateControlStates();
}

void CSettingsDlg::ShowValues() {
    DoDataExchange(false);
    if (windowMade_) UpdateControlStates();
}

bool CSettingsDlg::ReadValues() {
    DoDataExchange(true);
    return true;
}

void CSettingsDlg::InitControls() {}

void CSettingsDlg::UpdateControlStates() {}

void CSettingsDlg::DoDataExchange(bool) {}

bool CSettingsDlg::NotifyChanged() {
    if (!isVisible() || !notifyWindow_) return false;
    // Posted, as the owner may be busy in the middle of its own update.
    QPointer<CSettingsDlg> self(this);
    // The call is tied to the notify window and is dropped if that window goes first. The guarded
    // pointer covers the other case, this dialog being deleted before the call runs.
    QMetaObject::invokeMethod(
        notifyWindow_.data(), [self] { if (self) emit self->settingsChanged(self.data()); },
        Qt::QueuedConnection);
    return true;
}

bool CSettingsDlg::OnInitDialog() {
    // Set before InitControls, so that ShowValues or SetLocked called from there also update the
    // control states, and a nested Create does not start the setup again.
    windowMade_ = true;
    InitControls();
    UpdateControlStates();
    return true;
}

void CSettingsDlg::setVisible(bool visible) {
    // A dialog set up earlier by Create is not set up again, and hiding one that was never shown
    // sets up nothing.
    if (visible && !windowMade_) OnInitDialog();
    QDialog::setVisible(visible);
}

void CSettingsDlg::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // As a page inside another window, the dialog must not act on these keys: QDialog would close
    // the page on Escape and press a default button on Enter. The event is accepted, so it does
    // not travel on to the parent either.
    if (!isWindow() && (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// ---- Folders ------------------------------------------------------------------------------

namespace {

// Brings a path to one spelling so that the comparisons below can work on plain text:
// "/home/user/../user/docs/" becomes "/home/user/docs". The length test keeps "/" from becoming
// empty.
std::string NormalFolder(const std::string& folder) {
    std::string s = fs::path(folder).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

bool BeginsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// One entry is enough, so the folder is not read through. A missing or unreadable folder gives
// false without an exception, and searched tells this apart from an empty one.
bool HoldsEntries(const std::string& folder, bool* searched) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    *searched = !ec;
    return !ec && it != fs::directory_iterator();
}

}  // namespace

namespace {

// The folder as the system reaches it: links resolved, a missing tail kept as written.
std::string RealFolder(const std::string& folder) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(fs::path(folder), ec);
    return NormalFolder(ec ? folder : real.string());
}

// The slash added to top keeps "/library" from counting as below "/lib".
bool IsAtOrBelow(const std::string& folder, const std::string& top) {
    return folder == top || BeginsWith(folder, top + "/");
}

// Expects normalised paths. The first rule that matches supplies the message, and an empty string
// means no objection. The home folder itself is refused but its sub-folders are not. With data
// root "/srv/app/data", choosing "/srv/app" is refused, while the data root itself passes.
std::string Refusal(const std::string& folder, const std::string& home, const std::string& dataRoot) {
    // System folders and everything below them.
    for (const char* system : {"/etc", "/var"}) {
        if (BeginsWith(folder, system))
            return "You cannot select the system folder nor any of its sub-folders for this path.";
    }
    for (const char* system : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/boot", "/dev", "/proc",
                               "/sys", "/run"}) {
        if (IsAtOrBelow(folder, system))
            return "You cannot select the system folder nor any of its sub-folders for this path.";
    }
    if (BeginsWith(folder, "/usr") || IsAtOrBelow(folder, "/opt"))
        return "You cannot select the programs folder nor any of its sub-folders for this path.";
    if (folder == "/") return "You cannot select the root folder for this path.";
    if (folder == "/home") return "You cannot select the user profiles folder for this path.";
    if (!home.empty() && home != "/" && folder == home) return "You cannot select your home folder for this path.";
    // The other top folders hold other users' and programs' files; their sub-folders are free.
    for (const char* top : {"/srv", "/mnt", "/media", "/tmp", "/root", "/snap", "/lost+found"}) {
        if (folder == top) return "You cannot select a top folder of the system for this path.";
    }
    // A folder above this program's data holds its logs, settings and received files as well.
    if (!dataRoot.empty() && BeginsWith(dataRoot, folder + "/"))
        return "You cannot select a folder that holds the program's data folder for this path.";
    return std::string();
}

}  // namespace

std::string ProtectedFolderMessage(const std::string& chosen) {
    if (chosen.empty()) return std::string();
    const std::string home = GetHomeFolder(), dataRoot = GetDataRootFolder();
    // As written, then as the system reaches it: a link into a protected folder is that folder.
    std::string refusal = Refusal(NormalFolder(chosen), NormalFolder(home), NormalFolder(dataRoot));
    // A link "/home/user/conf" to "/etc" passes the first test and is caught here. Home and data
    // root are resolved too, as a resolved path would not match them if they were reached through
    // links.
    if (refusal.empty()) refusal = Refusal(RealFolder(chosen), RealFolder(home), RealFolder(dataRoot));
    return refusal;
}

// Returns true only when a folder was accepted, and leaves *path as it was on a cancel, a refusal
// or an answer other than Yes.
bool CSettingsDlg::ChooseFolder(CFolderChooser* chooser, std::string* path, bool protect, bool mayDelete,
                                bool mayOverwrite) {
    if (!path) return false;
    CPathFolderChooser systemChooser;
    if (!chooser) chooser = &systemChooser;
    std::string folder;
    if (!chooser->Run(this, *path, &folder)) return false;
    // Choosing the folder already in use needs no check, so a setting that would now be refused
    // can still be confirmed unchanged.
    if (folder == *path || (!protect && !mayDelete)) {
        *path = folder;
        return true;
    }
    if (protect) {
        const std::string refusal = ProtectedFolderMessage(folder);
        if (!refusal.empty()) {
            ShowMessageBox(this, refusal, MessageIcon::kWarning);
            return false;
        }
    }
    bool searched = false;
    if (HoldsEntries(folder, &searched)) {
        // With both flags set the sentence ends "may be deleted or overwritten". The folder goes
        // in as an argument, so a percent sign in its name is not read as a format.
        const std::string question = StrFormat(
            "Files currently exist in \"%s\". These files and the contents of any sub-folders may be%s%s%s."
            "\n\nAre you sure you want to use this folder?",
            folder.c_str(), mayDelete ? " deleted" : "", mayDelete && mayOverwrite ? " or" : "",
            mayOverwrite ? " overwritten" : "");
        if (ShowMessageBox(this, question, MessageIcon::kQuestion, MessageButtons::kYesNo) != kIdYes)
            return false;
    }
    *path = folder;
    return true;
}

// ---- Numbers and addresses ----------------------------------------------------------------

namespace {

// The leading number of a text as the C library reads it (blanks, a sign, digits); 0 when there
// is none. Read in the C locale whatever the process locale is.
double LeadingNumber(const std::string& text, bool isDouble) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // from_chars accepts neither leading blanks nor a plus sign, so both are stepped over here.
    if (i < text.size() && text[i] == '+') ++i;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    if (isDouble) {
        double v = 0;
        auto r = std::from_chars(first, last, v, std::chars_format::general);
        // On this error from_chars leaves v unchanged, so the sign is taken from the text:
        // "-1e999" becomes minus infinity, which the caller then clamps to its minimum.
        if (r.ec == std::errc::result_out_of_range) return (first < last && *first == '-') ? -HUGE_VAL : HUGE_VAL;
        // A NaN would slip through both range tests, as its comparisons are false, so it is turned
        // into 0.
        return r.ec == std::errc() && !std::isnan(v) ? v : 0;
    }
    // Read in a wider type so that "3000000000" still parses and can be cut to INT_MAX.
    long long v = 0;
    auto r = std::from_chars(first, last, v);
    if (r.ec == std::errc::result_out_of_range) return (first < last && *first == '-') ? INT_MIN : INT_MAX;
    if (r.ec != std::errc()) return 0;
    if (v < INT_MIN) v = INT_MIN;
    if (v > INT_MAX) v = INT_MAX;
    return static_cast<double>(v);
}

void PutBack(QLineEdit* edit, const std::string& text) {
    // Text that is already right is left alone, since setText would move the cursor.
    if (edit && edit->text().toStdString() != text) edit->setText(QString::fromStdString(text));
}

void FocusAndSelect(QLineEdit* edit) {
    if (!edit) return;
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
}

}  // namespace

bool CSettingsDlg::CheckValueRange(std::string* text, bool isDouble, double min, double max,
                                   const char* messageFormat, const char* valueFormat, double* value,
                                   QLineEdit* edit) {
    // Nothing is checked or written for a hidden dialog, and the result is false.
    if (!isVisible() || !text) return false;
    double v = LeadingNumber(*text, isDouble);
    bool changed = false;
    if (v < min) {
        v = min;
        changed = true;
    }
    // Equal limits mean there is no upper limit: with 0 and 0, a value of 500 passes.
    if (max != min && v > max) {
        v = max;
        changed = true;
    }
    if (changed && messageFormat && *messageFormat) {
        // The message format receives both limits, as doubles or as ints by isDouble, so its two
        // conversions must fit that type; the same holds for valueFormat and its one value.
        const std::string message =
            isDouble ? StrFormat(messageFormat, min, max)
                     : StrFormat(messageFormat, static_cast<int>(min), static_cast<int>(max));
        ShowMessageBox(this, message, MessageIcon::kWarning);
    }
    const char* fmt = valueFormat && *valueFormat ? valueFormat : (isDouble ? "%g" : "%d");
    *text = isDouble ? StrFormat(fmt, v) : StrFormat(fmt, static_cast<int>(v));
    PutBack(edit, *text);
    if (value) *value = v;
    if (changed) FocusAndSelect(edit);
    // False means the value was corrected, not that it is unusable: "250" against 1 to 100 shows
    // the message, leaves "100" in the text and in value, and returns false.
    return !changed;
}

bool CSettingsDlg::CheckNumberRange(std::string* text, int min, int max, const char* messageFormat,
                                    const char* valueFormat, int* value, QLineEdit* edit) {
    double v = 0;
    const bool ok = CheckValueRange(text, false, min, max, messageFormat, valueFormat, &v, edit);
    // Written only when the check really ran; otherwise v is still its initial 0 and would
    // overwrite the caller's value.
    if (value && text && isVisible()) *value = static_cast<int>(v);
    return ok;
}

bool CSettingsDlg::CheckDoubleRange(std::string* text, double min, double max, const char* messageFormat,
                                    const char* valueFormat, double* value, QLineEdit* edit) {
    return CheckValueRange(text, true, min, max, messageFormat, valueFormat, value, edit);
}

bool CSettingsDlg::CheckSpinRange(QSpinBox* spin, const char* messageFormat, const char* valueFormat, int* value) {
    if (!spin) return false;
    std::string text = spin->text().toStdString();
    // A spin box holds its number after any prefix; the edit part is what was typed.
    if (QLineEdit* edit = spin->findChild<QLineEdit*>()) text = edit->text().toStdString();
    int v = 0;
    const bool ok = CheckNumberRange(&text, spin->minimum(), spin->maximum(), messageFormat, valueFormat, &v,
                                     spin->findChild<QLineEdit*>());
    // In a hidden dialog v is still 0, and setting it would change the spin box.
    if (isVisible()) {
        spin->setValue(v);
        if (value) *value = v;
    }
    return ok;
}

bool CSettingsDlg::CheckIPAddress(std::string* text, bool multicast, const std::string& message, QLineEdit* edit) {
    if (!text) return false;
    int a = -1, b = -1, c = -1, d = -1;
    bool valid = std::sscanf(text->c_str(), "%d.%d.%d.%d", &a, &b, &c, &d) == 4;
    const auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
    if (valid) {
        valid = multicast ? in(a, 224, 239) && in(b, 0, 255) && in(c, 0, 255) && in(d, 0, 255)
                          : in(a, 1, 254) && in(b, 0, 255) && in(c, 0, 255) && in(d, 1, 254);
    }
    if (valid) {
        *text = StrFormat("%d.%d.%d.%d", a, b, c, d);
        PutBack(edit, *text);
        return true;
    }
    if (!message.empty()) ShowMessageBox(this, message, MessageIcon::kWarning);
    FocusAndSelect(edit);
    return false;
}

bool CSettingsDlg::CheckPortNumber(std::string* text, const std::string& message, int* value, QLineEdit* edit) {
    // The limits shut out 0 and 65535. "70000" is corrected to "65534", with the message, and the
    // result is false.
    return CheckNumberRange(text, 1, 65534, message.c_str(), "%d", value, edit);
}

void CSettingsDlg::MoveChildBy(QWidget* child, int dx, int dy) {
    if (child) child->move(child->pos() + QPoint(dx, dy));
}

}  // namespace halvarn
