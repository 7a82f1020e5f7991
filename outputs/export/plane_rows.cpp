/*
 * Gives a file format one plane's rows in the number type it asks for. Open picks the raw or the
 * calibrated grid by the plane's kind, and the Read overloads then copy from that grid, converting
 * where the types differ.
 */
#include "outputs/export/plane_rows.h"

namespace halvarn {

// The row length must match exactly, since Read copies width values without looking at the length
// again; extra rows are accepted and simply not asked for. An object can be opened again for the
// next plane, as whatever was open is released first.
bool CPlaneRows::Open(const CProjectedExporterPlane& plane, const std::string& folder, int width, int height) {
    Close();
    width_ = width;
    if (plane.elementKind == CProjectedExporterPlane::kUnsigned16) {
        raw_ = true;
        rawGrid_.SetFolder(folder);
        if (!rawGrid_.Open(plane.gridPath, false, false)) return false;
        return rawGrid_.GetRowLength() == width && rawGrid_.GetRowCount() >= height;
    }
    if (plane.elementKind != CProjectedExporterPlane::kDouble) return false;
    raw_ = false;
    calibratedGrid_.SetFolder(folder);
    if (!calibratedGrid_.Open(plane.gridPath, false, false)) return false;
    return calibratedGrid_.GetRowLength() == width && calibratedGrid_.GetRowCount() >= height;
}

// Calibrated planes are refused here, because their values do not fit 16-bit counts; callers ask
// IsRaw first.
bool CPlaneRows::Read(int line, uint16_t* out) {
    if (raw_) {
        const unsigned short* values = rawGrid_.GetRow(line, true);
        if (!values) return false;
        for (int c = 0; c < width_; ++c) out[c] = values[c];
        return true;
    }
    return false;
}

// Counts convert exactly, as a float holds every 16-bit integer; calibrated doubles are narrowed
// to float precision.
bool CPlaneRows::Read(int line, float* out) {
    if (raw_) {
        const unsigned short* values = rawGrid_.GetRow(line, true);
        if (!values) return false;
        for (int c = 0; c < width_; ++c) out[c] = float(values[c]);
        return true;
    }
    const double* values = calibratedGrid_.GetRow(line, true);
    if (!values) return false;
    for (int c = 0; c < width_; ++c) out[c] = float(values[c]);
    return true;
}

bool CPlaneRows::Read(int line, double* out) {
    if (raw_) {
        const unsigned short* values = rawGrid_.GetRow(line, true);
        if (!values) return false;
        for (int c = 0; c < width_; ++c) out[c] = values[c];
        return true;
    }
    const double* values = calibratedGrid_.GetRow(line, true);
    if (!values) return false;
    for (int c = 0; c < width_; ++c) out[c] = values[c];
    return true;
}

void CPlaneRows::Close() {
    rawGrid_.Release();
    calibratedGrid_.Release();
}

}  // namespace halvarn
