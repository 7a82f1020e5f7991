#pragma once
// A button that shows a colour as a swatch with a drop-down arrow; a click drops down a palette
// of twenty colours shared by every picker of the program, with an "Other..." button for the
// platform's colour dialog. Each colour has a recency rank (1 most recently chosen ... 20).
// The palette is kept in the application profile: section "ColorData", binary "ColorTable"
// (twenty little-endian COLORREF values) and "MRU" (twenty rank bytes).
#include <QDialog>
#include <QPointer>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/ui/themed_button.h"

class QColor;

namespace halvarn {

class CArchiveStream;

// A colour as the system stores it: red in the low byte, then green, then blue, top byte 0.
using ColourRef = uint32_t;
constexpr ColourRef MakeColourRef(int r, int g, int b) {
    return static_cast<ColourRef>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
QColor ToQColor(ColourRef colour);
ColourRef FromQColor(const QColor& colour);

// The program-wide palette.
struct ColourPalette {
    static constexpr int kCount = 20;
    std::array<ColourRef, kCount> colours;
    std::array<uint8_t, kCount> ranks;

    void SetDefaults();
    // Colour i becomes the most recent one; every colour more recent than it moves down one.
    void MakeMostRecent(int index);
    // The index that a colour from the colour dialog takes: an equal colour's, else the least
    // recently chosen one's (replaced by the colour); -1 when there is none. Ranks follow.
    int TakeOtherColour(ColourRef colour);
};
ColourPalette& SharedColourPalette();

class CColourPicker;

// The drop-down palette of one picker.
class CColourPickerDlg : public QDialog, public CThemedControl {
    Q_OBJECT
public:
    explicit CColourPickerDlg(CColourPicker* picker);

    void SetInitialColour(ColourRef colour) { initialColour_ = colour; }
    int GetChosenIndex() const { return chosen_; }

    // A click on cell i (0..19), and the "Other..." button.
    void ChooseCell(int index);
    void ChooseOther();
    // True (once) when the palette closed only because the colour dialog opened over it and
    // that dialog was cancelled: the picker shows the palette again.
    bool TakeReopenRequest();

    // Where the palette opens for a picker (screen coordinates): below it, above it when it would
    // reach the bottom of the virtual screen, shifted left when it would reach the right edge.
    static QPoint PalettePosition(const QRect& picker, const QSize& palette, const QRect& virtualScreen);

    // The profile key the palette is kept under ("ColorData" below the application key).
    static void SetProfileKey(const std::string& key);
    static std::string GetProfileKey();
    static bool LoadCustomColours();
    static bool SaveCustomColours();

    // Replaces the platform's colour dialog (for scripted runs and tests); answers the old one.
    using ColourDialogHandler = std::function<bool(ColourRef initial, ColourRef* result)>;
    static ColourDialogHandler SetColourDialogHandler(ColourDialogHandler handler);

protected:
    void showEvent(QShowEvent* event) override;

private:
    CColourPicker* picker_;
    int chosen_ = -1;
    ColourRef initialColour_ = 0;
    bool reopen_ = false;
};

class CColourPicker : public CThemedButton {
    Q_OBJECT
public:
    explicit CColourPicker(QWidget* parent = nullptr);
    ~CColourPicker() override;

    ColourRef GetColour() const { return colour_; }
    void SetColour(ColourRef colour);

    // Tells the owner that a colour was chosen in the palette (also the same colour again).
    virtual void NotifyChanged();
    // Reads or writes the shared palette: the 80 colour bytes, then the 20 rank bytes.
    static void Serialize(CArchiveStream& archive);

    CColourPickerDlg* GetPalette() { return palette_; }
    // What the palette ended with: takes the colour of a valid cell, otherwise keeps its own.
    void ApplyPaletteResult(int result, int index);

    QSize sizeHint() const override;

signals:
    void colourPicked(halvarn::CColourPicker* picker);

protected:
    void paintEvent(QPaintEvent* event) override;
    // Runs the palette (modal); answers its result.
    virtual int RunPalette();

private:
    void OnClicked();
    ColourRef colour_ = MakeColourRef(255, 255, 255);
    CColourPickerDlg* palette_;
};

// Dialog data exchange of a picker's colour: saving copies it out; loading sets it (and
// repaints when it differs). Nothing without a picker.
void DDX_ColourPicker(bool saving, CColourPicker* picker, ColourRef& value);

}  // namespace halvarn
