/*
 * Moves the logger's settings between three places: the logger, the member variables bound to the
 * controls, and the controls themselves. ShowValues fills the members from the logger and then
 * loads the controls; ReadValues goes the opposite way and hands the result to the logger.
 * DoDataExchange is the step between members and controls, so a handler that changes a member
 * saves the controls first and reloads them afterwards. UpdateControlStates judges by the check
 * boxes on screen and therefore has to run after they are loaded.
 */
#include "foundation/ui/logger_dlg.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>
#include <charconv>

#include "foundation/archive_folders.h"
#include "foundation/ui/message_box.h"
#include "foundation/ui/path_dlg.h"
#include "foundation/ui/tooltip_manager.h"
#include "platform/format.h"

namespace halvarn {

namespace {

// The two %d stand for the low and then the high end of the spin box's range, so a reworded text
// must keep both, in this order. With the present limits this one reads "between 1 and 7 days".
const char kClearAfterMessage[] = "The time after which to clear alarms must be between %d and %d days.";
const char kDiskSpaceMessage[] = "The minimum available disk space must be between %dMB and %dMB.";
const char kLogDaysMessage[] = "The time after which log files should be deleted must be between %d and %d days.";
const char kNoDataMessage[] = "The maximum time without data must be between %d and %d minutes.";

QSpinBox* MakeSpin(QWidget* parent, int min, int max) {
    auto* spin = new QSpinBox(parent);
    spin->setRange(min, max);
    // Typed values are checked (and explained) when the edit is left, not silently corrected.
    spin->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    // Keeps the box from announcing half-typed numbers, such as the 3 and the 36 on the way to
    // 366.
    spin->setKeyboardTracking(false);
    return spin;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

// A port typed as a positive decimal number; anything else is the SMTP default, 25.
int ParsePort(const std::string& text) {
    // from_chars does not skip leading blanks, so they are stepped over here.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    int value = 0;
    // Parsing stops at the first character that is not a digit. " 587" gives 587, while "abc",
    // "0", "-5", an empty text and a number too large for int all give 25.
    const auto r = std::from_chars(text.data() + i, text.data() + text.size(), value);
    return (r.ec == std::errc() && value > 0) ? value : 25;
}

}  // namespace

// Only builds and wires the controls; their values arrive with ShowValues. The widgets belong to
// their Qt parents, so the pointers in c_ are never deleted here.
CLoggerDlg::CLoggerDlg(QWidget* parent)
    : CModalSettingsDlg(parent), archive_(std::make_unique<CDatedArchive>()),
      tips_(std::make_unique<CToolTipManager>()) {
    setWindowTitle("Diagnostics settings");
    auto* top = new QVBoxLayout(this);

    auto* logging = new QGroupBox(this);
    auto* lg = new QGridLayout(logging);
    c_.logActivity = new QCheckBox("Log activity", logging);
    c_.storeLabel = new QLabel("Store log files in:", logging);
    c_.folder = new QLineEdit(logging);
    // The path changes only through OnChooseFolder, which also keeps archive_ and the tooltip in
    // step with it.
    c_.folder->setReadOnly(true);
    c_.choose = new QPushButton("Choose...", logging);
    c_.deleteOld = new QCheckBox("Delete files over", logging);
    c_.logDays = MakeSpin(logging, kLogDaysMin, kLogDaysMax);
    c_.daysOld = new QLabel("days old", logging);
    c_.showLogs = new QPushButton("Show log files", logging);
    lg->addWidget(c_.logActivity, 0, 0, 1, 4);
    lg->addWidget(c_.storeLabel, 1, 0);
    lg->addWidget(c_.folder, 1, 1, 1, 2);
    lg->addWidget(c_.choose, 1, 3);
    auto* days = new QHBoxLayout;
    days->addWidget(c_.deleteOld);
    days->addWidget(c_.logDays);
    days->addWidget(c_.daysOld);
    days->addStretch();
    lg->addLayout(days, 2, 0, 1, 3);
    lg->addWidget(c_.showLogs, 2, 3);
    top->addWidget(logging);

    auto* mail = new QGroupBox(this);
    auto* mg = new QGridLayout(mail);
    c_.sendAlarms = new QCheckBox("Send alarm emails", mail);
    c_.levelsLabel = new QLabel("Levels:", mail);
    c_.information = new QCheckBox("Information", mail);
    c_.significant = new QCheckBox("Significant", mail);
    c_.critical = new QCheckBox("Critical", mail);
    c_.toLabel = new QLabel("To:", mail);
    c_.to = new QLineEdit(mail);
    c_.fromLabel = new QLabel("From:", mail);
    c_.from = new QLineEdit(mail);
    c_.hostLabel = new QLabel("SMTP host:", mail);
    c_.host = new QLineEdit(mail);
    c_.portLabel = new QLabel("Port:", mail);
    c_.port = new QLineEdit(mail);
    c_.port->setMaximumWidth(80);
    c_.authenticate = new QCheckBox("Authenticate", mail);
    c_.userLabel = new QLabel("User:", mail);
    c_.user = new QLineEdit(mail);
    c_.passwordLabel = new QLabel("Password:", mail);
    c_.password = new QLineEdit(mail);
    c_.password->setEchoMode(QLineEdit::Password);
    mg->addWidget(c_.sendAlarms, 0, 0, 1, 2);
    auto* levels = new QHBoxLayout;
    levels->addWidget(c_.levelsLabel);
    levels->addWidget(c_.information);
    levels->addWidget(c_.significant);
    levels->addWidget(c_.critical);
    levels->addStretch();
    mg->addLayout(levels, 0, 2, 1, 2);
    mg->addWidget(c_.toLabel, 1, 0);
    mg->addWidget(c_.to, 1, 1, 1, 3);
    mg->addWidget(c_.fromLabel, 2, 0);
    mg->addWidget(c_.from, 2, 1, 1, 3);
    mg->addWidget(c_.hostLabel, 3, 0);
    mg->addWidget(c_.host, 3, 1);
    mg->addWidget(c_.portLabel, 3, 2);
    mg->addWidget(c_.port, 3, 3);
    mg->addWidget(c_.authenticate, 4, 0, 1, 4);
    mg->addWidget(c_.userLabel, 5, 0);
    mg->addWidget(c_.user, 5, 1);
    mg->addWidget(c_.passwordLabel, 5, 2);
    mg->addWidget(c_.password, 5, 3);
    top->addWidget(mail);

    auto* lower = new QHBoxLayout;
    auto* alarms = new QGroupBox("Alarms", this);
    auto* ag = new QHBoxLayout(alarms);
    c_.clearAfter = MakeSpin(alarms, kClearAfterMin, kClearAfterMax);
    // These labels have no place in c_ because UpdateControlStates never greys the alarm and
    // monitoring groups.
    ag->addWidget(new QLabel("Clear after:", alarms));
    ag->addWidget(c_.clearAfter);
    ag->addWidget(new QLabel("days", alarms));
    ag->addStretch();
    lower->addWidget(alarms);
    auto* monitoring = new QGroupBox("Monitoring", this);
    auto* og = new QGridLayout(monitoring);
    c_.diskSpace = MakeSpin(monitoring, kDiskSpaceMin, kDiskSpaceMax);
    c_.noData = MakeSpin(monitoring, kNoDataMin, kNoDataMax);
    og->addWidget(new QLabel("Minimum available disk space:", monitoring), 0, 0);
    og->addWidget(c_.diskSpace, 0, 1);
    og->addWidget(new QLabel("MB", monitoring), 0, 2);
    og->addWidget(new QLabel("Maximum time without data:", monitoring), 1, 0);
    og->addWidget(c_.noData, 1, 1);
    og->addWidget(new QLabel("minutes", monitoring), 1, 2);
    lower->addWidget(monitoring, 1);
    top->addLayout(lower);

    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton("OK", this);
    auto* cancel = new QPushButton("Cancel", this);
    ok->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    top->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(c_.choose, &QPushButton::clicked, this, [this] { OnChooseFolder(); });
    connect(c_.showLogs, &QPushButton::clicked, this, [this] { OnShowLogFiles(); });
    // clicked fires for the operator's action but not for setChecked. With toggled, loading the
    // controls in DoDataExchange(false) would start a save halfway through and overwrite members
    // not yet shown with old control contents.
    for (QCheckBox* box : {c_.logActivity, c_.sendAlarms, c_.deleteOld, c_.authenticate})
        connect(box, &QCheckBox::clicked, this, [this] { ExchangeAndUpdate(); });
    // The check runs before the spin box corrects what was typed.
    for (QSpinBox* spin : {c_.logDays, c_.clearAfter, c_.diskSpace, c_.noData}) spin->installEventFilter(this);
}

// Defined here because the header only forward-declares CDatedArchive and CToolTipManager, and
// unique_ptr needs the complete types to delete them.
CLoggerDlg::~CLoggerDlg() = default;

// One list serves both directions: saving copies controls to members, otherwise members go to
// controls. A new setting needs its line here as well as its argument in ShowValues and
// ReadValues.
void CLoggerDlg::DoDataExchange(bool saving) {
    auto check = [saving](QCheckBox* box, bool* value) {
        if (saving) *value = box->isChecked();
        else box->setChecked(*value);
    };
    auto text = [saving](QLineEdit* edit, std::string* value) {
        // An unchanged text is not set again, since setText would move the cursor and drop the
        // undo history of a field being edited.
        if (saving) *value = edit->text().toStdString();
        else if (edit->text() != Q(*value)) {
            edit->setText(Q(*value));
            edit->setCursorPosition(0);  // a long path shows its start, not its end
        }
    };
    auto number = [saving](QSpinBox* spin, int* value) {
        // setValue clamps to the box's range, so a stored value outside it changes on the way
        // through: a limit of 400 log days is shown as 366, and the next save puts 366 into
        // logDays_.
        if (saving) *value = spin->value();
        else spin->setValue(*value);
    };
    check(c_.logActivity, &loggingEnabled_);
    text(c_.folder, &folder_);
    check(c_.deleteOld, &deleteOld_);
    number(c_.logDays, &logDays_);
    check(c_.sendAlarms, &alarmsEnabled_);
    check(c_.information, &informationEnabled_);
    check(c_.significant, &significantEnabled_);
    check(c_.critical, &criticalEnabled_);
    text(c_.to, &to_);
    text(c_.from, &from_);
    text(c_.host, &host_);
    text(c_.port, &port_);
    check(c_.authenticate, &authenticate_);
    text(c_.user, &user_);
    text(c_.password, &password_);
    number(c_.clearAfter, &clearAfter_);
    number(c_.diskSpace, &diskSpace_);
    number(c_.noData, &noData_);
}

void CLoggerDlg::ShowValues() {
    int port = 25;
    // The arguments are matched by position, and nullptr marks a setting this dialog does not
    // show. Keep the order aligned with the SetSettings call in ReadValues.
    logger_.GetSettings(&loggingEnabled_, nullptr, archive_.get(), &alarmsEnabled_, nullptr, &to_, &from_, &host_,
                        &clearAfter_, &diskSpace_, nullptr, &noData_, &port, &authenticate_, &user_, &password_,
                        &informationEnabled_, &significantEnabled_, &criticalEnabled_);
    // The members must be complete before DoDataExchange(false) copies them out. The port is held
    // as text because its control is a line edit.
    port_ = StrFormat("%d", port);
    folder_ = archive_->path;
    deleteOld_ = archive_->manage;
    logDays_ = archive_->limit;
    DoDataExchange(false);
    tips_->UpdateTipText(c_.folder, folder_);
    UpdateControlStates();
}

// Takes the controls into the members and then into logger_, the dialog's own logger object, which
// the owner copies back after OK. The answer is that of SetSettings.
bool CLoggerDlg::ReadValues() {
    DoDataExchange(true);
    // Only these parts of archive_ are replaced; whatever else it holds goes back to the logger as
    // it stands. It is enabled whether or not "Log activity" is ticked, as that choice travels
    // separately in loggingEnabled_.
    archive_->path = folder_;
    archive_->manage = deleteOld_;
    archive_->limit = logDays_;
    archive_->SetEnabled(true);
    const int port = ParsePort(port_);
    // Puts the port actually used back into the member, so a typed "abc" becomes "25" there.
    port_ = StrFormat("%d", port);
    // The Critical flag is shown, never changed here; the date formats and the space buffer are
    // left as they are.
    return logger_.SetSettings(&loggingEnabled_, nullptr, archive_.get(), &alarmsEnabled_, nullptr, &to_, &from_,
                               &host_, &clearAfter_, &diskSpace_, nullptr, &noData_, &port, &authenticate_, &user_,
                               &password_, &informationEnabled_, &significantEnabled_, nullptr);
}

void CLoggerDlg::InitControls() {
    // The dialog gets its own subkey below the key it was given, and this has to happen before the
    // base InitControls call at the end. Each call appends the suffix again, so InitControls must
    // run once per dialog. Without a key, no position is asked to be remembered.
    if (!GetStickyKey().empty()) {
        SetStickyKey(GetStickyRoot(), GetStickyKey() + "\\Diagnostics settings");
        SetRememberPosition(true);
    }
    SetResizable(true);
    SetFixedHeight(true);
    tips_->Create(this);
    tips_->AddTool(c_.folder, folder_);
    CStickyDlg::InitControls();
}

// Greys whatever depends on an unticked box. Dependencies chain: with "Send alarm emails" off, the
// user and password fields are disabled even if "Authenticate" is still ticked, and that tick is
// kept for when mail is turned on again.
void CLoggerDlg::UpdateControlStates() {
    CModalSettingsDlg::UpdateControlStates();
    const bool logging = c_.logActivity->isChecked();
    const bool deleting = logging && c_.deleteOld->isChecked();
    const bool mail = c_.sendAlarms->isChecked();
    const bool signIn = mail && c_.authenticate->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{c_.storeLabel, c_.folder, c_.choose, c_.showLogs, c_.deleteOld})
        w->setEnabled(logging);
    for (QWidget* w : std::initializer_list<QWidget*>{c_.logDays, c_.daysOld}) w->setEnabled(deleting);
    for (QWidget* w : std::initializer_list<QWidget*>{c_.levelsLabel, c_.information, c_.significant, c_.toLabel,
                                                      c_.to, c_.fromLabel, c_.from, c_.hostLabel, c_.host,
                                                      c_.portLabel, c_.port, c_.authenticate})
        w->setEnabled(mail);
    // Stays disabled even with mail on, matching ReadValues, which never passes this flag to the
    // logger.
    c_.critical->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{c_.userLabel, c_.user, c_.passwordLabel, c_.password})
        w->setEnabled(signIn);
}

