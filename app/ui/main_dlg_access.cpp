// The main window's access level buttons and access lock.
#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>

#include "app/access_lock.h"
#include "app/app_names.h"
#include "app/ui/ingester_dlg.h"
#include "app/ui/ingester_tab_ctrl.h"
#include "app/ui/main_dlg.h"
#include "app/ui/password_dlg.h"
#include "app/ui/pellmore_app.h"
#include "app/ui/security_dlg.h"
#include "foundation/ui/logger_alarms_dlg.h"
#include "foundation/ui/message_box.h"
#include "platform/format.h"

namespace halvarn {

namespace {

// Quietly drops the text while no CPellmoreApp exists; Alarm below does the same.
void Log(const std::string& text) {
    if (CPellmoreApp* app = CPellmoreApp::Get()) app->Log(text);
}

void Alarm(const std::string& text, int level) {
    if (CPellmoreApp* app = CPellmoreApp::Get()) app->Alarm(text, level);
}

// A padlock, its shackle closed or open.
QPixmap LockPicture(bool locked) {
    QPixmap picture(20, 20);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(80, 80, 80), 2));
    QPainterPath shackle;
    // The closed shackle's right leg stands at x 14 and runs down to y 10, inside the body that
    // starts at y 9. The open one is wider, at x 17, and ends at y 7, so a gap shows above the
    // body.
    const qreal right = locked ? 14 : 17;
    shackle.moveTo(6, 10);
    shackle.lineTo(6, 6);
    // Angles count counterclockwise from three o'clock, so starting at 180 and sweeping -180 runs
    // from the left leg over the top to the right leg.
    shackle.arcTo(QRectF(6, 1, right - 6, 9), 180, -180);
    shackle.lineTo(right, locked ? 10 : 7);
    painter.drawPath(shackle);
    // The body is filled after the shackle so that it covers the ends of the legs.
    painter.setPen(Qt::NoPen);
    painter.setBrush(locked ? QColor(190, 40, 30) : QColor(40, 150, 60));
    painter.drawRoundedRect(QRectF(3, 9, 14, 10), 2, 2);
    return picture;
}

}  // namespace

// The three buttons passed in are kept because SetLocked disables them later. The ingesters button
// must already be in the row: its index is where the new widgets go, and indexOf gives -1 for a
// widget it does not hold.
void CPellmoreMainDlg::BuildAccessControls(QBoxLayout* row, QPushButton* diagnostics, QPushButton* ingesters,
                                           QPushButton* exit) {
    access_.diagnostics = diagnostics;
    access_.ingesters = ingesters;
    access_.exit = exit;
    access_.lock = new QPushButton("Lock...", this);
    access_.lock->setAutoDefault(false);
    access_.lockPicture = new QLabel(this);
    access_.lockPicture->setToolTip("Security status");
    int at = row->indexOf(ingesters);
    // Each insertion pushes the ingesters button one place on, so the row reads lock, picture,
    // label, three levels, ingesters.
    row->insertWidget(at++, access_.lock);
    row->insertWidget(at++, access_.lockPicture);
    access_.levelLabel = new QLabel("Access:", this);
    row->insertWidget(at++, access_.levelLabel);
    const char* names[3] = {"Normal", "Advanced", "Engineer"};
    for (int level = 0; level < 3; ++level) {
        // The buttons show the level the window holds, so they are not exclusive by themselves.
        auto* button = new QRadioButton(names[level], this);
        button->setAutoExclusive(false);
        row->insertWidget(at++, button);
        access_.levels[level] = button;
        // The clicked signal comes only from the user; setChecked in ShowAccessLevel does not emit
        // it, so showing a level cannot start another change.
        connect(button, &QRadioButton::clicked, this, [this, level] { OnAccessLevelButton(level); });
    }
    connect(access_.lock, &QPushButton::clicked, this, &CPellmoreMainDlg::OnLock);
    // Both calls use the widgets made above, so they come last.
    ShowAccessLevel(0);
    SetLocked(false);
}

void CPellmoreMainDlg::ShowAccessLevel(int level) {
    for (int i = 0; i < 3; ++i)
        if (access_.levels[i]->isChecked() != (i == level)) access_.levels[i]->setChecked(i == level);
}

