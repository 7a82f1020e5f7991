#pragma once
// One MTG FCI chunk as the program uses it: for every channel it holds, the grid the
// navigation needs, the calibration constants and the counts the preview and the raw output
// draw. The reader process (halvarn-netcdf-reader "fci") reads all of it in one pass over the
// file (ReadMTGFCIChunk, netCDF calls) and writes it to its results (WriteMTGFCIChunk); the
// program maps the results (LoadMTGFCIChunk) and never parses the chunk itself.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "missions/mtg_fci_calibration.h"
#include "missions/mtg_fci_navigation.h"

namespace halvarn {

class CNetCDFReaderOutput;

struct MTGFCIChunkChannel {
    std::string name;  // the group's name ("ir_105")
    // The navigation's grid; false when a field is missing or refused.
    bool hasGrid = false;
    CMTGFCINavigation::Grid grid;
    double kilometresPerUnit = 0.001;
    // The calibration: the common constants, then the solar or the thermal ones.
    bool hasCalibration = false, hasSolar = false, hasThermal = false;
    CMTGFCICalibration::Coefficients coefficients;
    int32_t calibrationBits = 0;
    // The counts: x columns by y lines of "effective_radiance", the y by x variable its
    // dimensions name; values null when they could not be read (countsWhy says why).
    uint16_t coldRange[2] = {0, 0};
    uint64_t x = 0, y = 0;
    const uint16_t* values = nullptr;
    int32_t countsStatus = 0;  // the netCDF status of the read that refused them
    std::string countsWhy;
};

class CMTGFCIChunk {
public:
    std::vector<MTGFCIChunkChannel> channels;
    // The channel by name, in any case; null when the chunk has none.
    const MTGFCIChunkChannel* Find(const std::string& channel) const;
    // Keeps the mapped results the counts point into.
    std::shared_ptr<const CNetCDFReaderOutput> storage;
};

// Reader side: reads every channel group of an open chunk (under the reader's own netCDF use)
// and writes the chunk to fd; false with why when the file is no FCI chunk at all, or when its
// channels, their grids or their counts together are more than a chunk holds (then nothing is
// read or written).
bool ReadMTGFCIChunk(int ncid, int fd, std::string* why);

// Program side: the chunk of a file, through the reader process; the last few are kept.
// Null with why when the reader refused or failed (the failure is noted for the file's layer).
std::shared_ptr<const CMTGFCIChunk> LoadMTGFCIChunk(const std::string& path, std::string* why = nullptr);
// Lets the kept chunk go (its layer is done with the file).
void ForgetMTGFCIChunks();
// Decodes the reader's results (exposed for the fuzz target).
bool DecodeMTGFCIChunk(const std::shared_ptr<const CNetCDFReaderOutput>& output, CMTGFCIChunk* chunk);

}  // namespace halvarn
