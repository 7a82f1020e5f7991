#pragma once
// Restricts an output navigation to a job's area, so that the output image (which always
// covers its navigation's whole display) covers the area only. The area is the job's corners
// in native pixels of the master product: "Area left"/"Area top" the display's first column
// and line, "Area right"/"Area bottom" one past its last.
#include "navigation/navigation.h"
#include "outputs/image_output.h"

namespace halvarn {

// xRIT navigations (types 1, 2, 4, 5, 8, 9) get their image records rewritten: COFF/LOFF the
// area's first native column/line (one before the far corner where the axis is reversed), NC/NL
// the area's size (at least 1). The GOES ABI fixed grid (type 10) has its bounds and origin
// moved onto the area, only when allowFixedGrid is set. A job for the entire product, and any
// other navigation, is left whole.
void CutNavigationToJobArea(CNavigation& navigation, const CImageOutputJob& job, bool allowFixedGrid);

}  // namespace halvarn
