#pragma once
// The one QApplication of a window test process, made on first use.
#include <QApplication>

namespace halvarn::test {

QApplication* UiApp();

}  // namespace halvarn::test
