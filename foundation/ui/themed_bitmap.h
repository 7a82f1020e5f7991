#pragma once
// An off-screen 32-bit image on which themed check boxes are drawn, for the state images of
// check-box lists: a strip is copied in with a key colour left out, then boxes are drawn on it.
#include <QImage>
#include <cstdint>
#include <string>

#include "foundation/ui/themed_control.h"

class QRect;
class QWidget;

namespace halvarn {

// Check-box states, with the theme's numbers.
enum CheckBoxState : int { kCheckUnchecked = 1, kCheckChecked = 5, kCheckMixed = 9 };

class CThemedBitmap : public CThemedControl {
public:
    // Without an owner window the object has no image; with one, width x height pixels of
    // transparent white (0x00FFFFFF).
    CThemedBitmap(QWidget* owner, const char* themeClass, int width, int height);
    ~CThemedBitmap() override;

    bool HasBitmap() const { return !image_.isNull(); }
    const QImage& GetImage() const { return image_; }

    // Copies every pixel of a 32-bit source whose colour (COLORREF, red in the low byte) is not
    // the key, made opaque, over the overlapping area; key pixels stay as they were.
    bool CopyOpaquePixels(const QImage& source, uint32_t keyColour);
    // Draws a check box (kCheckUnchecked, kCheckChecked, kCheckMixed) into the rectangle.
    bool DrawCheckBox(int state, const QRect* rect);
    bool Select();
    bool Deselect();
    bool IsSelected() const { return selected_; }

private:
    QWidget* owner_ = nullptr;
    QImage image_;
    bool selected_ = false;
};

}  // namespace halvarn
