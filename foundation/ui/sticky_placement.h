#pragma once
// The remembered placement of one window in the registry store: position, optionally size and
// maximised state, restored when the window is made (kept on the screen), saved as it moves.
//
// Values under root\key, all REG_DWORD (negative coordinates as their two's complement):
// "Left", "Top" (always), "Right", "Bottom" (resizable windows), "Show command" (3 maximised).
// Left and Top are the window's outer position as Qt moves it; Right and Bottom are Left plus
// the client width and Top plus the client height, so a restored size never grows by the frame.
#include <QSize>
#include <functional>
#include <string>

#include "platform/registry.h"

class QWidget;

namespace halvarn {

// A rectangle as the placement stores it: right and bottom lie just outside.
struct PlacementRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

// Show commands, with the platform's numbers.
enum : int { kShowNormal = 1, kShowMinimized = 2, kShowMaximized = 3 };

class CStickyPlacement {
public:
    static constexpr int kMissing = -2147483647 - 1;

    explicit CStickyPlacement(QWidget* window = nullptr) : window_(window) {}

    void SetWindow(QWidget* window) { window_ = window; }
    QWidget* GetWindow() const { return window_; }
    void SetKey(HKEY root, const std::string& key);
    const std::string& GetKey() const { return key_; }
    HKEY GetRoot() const { return root_; }

    void SetRememberPosition(bool remember) { rememberPosition_ = remember; }
    bool GetRememberPosition() const { return rememberPosition_; }
    void SetResizable(bool resizable) { resizable_ = resizable; }
    bool IsResizable() const { return resizable_; }
    void SetRememberShowCommand(bool remember) { rememberShow_ = remember; }
    void SetFixedWidth(bool fixed) { fixedWidth_ = fixed; }
    void SetFixedHeight(bool fixed) { fixedHeight_ = fixed; }

    // Once, while the window is being made (before it is shown).
    void Restore();
    bool Load();
    bool Apply(PlacementRect rect, int showCommand);
    bool Save();
    // Deletes the stored values of this key; true when every one that existed was deleted.
    bool Delete();
    // Delete, then the same for every direct sub-key of the key.
    bool DeleteTree();
    // When Shift is held: DeleteTree of root\key (the main window and ingester pages call it as
    // they are made). True when the placements were discarded.
    static bool DiscardIfShiftHeld(HKEY root, const std::string& key);

    // The change from the recorded client size (resizable and recorded), else (0, 0).
    QSize CalcSizeDelta(int clientWidth, int clientHeight) const;
    void RecordClientSize(QSize client);
    bool IsApplying() const { return applying_; }
    QSize GetInitialSize() const { return initialSize_; }

    // The window's events, passed on by its class.
    void OnMove();
    void OnShowWindow(bool shown);
    // Answers the change of the client size (to pass on to the window) and records the new one.
    QSize OnSize(QSize client);

    // Called when a restored size changed the client area (the window lays out its controls).
    void SetResizeHandler(std::function<void(int dx, int dy)> handler) { resizeHandler_ = std::move(handler); }

    // The placement rectangle and show command of the window as it is now (normal state).
    PlacementRect CurrentRect() const;
    int CurrentShowCommand() const;

private:
    void CentreOnParentAndMonitor();

    QWidget* window_ = nullptr;
    HKEY root_ = nullptr;
    std::string key_;
    bool rememberPosition_ = false;
    bool resizable_ = false;
    bool rememberShow_ = false;
    bool fixedWidth_ = false;
    bool fixedHeight_ = false;
    bool initialRecorded_ = false;
    QSize initialSize_;
    bool clientRecorded_ = false;
    QSize clientSize_;
    bool applying_ = false;
    std::function<void(int, int)> resizeHandler_;
};

}  // namespace halvarn