void CLoggerDlg::ExchangeAndUpdate() {
    DoDataExchange(true);
    UpdateControlStates();
}

// These four checks differ only in the box, its message and the member that belongs to it;
// eventFilter calls them when the box loses focus.
bool CLoggerDlg::CheckLogDays() { return CheckSpinRange(c_.logDays, kLogDaysMessage, "%d", &logDays_); }
bool CLoggerDlg::CheckClearAfter() { return CheckSpinRange(c_.clearAfter, kClearAfterMessage, "%d", &clearAfter_); }
bool CLoggerDlg::CheckDiskSpace() { return CheckSpinRange(c_.diskSpace, kDiskSpaceMessage, "%d", &diskSpace_); }
bool CLoggerDlg::CheckNoData() { return CheckSpinRange(c_.noData, kNoDataMessage, "%d", &noData_); }

bool CLoggerDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        if (watched == c_.logDays) CheckLogDays();
        else if (watched == c_.clearAfter) CheckClearAfter();
        else if (watched == c_.diskSpace) CheckDiskSpace();
        else if (watched == c_.noData) CheckNoData();
    }
    // The event is passed on after the check, so the spin box can still do its own work on losing
    // focus.
    return CModalSettingsDlg::eventFilter(watched, event);
}

void CLoggerDlg::OnChooseFolder() {
    // Saves everything first, because the reload below rewrites all the bound controls from the
    // members; an address typed into "To:" just before would otherwise be lost.
    DoDataExchange(true);
    CPathFolderChooser systemChooser("Log files path", "Choose a folder in which to store log files.",
                                     GetStickyRoot(), GetStickyKey());
    // The chooser works on a copy, so a cancelled choice leaves folder_ and the controls as they
    // were.
    std::string folder = folder_;
    if (!ChooseFolder(chooser_ ? chooser_ : &systemChooser, &folder, true, false, false)) return;
    folder_ = folder;
    archive_->path = folder_;
    tips_->UpdateTipText(c_.folder, folder_);
    DoDataExchange(false);
    UpdateControlStates();
}

void CLoggerDlg::OnShowLogFiles() {
    DoDataExchange(true);
    // Opens the folder now displayed, even if it was just chosen and OK has not been pressed. A
    // replaced opener reports failure the same way, by answering false.
    const bool shown = opener_ ? opener_(folder_)
                               : QDesktopServices::openUrl(QUrl::fromLocalFile(Q(folder_)));
    if (!shown)
        ShowMessageBox(this, StrFormat("The log files folder \"%s\" could not be shown.", folder_.c_str()),
                       MessageIcon::kError);
}

}  // namespace halvarn
