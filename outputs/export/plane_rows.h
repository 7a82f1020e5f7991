#pragma once
// Reads one plane's grid row by row for a file format: raw planes as their 16-bit values,
// calibrated planes as floats. A row of another length than the raster's, a row that cannot
// be read, or a plane of an unknown kind is a failure, so a format never writes a short band.
#include <cstdint>
#include <string>

#include "outputs/export/exporter_plane.h"
#include "outputs/export/grid.h"

namespace halvarn {

class CPlaneRows {
public:
    // Opens the plane's grid (relative paths against folder); false when it cannot be opened,
    // its rows are not width long or it has fewer than height rows.
    bool Open(const CProjectedExporterPlane& plane, const std::string& folder, int width, int height);
    bool IsRaw() const { return raw_; }
    // The line's values (width of them); false on a read failure.
    bool Read(int line, uint16_t* out);
    bool Read(int line, float* out);
    // The line's values as doubles, whatever the kind; false on a read failure.
    bool Read(int line, double* out);
    void Close();

private:
    CGrid<unsigned short> rawGrid_;
    CGrid<double> calibratedGrid_;
    bool raw_ = true;
    int width_ = 0;
};

}  // namespace halvarn
