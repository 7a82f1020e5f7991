/*
 * Builds the decryption settings window and runs key imports from it. ShowValues fills the
 * controls from decryptor_, an accepted import changes decryptor_ directly, and ShowDatabase then
 * shows the new state, so ReadValues has nothing left to collect. The six MAC boxes share one
 * path: typing, pasting and leaving a box end in UpdateControlStates, which offers the import only
 * for a file name and a complete address. Tidying, joining and spreading the boxes all work on
 * pairs of upper-case digits.
 */
#include "session/ui/coms_xrit_decryption_settings_dlg.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "foundation/ui/message_box.h"
#include "foundation/ui/tooltip_manager.h"
#include "platform/format.h"

namespace halvarn {

namespace {

// Reads the bytes as UTF-8, the counterpart of the toStdString calls below.
QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

std::string CCOMSXRITDecryptionSettingsDlg::FormatTime(const CTimeEx& time, const char* unset) {
    // The year decides whether a time is set: 1970 or earlier gives the unset text, so a zero Unix
    // time shows as "Never" or "Unknown" instead of a date in 1970.
    if (time.GetYear() <= 1970) return unset;
    return time.FormatUTC("%A, %B %-d, %Y at %H:%M:%S (GMT)");
}

// Lays out the window and connects its signals; values arrive later through ShowValues. The
// controls have Qt parents that delete them, so the pointers in c_ own nothing.
CCOMSXRITDecryptionSettingsDlg::CCOMSXRITDecryptionSettingsDlg(QWidget* parent)
    : CModalSettingsDlg(parent), tips_(std::make_unique<CToolTipManager>()) {
    setWindowTitle("Decryption settings");
    auto* top = new QVBoxLayout(this);

    auto* database = new QGroupBox("Decryption key database", this);
    auto* dg = new QGridLayout(database);
    c_.keys = new QLabel(database);
    c_.validFrom = new QLabel(database);
    c_.imported = new QLabel(database);
    dg->addWidget(new QLabel("Keys:", database), 0, 0);
    dg->addWidget(c_.keys, 0, 1);
    dg->addWidget(new QLabel("Valid from:", database), 1, 0);
    dg->addWidget(c_.validFrom, 1, 1);
    dg->addWidget(new QLabel("Imported:", database), 2, 0);
    dg->addWidget(c_.imported, 2, 1);
    dg->setColumnStretch(1, 1);
    top->addWidget(database);

    auto* import = new QGroupBox("Import", this);
    auto* ig = new QGridLayout(import);
    auto* about = new QLabel(
        "Decryption keys can be imported from an encrypted Encryption Key Message file supplied by the Korean "
        "National Meteorological Satellite Center (NMSC) and decrypted using your registered MAC address.",
        import);
    about->setWordWrap(true);
    ig->addWidget(about, 0, 0, 1, 3);
    c_.link = new QLabel(import);
    c_.link->setText(QString("<a href=\"%1\">%1</a>").arg(kRegistrationSite));
    c_.link->setTextFormat(Qt::RichText);
    c_.link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // With external links opened by the label itself, linkActivated would not be emitted and
    // OnOpenRegistrationSite, with its replaceable opener, would never run.
    c_.link->setOpenExternalLinks(false);
    ig->addWidget(new QLabel("Register at:", import), 1, 0);
    ig->addWidget(c_.link, 1, 1, 1, 2);
    c_.file = new QLineEdit(import);
    c_.choose = new QPushButton("Choose...", import);
    ig->addWidget(new QLabel("File:", import), 2, 0);
    ig->addWidget(c_.file, 2, 1);
    ig->addWidget(c_.choose, 2, 2);
    auto* macRow = new QHBoxLayout;
    macRow->setSpacing(2);
    // Hexadecimal digits only (and the spaces that tidying removes).
    auto* hex = new QRegularExpressionValidator(QRegularExpression("[0-9A-Fa-f ]{0,3}"), this);
    // Three characters fit in a box, one more than needed, so a pair with a stray space such as "
    // 0a" can be entered; TidyMACField cuts it to "0A". One validator, owned by the window, serves
    // all six boxes.
    for (int i = 0; i < 6; ++i) {
        if (i) macRow->addWidget(new QLabel(":", import));
        c_.mac[i] = new QLineEdit(import);
        c_.mac[i]->setValidator(hex);
        c_.mac[i]->setMaxLength(3);
        c_.mac[i]->setFixedWidth(34);
        c_.mac[i]->setAlignment(Qt::AlignCenter);
        macRow->addWidget(c_.mac[i]);
    }
    macRow->addStretch();
    ig->addWidget(new QLabel("MAC address:", import), 3, 0);
    ig->addLayout(macRow, 3, 1, 1, 2);
    c_.import = new QPushButton("Import decryption keys", import);
    ig->addWidget(c_.import, 4, 1, 1, 2, Qt::AlignRight);
    ig->setColumnStretch(1, 1);
    top->addWidget(import);

    auto* buttons = new QHBoxLayout;
    c_.ok = new QPushButton("OK", this);
    c_.cancel = new QPushButton("Cancel", this);
    c_.ok->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(c_.ok);
    buttons->addWidget(c_.cancel);
    top->addLayout(buttons);

    // Wide enough for the longest date the database texts can show.
    setMinimumWidth(fontMetrics().horizontalAdvance("Valid from:  Wednesday, September 30, 2026 at 23:59:59 (GMT)") + 60);

    connect(c_.ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(c_.cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(c_.choose, &QPushButton::clicked, this, [this] { OnChooseFile(); });
    connect(c_.import, &QPushButton::clicked, this, [this] { OnImport(); });
    connect(c_.link, &QLabel::linkActivated, this, [this] { OnOpenRegistrationSite(); });
    // textChanged also fires when the program sets the text, so a path from ShowValues or
    // OnChooseFile updates the tip and the import button just as typing does.
    connect(c_.file, &QLineEdit::textChanged, this, [this](const QString& t) {
        tips_->UpdateTipText(c_.file, t.toStdString());
        UpdateControlStates();
    });
    for (int i = 0; i < 6; ++i) {
        // textEdited, unlike textChanged, stays silent on setText. Tidying or spreading an address
        // therefore cannot set off the jump to the next box.
        connect(c_.mac[i], &QLineEdit::textEdited, this, [this, i] { OnMACFieldEdited(i); });
        c_.mac[i]->installEventFilter(this);
    }
}

CCOMSXRITDecryptionSettingsDlg::~CCOMSXRITDecryptionSettingsDlg() = default;

void CCOMSXRITDecryptionSettingsDlg::InitControls() {
    // The window gets a placement key below its caller's: "App" becomes "App\Decryption settings".
    // The suffix is added at each call, so one call per window keeps the key stable. Without a key
    // no position is remembered.
    if (!GetStickyKey().empty()) {
        SetStickyKey(GetStickyRoot(), GetStickyKey() + "\\Decryption settings");
        SetRememberPosition(true);
    }
    tips_->Create(this);
    tips_->AddTool(c_.file, decryptor_.GetLastImportFile());
    CModalSettingsDlg::InitControls();
}

// Reads decryptor_ afresh at each call, so it can follow an import without reloading the file and
// MAC fields that the operator typed.
void CCOMSXRITDecryptionSettingsDlg::ShowDatabase() {
    const size_t keys = decryptor_.GetKeyCount();
    c_.keys->setText(keys == 0 ? QString("None") : Q(StrFormat("%d", static_cast<int>(keys))));
    c_.validFrom->setText(Q(FormatTime(decryptor_.GetValidFrom(), "Unknown")));
    c_.imported->setText(Q(FormatTime(decryptor_.GetImported(), "Never")));
}

void CCOMSXRITDecryptionSettingsDlg::ShowValues() {
    c_.file->setText(Q(decryptor_.GetLastImportFile()));
    const std::string mac = decryptor_.GetLastImportMACAddress();
    // The stored address is cut into pairs: "0A1B" puts "0A" and "1B" in the first two boxes and
    // empties the other four. The length test keeps substr from starting beyond the end, which
    // would throw.
    for (int i = 0; i < 6; ++i)
        c_.mac[i]->setText(static_cast<size_t>(2 * i) < mac.size() ? Q(mac.substr(2 * i, 2)) : QString());
    ShowDatabase();
    // Needed after the loop because setText on a MAC box triggers no handler; the update caused by
    // the file field ran before the boxes were filled.
    UpdateControlStates();
}

// There is nothing to validate or transfer: OnImport has already put new keys into decryptor_, and
// a file name or address that was typed but not imported is not stored by this method.
bool CCOMSXRITDecryptionSettingsDlg::ReadValues() { return true; }

void CCOMSXRITDecryptionSettingsDlg::UpdateControlStates() {
    CModalSettingsDlg::UpdateControlStates();
    c_.import->setEnabled(!c_.file->text().isEmpty() && !GetTypedMACAddress().empty());
}

void CCOMSXRITDecryptionSettingsDlg::TidyMACField(int index) {
    // Any index outside the six boxes is ignored.
    if (index < 0 || index > 5) return;
    const QString tidy = c_.mac[index]->text().trimmed().left(2).toUpper();
    // Setting an unchanged text would still move the cursor to the end and clear the undo history,
    // so it is avoided.
    if (c_.mac[index]->text() != tidy) c_.mac[index]->setText(tidy);
    UpdateControlStates();
}

// All or nothing: boxes 0A, 1B, 2C, 3D, 4E, 5F give "0A1B2C3D4E5F", while a single "7" in one box
// gives an empty string, so it has to be typed as "07". Only the length of a pair is tested here;
// OnImport tests the digits.
std::string CCOMSXRITDecryptionSettingsDlg::GetTypedMACAddress() const {
    std::string mac;
    for (QLineEdit* field : c_.mac) {
        const QString part = field->text().trimmed().left(2).toUpper();
        if (part.size() != 2) return std::string();
        mac += part.toStdString();
    }
    return mac;
}

void CCOMSXRITDecryptionSettingsDlg::OnMACFieldEdited(int index) {
    // Two digits typed at the end of a box: the next box takes the typing.
    QLineEdit* field = c_.mac[index];
    // The cursor test keeps the focus in place while a digit is corrected in the middle of a box.
    // The last box has no successor and keeps the focus.
    if (index < 5 && field->text().trimmed().size() == 2 && field->cursorPosition() == field->text().size()) {
        // Moving the focus sends FocusOut to the box being left, and eventFilter then tidies it,
        // so "0a" turns into "0A". Selecting the next box lets typing replace its old pair.
        c_.mac[index + 1]->setFocus();
        c_.mac[index + 1]->selectAll();
    }
    UpdateControlStates();
}

bool CCOMSXRITDecryptionSettingsDlg::SpreadMACAddress(const QString& text) {
    // "0A:1B:2C:3D:4E:5F", "0a-1b-2c-3d-4e-5f", "0A1B2C3D4E5F": the twelve digits, each
    // pair in its box.
    QString digits;
    for (const QChar ch : text) {
        if (ch == ':' || ch == '-' || ch == '.' || ch.isSpace()) continue;
        if (!isxdigit(ch.toLatin1())) return false;
        digits += ch.toUpper();
    }
    // All checks come before the first setText, so a refused text leaves the boxes as they were.
    // Pair i starts at digit 2 * i: for "0A1B2C3D4E5F", box 2 gets digits 4 and 5, "2C".
    if (digits.size() != 12) return false;
    for (int i = 0; i < 6; ++i) c_.mac[i]->setText(digits.mid(2 * i, 2));
    c_.mac[5]->setFocus();
    c_.mac[5]->end(false);
    UpdateControlStates();
    return true;
}

bool CCOMSXRITDecryptionSettingsDlg::eventFilter(QObject* watched, QEvent* event) {
    // The position of the watched object among the six boxes; std::find answers the end for any
    // other object, which gives 6 and skips the handling below.
    const int index = static_cast<int>(std::find(std::begin(c_.mac), std::end(c_.mac), watched) - std::begin(c_.mac));
    if (index < 6) {
        // Tidying does not consume the event, since the box itself still has to handle losing the
        // focus.
        if (event->type() == QEvent::FocusOut) TidyMACField(index);
        // A whole address pasted into any box fills all six (one box alone holds three characters).
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste) &&
            SpreadMACAddress(QGuiApplication::clipboard()->text()))
            return true;
    }
    return CModalSettingsDlg::eventFilter(watched, event);
}

void CCOMSXRITDecryptionSettingsDlg::OnChooseFile() {
    const std::string title = "Choose an encrypted Encryption Key Message file";
    const std::string initial = c_.file->text().toStdString();
    std::string chosen;
    bool ok = false;
    if (fileChooser_) {
        ok = fileChooser_(this, title, initial, &chosen);
    } else {
        const QString path = QFileDialog::getOpenFileName(this, Q(title), Q(initial), "All files (*)");
        ok = !path.isEmpty();
        chosen = path.toStdString();
    }
    // A cancelled choice leaves the field and its tip untouched.
    if (!ok) return;
    c_.file->setText(Q(chosen));
    tips_->UpdateTipText(c_.file, chosen);
}

// What the operator can do about a refused key message file.
std::string CCOMSXRITDecryptionSettingsDlg::LikelyImportFault(const std::string& error) {
    // Whole texts are compared, so a reason worded differently by the decryptor gets no hint.
    // "Invalid MAC address" is also the reason OnImport itself sets.
    if (error == "CRC check failed")
        return "The file is damaged or is no Encryption Key Message file: choose the file as it was received.";
    if (error == "Decryption error")
        return "The keys could not be decrypted with this MAC address: type the address the file was issued for.";
    if (error == "File is empty" || error == "File too short or not accessible")
        return "The file could not be read whole: check that it exists, can be read and was received completely.";
    if (error == "Invalid MAC address") return "Type the MAC address as six pairs of hexadecimal digits.";
    return "";
}

void CCOMSXRITDecryptionSettingsDlg::OnImport() {
    // Tidies every box first, so the result does not depend on the last edited one having lost the
    // focus.
    for (int i = 0; i < 6; ++i) TidyMACField(i);
    const std::string mac = GetTypedMACAddress();
    const std::string file = c_.file->text().toStdString();
    if (mac.empty() || file.empty()) return;
    char* end = nullptr;
    // Twelve digits make 48 bits, so the value cannot overflow: "0A1B2C3D4E5F" becomes
    // 0x0A1B2C3D4E5F.
    const uint64_t address = std::strtoull(mac.c_str(), &end, 16);
    // Only hexadecimal digits get this far; anything else is refused like a failed import.
    const bool parsed = end && *end == '\0';
    if (parsed && decryptor_.ImportKeyMessage(file, address)) {
        ShowMessageBox(this, "The decryption keys were imported successfully.", MessageIcon::kInformation);
    } else {
        // The decryptor is asked for its error only if the import was tried; otherwise its text
        // would not belong to this attempt.
        const std::string why = parsed ? decryptor_.GetError() : std::string("Invalid MAC address");
        ShowMessageBox(this,
                       StrFormat("An error occurred while importing the decryption keys (%s).\n\nFile: %s\n%s",
                                 why.c_str(), file.c_str(), LikelyImportFault(why).c_str()),
                       MessageIcon::kWarning);
    }
    // Runs after a failure too, so the window shows whatever the decryptor holds now.
    ShowDatabase();
    UpdateControlStates();
}

void CCOMSXRITDecryptionSettingsDlg::OnOpenRegistrationSite() {
    const bool opened = linkOpener_ ? linkOpener_(kRegistrationSite)
                                    : QDesktopServices::openUrl(QUrl(QString(kRegistrationSite)));
    if (!opened) ShowMessageBox(this, "The web browser could not be opened.", MessageIcon::kWarning);
}

}  // namespace halvarn
