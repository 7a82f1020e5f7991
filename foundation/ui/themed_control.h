#pragma once
// The theme mix-in of the system's own controls. The "theme" of a control is the Qt style of its
// window; a control is themed while its style is open and themes are switched on for the
// program. Without a theme the controls draw in the classic sunken/raised frame look.
#include <string>

class QEvent;
class QStyle;
class QWidget;

namespace halvarn {

class CThemedControl {
public:
    CThemedControl() = default;
    virtual ~CThemedControl();
    CThemedControl(const CThemedControl&) = delete;
    CThemedControl& operator=(const CThemedControl&) = delete;

    // With keepOpen and a theme already open: true at once. Otherwise reopens the theme of the
    // class for the window. Every draw calls it with keepOpen set.
    bool OpenTheme(QWidget* window, const char* themeClass, bool keepOpen);
    void CloseTheme();
    // The theme is open and themes are switched on.
    bool IsThemed() const;
    const std::string& GetThemeClass() const { return themeClass_; }

    // Themes for the whole program (on by default; off gives the classic look).
    static void SetThemesActive(bool active);
    static bool AreThemesActive();

protected:
    // Closes the theme when the window's style or palette changed, so the next draw reopens it.
    void HandleThemeEvent(const QEvent* event);

private:
    QStyle* theme_ = nullptr;
    std::string themeClass_;
};

}  // namespace halvarn
