/*
 * Brings one channel of an MTG FCI chunk into memory as 16-bit counts and passes them to an image
 * output's product state. ReadChunk does the work for both Read and ReadLayout: it loads the
 * chunk, finds the channel, derives the significant bits and compares the dimensions with the
 * navigation before it copies anything. LoadIntoState or TakeValues then moves the buffer out and
 * leaves the object empty, so a read serves one hand-over. The free functions at the end join
 * these steps for the image outputs and handle the window and line order of FCI navigations.
 */
#include "outputs/mtg_fci_segment_pixels.h"

#include <netcdf.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "foundation/netcdf_file.h"
#include "missions/mtg_fci_navigation.h"
#include "missions/mtg_fci_chunk.h"
#include "outputs/image_output.h"
#include "platform/format.h"
#include "presentation/available_data.h"
#include "presentation/data_output.h"
#include "transport/acquired_file.h"

namespace halvarn {

namespace {

// The counts are held in the machine's own byte order, so this goes to the pixel reader as its
// byte swap flag.
constexpr bool kBigEndianHost = std::endian::native == std::endian::big;

std::string Message(int status, const char* during, const std::string& path) {
    return NetCDFFailureText(status, during, path);
}

}  // namespace

int CMTGFCISegmentPixels::BitsOfRange(uint16_t maximum) {
    if (maximum < 2) return 0;  // the logarithm of 0 has no value, that of 1 gives no bit
    // Adding 0.5 before the cut rounds to the nearest bit count: 4095 has the logarithm 11.9996
    // and gives 12, while 5 (2.32) gives 2 and 6 (2.58) gives 3.
    return static_cast<int>(std::log(double(maximum)) / std::log(2.0) + 0.5);
}

void CMTGFCISegmentPixels::Clear() {
    data_.clear();
    data_.shrink_to_fit();
    columns_ = lines_ = 0;
    significantBits_ = 0;
}

bool CMTGFCISegmentPixels::Read(const std::string& path, const std::string& channel,
                                const CNavigation& segmentNavigation, std::string* message) {
    return ReadChunk(path, channel, segmentNavigation, true, message);
}

bool CMTGFCISegmentPixels::ReadLayout(const std::string& path, const std::string& channel,
                                      const CNavigation& segmentNavigation, std::string* message) {
    return ReadChunk(path, channel, segmentNavigation, false, message);
}

std::vector<uint8_t> CMTGFCISegmentPixels::TakeValues() {
    std::vector<uint8_t> values = std::move(data_);
    // The move leaves the sizes behind; clearing them keeps the object from describing pixels it
    // no longer holds.
    Clear();
    return values;
}

bool CMTGFCISegmentPixels::ReadChunk(const std::string& path, const std::string& channel,
                                     const CNavigation& segmentNavigation, bool withValues, std::string* message) {
    // Old contents go first, so a failed read cannot leave the previous chunk's counts behind.
    Clear();
    auto fail = [&](int status, const char* during) {
        if (message) *message = Message(status, during, path);
        Clear();
        return false;
    };
    std::string why;
    // Held until the method ends, since counts and the source of the copy below are plain pointers
    // obtained through it.
    const std::shared_ptr<const CMTGFCIChunk> chunk = LoadMTGFCIChunk(path, &why);
    if (!chunk) {
        if (message) *message = StrFormat("%s while opening file \"%s\"", why.c_str(), path.c_str());
        Clear();
        return false;
    }
    const MTGFCIChunkChannel* counts = chunk->Find(channel);
    if (!counts) return fail(NC_ENOGRP, "reading from");
    // Refused by the reader: not the y by x array its dimensions describe, or unreadable.
    if (!counts->values) return fail(counts->countsStatus ? counts->countsStatus : NC_EHDFERR, "reading from");
    const size_t x = counts->x, y = counts->y;
    const uint16_t range[2] = {counts->coldRange[0], counts->coldRange[1]};
    const int bits = BitsOfRange(range[1]);
    // A maximum of 0 or 1 gives 0 bits and ends here.
    if (bits < 1 || bits > 16) return fail(NC_ERANGE, "reading from");
    // The pixel index of the segment's navigation addresses exactly its columns by lines.
    const int columns = segmentNavigation.GetColumns(), lines = segmentNavigation.GetLines();
    // The signs are tested before the casts, as a negative size would turn into a huge size_t.
    if (columns <= 0 || lines <= 0 || x != size_t(columns) || y != size_t(lines)) return fail(NC_EEDGE, "reading from");
    if (!withValues) {
        columns_ = x;
        lines_ = y;
        significantBits_ = bits;
        return true;
    }

    try {
        // Two bytes a pixel: 1000 columns by 100 lines take 200,000 bytes.
        data_.resize(x * y * 2);
    } catch (const std::bad_alloc&) {
        // The message stays untouched here, so LoadMTGFCISegmentIntoState logs nothing when memory
        // runs out.
        Clear();
        return false;
    }
    std::memcpy(data_.data(), counts->values, x * y * 2);
    columns_ = x;
    lines_ = y;
    significantBits_ = bits;
    return true;
}

bool CMTGFCISegmentPixels::LoadIntoState(CImageOutputProductState* state, int outputBits, bool invert) {
    if (!state || data_.empty()) return false;
    // Prepare comes before the state's fields are set and the buffer moves, so after a refusal the
    // counts are still here.
    if (!state->reader.Prepare(16, significantBits_, outputBits, kBigEndianHost, invert)) return false;
    state->bitsPerPixel = 16;
    state->significantBits = significantBits_;
    state->byteSwap = kBigEndianHost;
    state->invert = invert;
    state->data = std::move(data_);
    // Taken from the state's buffer, because data_ has given up its contents by now; 200,000 bytes
    // make 1,600,000 valid bits.
    state->dataSize = state->data.size();
    state->validDataBits = 8 * state->dataSize;
    Clear();
    return true;
}

bool CutMTGFCIWindowToArea(CNavigation* navigation, const CImageOutputJob& job) {
    // The cast gives null for a null navigation as well as for another type, so both are left
    // alone.
    auto* fci = dynamic_cast<CMTGFCINavigation*>(navigation);
    if (job.entireProduct || !fci || fci->GetType() != CNavigation::kTypeMTGFCI) return false;
    // Works on a copy of the grid so that its other settings survive SetGrid. An area from left
    // 100 to right 300 becomes columns 101 to 300, 200 in all.
    CMTGFCINavigation::Grid grid = fci->GetGrid();
    grid.startColumn = job.areaLeft + 1;
    grid.endColumn = job.areaRight;
    grid.startRow = job.areaBottom;
    grid.endRow = job.areaTop;
    fci->SetGrid(grid);
    return true;
}

bool LoadMTGFCISegmentIntoState(CDataOutput& output, CImageOutputProductState* state, CAcquiredFile* file,
                                const CNavigation* nav, int outputBits) {
    CMTGFCISegmentPixels pixels;
    std::string message;
    // The pointers are tested before Read uses them; a null one returns false with the message
    // empty and nothing logged.
    if (!state || !file || !nav || !state->product ||
        !pixels.Read(file->GetPath(), state->product->m_strName, *nav, &message)) {
        if (!message.empty()) output.Log("!!! " + message);
        return false;
    }
    return pixels.LoadIntoState(state, outputBits, state->product->m_bThermal != 0);
}

bool HasPassedMTGFCISegment(const CImageOutputProductState* state) {
    return state->position[1] < std::min(state->segmentFirstLine, state->segmentLastLine);
}

}  // namespace halvarn
