#pragma once
// The zoom buttons' icons: a magnifying glass with a minus or a plus, drawn in code.
#include <QIcon>

namespace halvarn {

QIcon MakeZoomIcon(bool zoomIn);

}  // namespace halvarn
