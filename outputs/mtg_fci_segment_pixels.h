#pragma once
// The counts of one MTG FCI chunk as the image outputs read them: the product's
// "data/<channel in lower case>/measured/effective_radiance" variable read whole as unsigned
// 16-bit values, line after line, with the significant bits its "valid_cold_range" maximum
// gives. The dimensions come from outside, so a chunk is taken only when its "x" and "y"
// lengths are the columns and lines of the segment's navigation (what the pixel index of that
// navigation addresses) and its range maximum gives 1 to 16 bits; anything else is refused
// with the read message, before any buffer is sized.
//
// LoadIntoState puts the counts into a product state as its data field (16-bit words in the
// machine's byte order), so the image output base reads the pixels as it reads any segment:
// reduced to the output bits and inverted for thermal channels.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halvarn {

class CAcquiredFile;
class CDataOutput;
class CImageOutputJob;
class CImageOutputProductState;
class CNavigation;

class CMTGFCISegmentPixels {
public:
    // Reads the chunk under the program-wide netCDF lock; false with message set ("NetCDF
    // error %d (%s) while opening file \"%s\"" or "... while reading from file ...") when the
    // file cannot be read or is refused, false without a message when the lock or memory
    // cannot be had.
    bool Read(const std::string& path, const std::string& channel, const CNavigation& segmentNavigation,
              std::string* message);
    // The same checks without reading the counts: Columns, Lines and SignificantBits are set,
    // Values stays empty.
    bool ReadLayout(const std::string& path, const std::string& channel, const CNavigation& segmentNavigation,
                    std::string* message);
    void Clear();

    size_t Columns() const { return columns_; }
    size_t Lines() const { return lines_; }
    int SignificantBits() const { return significantBits_; }
    // The counts, columns x lines, first line first (none after ReadLayout).
    const uint16_t* Values() const { return reinterpret_cast<const uint16_t*>(data_.data()); }
    size_t Count() const { return data_.size() / 2; }

    // Hands the counts to the state as its loaded data field (the buffer moves): 16 bits a
    // pixel, the significant bits read, reduced to outputBits and inverted when invert is set.
    // False when nothing was read or the reader cannot take the sizes.
    bool LoadIntoState(CImageOutputProductState* state, int outputBits, bool invert);
    // Hands the counts over (16-bit words in the machine's order) and clears the reader.
    std::vector<uint8_t> TakeValues();

    // Significant bits of a "valid_cold_range" maximum: the rounded base-2 logarithm; 0 for
    // a maximum that gives no bit (0 or 1).
    static int BitsOfRange(uint16_t maximum);

private:
    bool ReadChunk(const std::string& path, const std::string& channel, const CNavigation& segmentNavigation,
                   bool withValues, std::string* message);

    std::vector<uint8_t> data_;  // columns_ x lines_ 16-bit values in the machine's order
    size_t columns_ = 0, lines_ = 0;
    int significantBits_ = 0;
};

// Cuts an MTG FCI navigation's window to the job's area (first column one after "Area left",
// last "Area right", first line "Area bottom", last "Area top"); any other navigation, or a
// job over the entire product, is left whole. True when the window was cut.
bool CutMTGFCIWindowToArea(CNavigation* navigation, const CImageOutputJob& job);

// The image outputs' loading of one chunk into the state (its navigation nav): the product's
// channel read from the chunk's file and handed over reduced to outputBits, inverted when the
// product is thermal (a chunk holds every channel, so the product's own flag tells). A chunk
// refused or unreadable logs "!!! " and the read message through output; false.
bool LoadMTGFCISegmentIntoState(CDataOutput& output, CImageOutputProductState* state, CAcquiredFile* file,
                                const CNavigation* nav, int outputBits);

// FCI navigations report reversed lines while their lines fall down the display: a position
// has left a chunk once it lies below the chunk's lowest line.
bool HasPassedMTGFCISegment(const CImageOutputProductState* state);

}  // namespace halvarn