// Only a raise asks for a password, and only for the target level: going from 0 to 2 asks for
// level 2 alone, going from 2 to 0 asks nothing. A level out of range is refused. Returns whether
// the level is now held; saving the settings is left to the caller.
bool CPellmoreMainDlg::ChangeAccessLevel(int level) {
    // The clicked button checks itself; until the level has changed only the held one shows.
    ShowAccessLevel(settings_.accessLevel);
    bool allowed = level >= kAccessNormal && level <= kAccessEngineer;
    if (allowed && level > settings_.accessLevel) {
        const std::string name = AccessLevelName(level);
        if (!HasLevelPassword(RegCurrentUser(), kRegistryRoot, level)) {
            // No password is built in: the first raise to a level chooses its password.
            CPasswordDlg choose(name, this);
            allowed = choose.exec() == QDialog::Accepted;
            // The level is granted only once its password is stored; otherwise it would be raised
            // with no password to ask for next time.
            if (allowed && !SetLevelPassword(RegCurrentUser(), kRegistryRoot, level, choose.GetChosenHash())) {
                Log(StrFormat("The %s access level password could not be saved", name.c_str()));
                ShowMessageBox(this, StrFormat("The password of the %s access level could not be saved.", name.c_str()),
                               MessageIcon::kError);
                allowed = false;
            }
        } else {
            // The check runs inside the dialog's OK, so a wrong entry keeps the dialog open and
            // Accepted means the password was right.
            CPasswordDlg ask(
                name, [level](const std::string& entry) {
                    return CheckLevelPassword(RegCurrentUser(), kRegistryRoot, level, entry);
                },
                this);
            allowed = ask.exec() == QDialog::Accepted;
        }
    }
    if (allowed) {
        settings_.accessLevel = level;
        for (auto& [id, page] : pages_) page->SetAccessLevel(level);
    }
    // Shows the new level after a change and the held one after a refusal.
    ShowAccessLevel(settings_.accessLevel);
    return allowed;
}

void CPellmoreMainDlg::OnAccessLevelButton(int level) {
    // Read first, because a successful change overwrites the setting.
    const int old = settings_.accessLevel;
    // A click on the level already held also succeeds, so it is logged and saved again.
    if (ChangeAccessLevel(level)) {
        Log(StrFormat("User switched to %s access level", AccessLevelName(level).c_str()));
        settings_.Save(RegCurrentUser(), kRegistryRoot, nullptr);
        return;
    }
    ShowAccessLevel(old);
    // The refused button took the focus when clicked; it goes back to the level in force.
    access_.levels[old]->setFocus();
}

// Gives one page the current level and lock, for a page that was not in pages_ when
// ChangeAccessLevel and SetLocked last went through them.
void CPellmoreMainDlg::ApplyLockToPage(CIngesterDlg* page) {
    page->SetAccessLevel(settings_.accessLevel);
    page->SetLocked(lock_.locked);
}

void CPellmoreMainDlg::SetLocked(bool locked) {
    lock_.locked = locked;
    for (auto& [id, page] : pages_) page->SetLocked(locked);
    // The lock button is left out on purpose of this list: it must stay usable to unlock.
    for (QWidget* w : {static_cast<QWidget*>(access_.diagnostics), static_cast<QWidget*>(access_.levels[0]),
                       static_cast<QWidget*>(access_.levels[1]), static_cast<QWidget*>(access_.levels[2]),
                       static_cast<QWidget*>(access_.exit), static_cast<QWidget*>(access_.ingesters)})
        w->setEnabled(!locked);
    if (alarms_) alarms_->SetLocked(locked);
    const QString text = locked ? "Unlock..." : "Lock...";
    if (access_.lock->text() != text) access_.lock->setText(text);
    access_.lockPicture->setToolTip(locked ? "Locked" : "Unlocked");
    // The flag makes the first call draw the picture whatever lockPictureLocked_ holds; later
    // calls redraw only on a change.
    if (!lockPictureSet_ || lockPictureLocked_ != locked) {
        access_.lockPicture->setPixmap(LockPicture(locked));
        lockPictureLocked_ = locked;
        lockPictureSet_ = true;
    }
}

void CPellmoreMainDlg::OnLock() {
    // The dialog works on a copy, so cancelling leaves lock_ as it was.
    CLockRecord record = lock_;
    CSecurityDlg dialog(this);
    dialog.SetStickyKey(RegCurrentUser(), StrFormat("%s%s\\%s", kRegistryRoot, "\\Sticky", "Security"));
    dialog.SetLockRecord(&record);
    dialog.SetProductName(kExecutableName);
    if (dialog.exec() != QDialog::Accepted) return;
    // Compared before lock_ is replaced. An accepted record with the same locked state is still
    // taken over and written, but neither logged nor raised as an alarm.
    const bool changed = record.locked != lock_.locked;
    lock_ = record;
    SetLocked(lock_.locked);
    if (changed) {
        Log(StrFormat("%s by user", lock_.locked ? "Locked" : "Unlocked"));
        Alarm(StrFormat("The software has been %s.", lock_.locked ? "locked" : "unlocked"), 0);
    }
    // A failed write does not undo the lock: the state in memory stays in force for this run.
    if (!WriteLockState(RegCurrentUser(), kRegistryRoot, lock_)) {
        Log("The lock state could not be saved");
        ShowMessageBox(this,
                       StrFormat("The lock state could not be saved, so it holds only until %s is closed.",
                                 kExecutableName),
                       MessageIcon::kError);
    }
}

}  // namespace halvarn
