/*
 * Tracks whether a control may draw themed, caching its window's style between draws. OpenTheme
 * fills the cache, a style or palette change empties it, and one program-wide switch can overrule
 * it.
 */
#include "foundation/ui/themed_control.h"

#include <QEvent>
#include <QWidget>
#include <atomic>

namespace halvarn {

namespace {
std::atomic<bool> g_themesActive{true};
}

CThemedControl::~CThemedControl() { CloseTheme(); }

bool CThemedControl::OpenTheme(QWidget* window, const char* themeClass, bool keepOpen) {
    // An open theme returns before window and themeClass are looked at, so a different class needs
    // keepOpen false.
    if (keepOpen && theme_) return true;
    CloseTheme();
    if (!window || !themeClass) return false;
    theme_ = window->style();
    themeClass_ = themeClass;
    return theme_ != nullptr;
}

void CThemedControl::CloseTheme() { theme_ = nullptr; }

bool CThemedControl::IsThemed() const { return theme_ && g_themesActive.load(); }

void CThemedControl::SetThemesActive(bool active) { g_themesActive = active; }

bool CThemedControl::AreThemesActive() { return g_themesActive.load(); }

void CThemedControl::HandleThemeEvent(const QEvent* event) {
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) CloseTheme();
}

}  // namespace halvarn
