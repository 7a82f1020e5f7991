// The main window's remembered placement and its "Help..." command.
#include <QDesktopServices>
#include <QHideEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QShowEvent>
#include <QUrl>

#include "app/app_names.h"
#include "app/ui/main_dlg.h"
#include "app/ui/pellmore_app.h"
#include "foundation/ui/message_box.h"
#include "foundation/ui/screen_fit.h"
#include "foundation/ui/sticky_placement.h"
#include "platform/format.h"
#include "platform/program_data.h"
#include "platform/registry.h"

namespace halvarn {

namespace {

std::function<bool(const QUrl&)>& DocumentOpener() {
    static std::function<bool(const QUrl&)> opener;
    return opener;
}

}  // namespace

// Position, size and maximised state under the program's "\Sticky" key; the Shift-held
// start has deleted them before this runs.
void CPellmoreMainDlg::RestorePlacement() {
    if (!placement_) {
        placement_ = std::make_unique<CStickyPlacement>(this);
        placement_->SetKey(RegCurrentUser(), std::string(kRegistryRoot) + "\\Sticky");
        placement_->SetRememberPosition(true);
        placement_->SetResizable(true);
        placement_->SetRememberShowCommand(true);
    }
    placement_->Restore();
    // The smallest size is what the controls need (the pages shrink and scroll), not the
    // designed size, which does not fit a laptop's screen.
    setMinimumSize(0, 0);
}

void CPellmoreMainDlg::SavePlacement() {
    if (placement_ && isVisible()) placement_->Save();
}

// The placement is kept on the screen before the window is shown, when its frame is not yet
// known; the window manager's title bar may then push the window's foot off a screen smaller
// than the one it was last used on. Once, after the framing: later moves are the operator's.
void CPellmoreMainDlg::KeepOnScreenOnceFramed() {
    if (keptOnScreen_ || !isVisible() || !IsFramed(this)) return;
    keptOnScreen_ = true;
    KeepWindowOnScreen(this);
}

void CPellmoreMainDlg::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    if (placement_) placement_->OnMove();
    KeepOnScreenOnceFramed();
}

void CPellmoreMainDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (placement_) placement_->OnSize(event->size());
    KeepOnScreenOnceFramed();
}

void CPellmoreMainDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Where the window system framed it as it was shown, no move follows.
    if (!event->spontaneous()) QMetaObject::invokeMethod(this, [this] { KeepOnScreenOnceFramed(); }, Qt::QueuedConnection);
}

void CPellmoreMainDlg::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    if (placement_ && !event->spontaneous()) placement_->OnShowWindow(false);
    if (!event->spontaneous()) keptOnScreen_ = false;
}

std::string CPellmoreMainDlg::HelpDocumentPath() { return GetProgramDataFile("Help/index.html"); }

void CPellmoreMainDlg::SetDocumentOpener(std::function<bool(const QUrl&)> opener) {
    DocumentOpener() = std::move(opener);
}

void CPellmoreMainDlg::OnHelp() {
    const std::string path = HelpDocumentPath();
    if (path.empty()) {
        ShowMessageBox(this, StrFormat("The %s help document was not found with the program's data files.",
                                       kApplicationName),
                       MessageIcon::kWarning);
        return;
    }
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
    const bool opened = DocumentOpener() ? DocumentOpener()(url) : QDesktopServices::openUrl(url);
    if (opened) return;
    ShowMessageBox(this,
                   StrFormat("No viewer for the help could be started.\n\nThe help document is \"%s\"; open it "
                             "in a web browser.",
                             path.c_str()),
                   MessageIcon::kInformation);
}

}  // namespace halvarn
