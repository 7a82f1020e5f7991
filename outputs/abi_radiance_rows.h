#pragma once
// The radiance rows of a GOES ABI level 1b netCDF file, one at a time: its "Rad" counts (y by
// x, stored as 16-bit values) with the bit depth of "sensor_band_bit_depth". What the file
// declares is checked before it is used: "Rad" must be two-dimensional with "x" as its row,
// the bit depth 1 to 16 and the row no longer than the tree's longest ABI row. Every call is
// made while the caller holds the program-wide netCDF lock, the closing too.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvarn {

class CNetCDFFile;

class CABIRadianceRows {
public:
    CABIRadianceRows();
    ~CABIRadianceRows();  // closes the file: under the lock
    CABIRadianceRows(const CABIRadianceRows&) = delete;
    CABIRadianceRows& operator=(const CABIRadianceRows&) = delete;

    // A netCDF status: NC_NOERR, the library's error while opening (opened false) or while
    // reading the description (opened true), NC_EBADDIM, NC_ERANGE (bit depth) or NC_EEDGE
    // (row length) for a description refused; false without a status when memory runs out
    // (status NC_ENOMEM).
    int Open(const std::string& path, bool* opened = nullptr);
    // Reads row into Row(); a netCDF status (a row outside the file is the library's error).
    int ReadRow(size_t row);
    void Close();

    bool IsOpen() const { return file_ != nullptr; }
    size_t RowLength() const { return row_.size(); }
    int BitDepth() const { return bitDepth_; }
    // The row read last, RowLength() counts.
    const uint16_t* Row() const { return row_.data(); }

    // "NetCDF error %d (%s) while <during> file \"<path>\"".
    static std::string Message(int status, const char* during, const std::string& path);

private:
    std::unique_ptr<CNetCDFFile> file_;
    int radiance_ = -1;
    int bitDepth_ = 0;
    bool sixteenBits_ = false;  // "Rad" stored as 16-bit values
    std::vector<uint16_t> row_;
};

}  // namespace halvarn
