/*
 * Lets the user pick a colour from a pop-up grid of 20 cells or from a full colour dialog, and
 * shows the choice on a button. A click runs the pop-up, which hands back an index into one
 * palette shared by the whole process; the button copies the colour at that index and emits its
 * signal. Beside each colour the palette keeps a rank, 1 for the latest used and 20 for the
 * oldest, which decides the entry a new colour replaces. The palette can be stored in the registry
 * or in an archive.
 */
#include "foundation/ui/colour_picker.h"

#include <QAbstractButton>
#include <QColor>
#include <QColorDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <qdrawutil.h>

#include <vector>

#include "foundation/registry_helpers.h"
#include "platform/archive_stream.h"
#include "platform/registry.h"

namespace halvarn {

// Red is the low byte, then green, then blue, so 0x0000FF gives pure red. The top byte is ignored.
QColor ToQColor(ColourRef c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

ColourRef FromQColor(const QColor& c) { return MakeColourRef(c.red(), c.green(), c.blue()); }

// ---- The shared palette -------------------------------------------------------------------

void ColourPalette::SetDefaults() {
    static const ColourRef kColours[kCount] = {
        MakeColourRef(0, 0, 0),       MakeColourRef(128, 0, 0),     MakeColourRef(0, 128, 0),
        MakeColourRef(128, 128, 0),   MakeColourRef(0, 0, 128),     MakeColourRef(128, 0, 128),
        MakeColourRef(0, 128, 128),   MakeColourRef(192, 192, 192), MakeColourRef(192, 220, 192),
        MakeColourRef(166, 202, 240), MakeColourRef(255, 251, 240), MakeColourRef(160, 160, 164),
        MakeColourRef(128, 128, 128), MakeColourRef(255, 0, 0),     MakeColourRef(0, 255, 0),
        MakeColourRef(255, 255, 0),   MakeColourRef(0, 0, 255),     MakeColourRef(255, 0, 255),
        MakeColourRef(0, 255, 255),   MakeColourRef(255, 255, 255)};
    // The ranks rise from both ends towards the middle, so new colours first replace the middle
    // entries: index 10 (rank 20), then 9, then 11, while black and white at the ends last
    // longest.
    static const uint8_t kRanks[kCount] = {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2};
    std::copy(std::begin(kColours), std::end(kColours), colours.begin());
    std::copy(std::begin(kRanks), std::end(kRanks), ranks.begin());
}

// Keeps the ranks a permutation of 1 to 20. If the chosen entry has rank 5, ranks 1-4 become 2-5,
// the chosen one becomes 1 and ranks 6-20 stay. The colours do not move, so the cells keep their
// places in the grid.
void ColourPalette::MakeMostRecent(int index) {
    if (index < 0 || index >= kCount) return;
    const uint8_t rank = ranks[index];
    for (uint8_t& r : ranks) {
        if (r < rank) ++r;
    }
    ranks[index] = 1;
}

// A colour already in the table is reused, so it never takes a second cell; otherwise it
// overwrites the entry of rank 20. Either way the entry becomes rank 1. The result is -1 when the
// colour is new and no entry has rank 20.
int ColourPalette::TakeOtherColour(ColourRef colour) {
    int index = -1;
    for (int i = 0; i < kCount && index < 0; ++i) {
        if (colours[i] == colour) index = i;
    }
    for (int i = 0; i < kCount && index < 0; ++i) {
        if (ranks[i] == kCount) {
            colours[i] = colour;
            index = i;
        }
    }
    if (index >= 0) MakeMostRecent(index);
    return index;
}

ColourPalette& SharedColourPalette() {
    // Built with the defaults on first use, so a pop-up has colours even if nothing was loaded.
    static ColourPalette palette = [] {
        ColourPalette p;
        p.SetDefaults();
        return p;
    }();
    return palette;
}

// ---- Profile storage ----------------------------------------------------------------------

namespace {

std::string& ProfileKey() {
    static std::string key = "Software\\Morvane\\Halvarn";
    return key;
}

CColourPickerDlg::ColourDialogHandler& ColourDialog() {
    static CColourPickerDlg::ColourDialogHandler handler;
    return handler;
}

// A profile entry of any size (the tables take what fits).
bool ReadBinary(HKEY key, const char* name, std::vector<uint8_t>* data) {
    uint32_t type = 0, size = 0;
    // The first query fetches only type and size, so the buffer can be sized before the second one
    // fills it.
    if (RegQueryValue(key, name, &type, nullptr, &size) != kRegSuccess || type != REG_BINARY) return false;
    data->resize(size);
    return RegQueryValue(key, name, nullptr, data->data(), &size) == kRegSuccess;
}

std::array<uint8_t, 80> ColourBytes(const ColourPalette& p) {
    std::array<uint8_t, 80> bytes{};
    for (int i = 0; i < ColourPalette::kCount; ++i) {
        // Lowest byte first whatever the machine's byte order: 0x00F0CAA6 is stored as A6 CA F0
        // 00.
        for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<uint8_t>(p.colours[i] >> (8 * b));
    }
    return bytes;
}

void SetColourBytes(ColourPalette& p, const uint8_t* bytes, size_t size) {
    // Only whole entries are taken: 10 bytes set colours 0 and 1 and leave the other 18 as they
    // were.
    for (size_t i = 0; i < ColourPalette::kCount && (i + 1) * 4 <= size; ++i) {
        // The fourth byte is widened to unsigned before the shift, because shifting it as an int
        // could reach the sign bit.
        p.colours[i] = bytes[i * 4] | (bytes[i * 4 + 1] << 8) | (bytes[i * 4 + 2] << 16) |
                       (static_cast<uint32_t>(bytes[i * 4 + 3]) << 24);
    }
}

}  // namespace

void CColourPickerDlg::SetProfileKey(const std::string& key) { ProfileKey() = key; }

std::string CColourPickerDlg::GetProfileKey() { return ProfileKey(); }

bool CColourPickerDlg::LoadCustomColours() {
    ColourPalette& palette = SharedColourPalette();
    HKEY h = nullptr;
    std::vector<uint8_t> table, ranks;
    bool haveTable = false, haveRanks = false;
    // Both entries are read into local buffers before the palette is touched, as colours and ranks
    // belong together. If either is absent, the defaults replace both.
    if (OpenRegistryKey(RegCurrentUser(), ProfileKey() + "\\ColorData", &h, nullptr, false) == kRegSuccess) {
        haveTable = ReadBinary(h, "ColorTable", &table);
        haveRanks = haveTable && ReadBinary(h, "MRU", &ranks);
        CloseRegistryKey(h);
    }
    if (!haveTable || !haveRanks) {
        palette.SetDefaults();
        return false;
    }
    // Longer entries are cut to 80 and 20 bytes; shorter ones leave the rest of the palette at its
    // present values.
    SetColourBytes(palette, table.data(), std::min<size_t>(table.size(), 80));
    std::copy_n(ranks.begin(), std::min<size_t>(ranks.size(), ColourPalette::kCount), palette.ranks.begin());
    return true;
}

bool CColourPickerDlg::SaveCustomColours() {
    const ColourPalette& palette = SharedColourPalette();
    HKEY h = nullptr;
    if (OpenRegistryKey(RegCurrentUser(), ProfileKey() + "\\ColorData", &h, nullptr, true) != kRegSuccess)
        return false;
    const auto table = ColourBytes(palette);
    bool ok = WriteRegistryBinary(h, "ColorTable", table.data(), table.size()) == kRegSuccess;
    // The ranks are written only after the colours succeeded. The key is closed on either outcome.
    if (ok) ok = WriteRegistryBinary(h, "MRU", palette.ranks.data(), palette.ranks.size()) == kRegSuccess;
    CloseRegistryKey(h);
    return ok;
}

// Returns the previous handler so that a caller can put it back. An empty handler brings back
// QColorDialog.
CColourPickerDlg::ColourDialogHandler CColourPickerDlg::SetColourDialogHandler(ColourDialogHandler handler) {
    ColourDialogHandler old = std::move(ColourDialog());
    ColourDialog() = std::move(handler);
    return old;
}

// Streams the shared palette, not this picker's own colour: 80 colour bytes, then 20 rank bytes,
// with no version or count, so both directions must keep this order and these sizes.
void CColourPicker::Serialize(CArchiveStream& archive) {
    ColourPalette& palette = SharedColourPalette();
    if (archive.IsStoring()) {
        const auto table = ColourBytes(palette);
        archive.Write(table.data(), table.size());
        archive.Write(palette.ranks.data(), palette.ranks.size());
    } else {
        // Read into locals first: an exception from a short stream then leaves the palette
        // unchanged.
        std::array<uint8_t, 80> table{};
        std::array<uint8_t, ColourPalette::kCount> ranks{};
        archive.Read(table.data(), table.size());
        archive.Read(ranks.data(), ranks.size());
        SetColourBytes(palette, table.data(), table.size());
        palette.ranks = ranks;
    }
}

// ---- The palette window -------------------------------------------------------------------

namespace {

// One colour cell: a read-only edit frame around the colour.
class CColourCell : public QAbstractButton, public CThemedControl {
public:
    CColourCell(int index, QWidget* parent) : QAbstractButton(parent), index_(index) {
        setFixedSize(18, 18);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (OpenTheme(this, "Edit", true) && IsThemed()) {
            QStyleOptionFrame option;
            option.initFrom(this);
            option.lineWidth = 1;
            option.state |= QStyle::State_Sunken | QStyle::State_ReadOnly;
            // The hovered cell borrows the focus look of an edit frame, although cells never take
            // the focus. This is why entering and leaving must each request a repaint.
            if (underMouse()) option.state |= QStyle::State_HasFocus;
            style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
        } else {
            qDrawWinButton(&painter, rect(), palette(), true);
        }
        // Both corners are inclusive: in an 18-pixel cell the swatch covers pixels 2 to 16 each
        // way.
        const QRect swatch(QPoint(2, 2), QPoint(width() - 2, height() - 2));
        painter.fillRect(swatch, ToQColor(SharedColourPalette().colours[index_]));
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    int index_;
};

}  // namespace

CColourPickerDlg::CColourPickerDlg(CColourPicker* picker) : QDialog(picker, Qt::Popup), picker_(picker) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(2, 2, 2, 2);
    grid->setSpacing(3);
    for (int i = 0; i < ColourPalette::kCount; ++i) {
        auto* cell = new CColourCell(i, this);
        // Four cells a row: cell 6 lands in row 1, column 2. The 20 cells fill rows 0-4, which
        // puts the button below in row 5.
        grid->addWidget(cell, i / 4, i % 4);
        connect(cell, &QAbstractButton::clicked, this, [this, i] { ChooseCell(i); });
    }
    auto* other = new QPushButton(tr("Other..."), this);
    // Push buttons in a dialog are auto-default otherwise, and Enter could then open the colour
    // dialog.
    other->setAutoDefault(false);
    grid->addWidget(other, 5, 0, 1, 4);
    connect(other, &QPushButton::clicked, this, &CColourPickerDlg::ChooseOther);
}

void CColourPickerDlg::ChooseCell(int index) {
    if (index < 0 || index >= ColourPalette::kCount) return;
    // The index must be set before accept() ends the pop-up's exec(), since the picker reads it
    // right afterwards.
    chosen_ = index;
    SharedColourPalette().MakeMostRecent(index);
    accept();
}

void CColourPickerDlg::ChooseOther() {
    ColourRef result = 0;
    bool ok = false;
    // An installed handler stands in for QColorDialog and reports cancel by returning false;
    // QColorDialog reports it with an invalid colour.
    if (ColourDialog()) {
        ok = ColourDialog()(initialColour_, &result);
    } else {
        const QColor colour = QColorDialog::getColor(ToQColor(initialColour_), nullptr);
        ok = colour.isValid();
        result = FromQColor(colour);
    }
    if (!ok) {
        // Cancel keeps the palette open; a pop-up that closed while the colour dialog was up
        // is opened again by its picker.
        if (!isVisible()) reopen_ = true;
        return;
    }
    chosen_ = SharedColourPalette().TakeOtherColour(result);
    accept();
}

// Places the palette just below the picker, or above it when it would reach the screen's lower
// edge. With a picker at y 1000, 24 high, a palette 130 high and a screen of 1080, 1024 + 130
// passes 1080, so y becomes 870. At the right edge it is moved left until it fits.
QPoint CColourPickerDlg::PalettePosition(const QRect& picker, const QSize& palette, const QRect& screen) {
    QPoint p = picker.bottomLeft() + QPoint(0, 1);
    const int vRight = screen.left() + screen.width(), vBottom = screen.top() + screen.height();
    if (p.y() + palette.height() >= vBottom) p.setY(picker.top() - palette.height());
    if (p.x() + palette.width() >= vRight) p.setX(vRight - palette.width());
    return p;
}

// Reading clears the request, so one cancelled colour dialog reopens the palette once.
bool CColourPickerDlg::TakeReopenRequest() {
    const bool reopen = reopen_;
    reopen_ = false;
    return reopen;
}

void CColourPickerDlg::showEvent(QShowEvent* event) {
    // The same window serves every click, so the outcome of the last opening is wiped here; a
    // dismissed pop-up then reports -1.
    chosen_ = -1;
    reopen_ = false;
    // The size must be final before the position is worked out from it.
    adjustSize();
    const QRect picker(picker_->mapToGlobal(QPoint(0, 0)), picker_->size());
    QScreen* screen = QGuiApplication::primaryScreen();
    move(PalettePosition(picker, size(), screen ? screen->virtualGeometry() : QRect(0, 0, 1 << 16, 1 << 16)));
    QDialog::showEvent(event);
}

// ---- The picker ---------------------------------------------------------------------------

CColourPicker::CColourPicker(QWidget* parent) : CThemedButton(parent), palette_(new CColourPickerDlg(this)) {
    connect(this, &QAbstractButton::clicked, this, &CColourPicker::OnClicked);
}

CColourPicker::~CColourPicker() = default;

void CColourPicker::SetColour(ColourRef colour) {
    // Setting a colour from code repaints but emits no signal; only a choice in the palette does.
    if (colour == colour_) return;
    colour_ = colour;
    update();
}

void CColourPicker::NotifyChanged() { emit colourPicked(this); }

int CColourPicker::RunPalette() { return palette_->exec(); }

void CColourPicker::OnClicked() {
    palette_->SetInitialColour(colour_);
    // Each run blocks until the pop-up closes. It is run again only if it closed without a choice
    // while the colour dialog was up and that dialog was cancelled.
    int result = RunPalette();
    while (result != QDialog::Accepted && palette_->TakeReopenRequest()) result = RunPalette();
    ApplyPaletteResult(result, palette_->GetChosenIndex());
}

void CColourPicker::ApplyPaletteResult(int result, int index) {
    // A dismissed pop-up or an index of -1 leaves the colour alone and sends no signal.
    if (result != QDialog::Accepted || index < 0 || index >= ColourPalette::kCount) return;
    colour_ = SharedColourPalette().colours[index];
    update();
    // Sent after colour_ is updated, so a listener sees the new colour. Picking the same colour
    // again also notifies.
    NotifyChanged();
}

QSize CColourPicker::sizeHint() const { return QSize(72, QPushButton::sizeHint().height()); }

void CColourPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool pushed = isDown();
    const bool disabled = !isEnabled();
    const QColor pen = disabled ? palette().color(QPalette::Dark) : QColor(Qt::black);
    const int right = width(), bottom = height();
    if (OpenTheme(this, "ComboBox", true) && IsThemed()) {
        QStyleOptionComboBox option;
        option.initFrom(this);
        option.editable = false;
        option.frame = true;
        option.subControls = QStyle::SC_All;
        // initFrom may set these bits from the widget's state; they are cleared so that only the
        // button's own pressed and hot states decide the look.
        option.state &= ~(QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_On);
        if (!disabled && pushed) option.state |= QStyle::State_Sunken | QStyle::State_On;
        if (!disabled && !pushed && IsHot()) option.state |= QStyle::State_MouseOver;
        style()->drawComplexControl(QStyle::CC_ComboBox, &option, &painter, this);
        painter.setPen(pen);
        painter.setBrush(ToQColor(colour_));
        // The 22 pixels at the right are left to the combo box arrow.
        painter.drawRect(QRect(QPoint(3, 3), QPoint(right - 22 - 1, bottom - 3 - 1)));
        return;
    }
    // Classic: a push button with the swatch, an etched separator and the arrow.
    const QBrush face = palette().button();
    qDrawWinButton(&painter, rect(), palette(), pushed, &face);
    // While pressed, all the inner parts shift one pixel right and down, so they seem to move with
    // the button.
    const int s = pushed ? 1 : 0;
    painter.setPen(pen);
    painter.setBrush(ToQColor(colour_));
    painter.drawRect(QRect(QPoint(5 + s, 5 + s), QPoint(right - 22 - 1 + s, bottom - 5 - 1 + s)));
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(right - 18 + s, 5 + s, right - 18 + s, bottom - 5 - 1 + s);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(right - 17 + s, 5 + s, right - 17 + s, bottom - 5 - 1 + s);
    const int c = bottom / 2 + s;
    // A triangle pointing down: in a 72 by 24 button at rest, its corners are (65,11), (62,14) and
    // (59,11).
    const QPoint arrow[] = {{right - 7 + s, c - 1}, {right - 10 + s, c + 2}, {right - 13 + s, c - 1}};
    painter.setPen(pen);
    painter.setBrush(pen);
    painter.drawPolygon(arrow, 3);
    if (disabled) {
        painter.setPen(palette().color(QPalette::Light));
        // A light line along the arrow's lower right edge gives the etched look of a disabled
        // control.
        painter.drawLine(right - 7 + s, c, right - 10 + s, c + 3);
    }
}

// Saving copies the picker's colour into value; otherwise value goes into the picker, without a
// signal. A null picker leaves value unchanged.
void DDX_ColourPicker(bool saving, CColourPicker* picker, ColourRef& value) {
    if (!picker) return;
    if (saving) {
        value = picker->GetColour();
    } else {
        picker->SetColour(value);
    }
}

}  // namespace halvarn
