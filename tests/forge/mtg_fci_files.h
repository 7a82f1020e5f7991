#pragma once
// MTG FCI level-1c chunks as netCDF-4 files written with the netCDF library: per channel the
// counts (JPEG-LS compressed by our HDF5 filter), their calibration constants and the chunk's
// place in the reference grid; the processor's geometry and the celestial state.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace halvarn::test {

struct FCIChannelChunk {
    std::string channel;            // "IR_105" ...
    int32_t columns = 0;            // of the full grid (the chunk is as wide)
    int32_t startRow = 0, endRow = 0;
    std::vector<uint16_t> counts;   // (endRow - startRow + 1) x columns, first row first; empty: a ramp
    // Calibration constants.
    uint16_t coldRange[2] = {0, 4095};
    uint16_t validRange[2] = {0, 4095};
    float scale = 0.05f, offset = -0.5f, warmScale = 0.004f, warmOffset = 0.1f;
    float unitConversion = 1.0f, irradiance = 1650.0f;
    float a = 0.9991f, b = 0.4f, c1 = 1.19104e-5f, c2 = 1.43877f, wavenumber = 931.7f;
    bool withIrradiance = true;
};

struct FCIChunkGeometry {
    double equatorialRadius = 6378137.0, polarRadius = 6356752.31424518, referenceAltitude = 35786400.0;
    double originLatitude = 0.0, originLongitude = 0.0;
    float earthSunDistanceKm = 147100000.0f;
    const char* units = "m";
};

// The grid of a channel of so many columns (5568, 11136, 22272): step and origin angles.
struct FCIGrid {
    uint8_t ssd;
    double step, originAzimuth, originElevation;
};
FCIGrid GridFor(int32_t columns);

// The rows of chunk n (1-based) of count chunks over lines rows.
void ChunkRows(int32_t lines, int chunk, int chunks, int32_t* startRow, int32_t* endRow);

// Writes the file; false (with a reason in why) when the library refuses.
bool WriteFCIChunk(const std::string& path, const std::vector<FCIChannelChunk>& channels,
                   const FCIChunkGeometry& geometry = {}, std::string* why = nullptr);

// The counts of a made cycle at a pixel (row and column of the channel's full grid, from 1):
// long runs along the rows, so the chunks encode quickly at real sizes.
uint16_t CycleCount(int channel, int32_t row, int32_t column, uint16_t limit);

// An FDHSI full-disc repeat cycle at real sizes: 40 body chunks holding all 16 channels and the
// trailer, written into folder (first to a hidden name, then renamed, as a receiver does).
// Returns the paths in the order written.
// counts (optional) gives the count of channel n at a row and column instead of CycleCount.
std::vector<std::string> WriteFDHSICycle(
    const std::string& folder, int cycle, const char* time = "20240101120007",
    const std::function<uint16_t(int channel, int32_t row, int32_t column, uint16_t limit)>& counts = {});

// A chunk whose channels declare counts of x columns by y lines that were never written (the
// library reads them as fill values), made by ncgen from CDL: a few kilobytes whatever the
// sizes. False when ncgen fails.
struct FCIDeclaredChannel {
    std::string channel;  // "vis_06"
    size_t x = 0, y = 0;
};
bool WriteDeclaredFCIChunk(const std::string& path, const std::vector<FCIDeclaredChannel>& channels);

// A name of the EUMETCast form.
std::string FCIChunkName(const char* mode, const char* coverage, const char* part, int cycle, int chunk,
                         const char* time = "20240101120007");

}  // namespace halvarn::test
