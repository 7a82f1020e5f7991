#pragma once
// What one image file the program files holds at its pixels, read through the file's own
// class, calibration and navigation (halvarn-pixel prints it). The libraries of the file
// classes enter an opener for each class that has images; OpenPixelSource asks them in
// class-code order, so a class entered later reaches the tool without any change to it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "calibration/calibration.h"
#include "navigation/navigation.h"

namespace halvarn {

class CPixelSource {
public:
    virtual ~CPixelSource() = default;

    // The product and the part of the image the file holds ("IR_108 segment 8").
    virtual std::string Describe() const = 0;
    // Lines and columns as stored (line 1 is the first line stored, column 1 the first column
    // of a line) and the bits of a count.
    virtual int64_t Lines() const = 0;
    virtual int64_t Columns() const = 0;
    virtual int Bits() const = 0;
    // The count of a stored pixel; false beyond the data.
    virtual bool Count(int64_t line, int64_t column, uint32_t* count) const = 0;

    // Null when the file has none (or it could not be set up).
    CCalibration* Calibration() const { return calibration_.get(); }
    CNavigation* Navigation() const { return navigation_.get(); }

protected:
    std::unique_ptr<CCalibration> calibration_;
    std::unique_ptr<CNavigation> navigation_;
};

// Opens path as a file of one class: null with problem empty when the file is not of that
// class, null with problem set when it is but cannot be read as an image.
using PixelSourceOpener = std::function<std::unique_ptr<CPixelSource>(const std::string& path, std::string* problem)>;

// Enters (or replaces) the opener of a file class.
void RegisterPixelSource(int32_t classCode, PixelSourceOpener opener);
// The first class that takes the file; null with problem set when none does or the one that
// does cannot read it. Only regular files are opened (a FIFO or a device would block).
std::unique_ptr<CPixelSource> OpenPixelSource(const std::string& path, std::string* problem);

// Sample number index of bits bits each (1 to 32), packed from the most significant bit on.
bool PackedSample(const uint8_t* data, size_t size, uint64_t index, int bits, uint32_t* value);

}  // namespace halvarn
