#pragma once
// Reads an enhanced metafile written for line overlays and replays it onto a drawing target.
// A Windows metafile (with its placeable header, which gives the frame) is converted for the
// same subset of records: modes, plain pens, select and delete, move-to, line-to and a clip
// rectangle.
// The file comes from outside: every size, count and object index is checked against the
// file before anything is drawn, and a file with a record outside the overlay subset (or a
// damaged one) is refused as a whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/emf/draw_target.h"

namespace halvarn {

struct TEmfHeader {
    TDrawRect bounds;  // inclusive, device units
    TDrawRect frame;   // hundredths of a millimetre
    int32_t devicePixelsX = 0;
    int32_t devicePixelsY = 0;
    int32_t deviceMillimetresX = 0;
    int32_t deviceMillimetresY = 0;
    uint32_t handles = 0;
    std::u16string description;
};

// How device units map onto a destination rectangle: dest = unit * scale + offset.
struct TEmfMapping {
    double scaleX = 1.0;
    double scaleY = 1.0;
    double offsetX = 0.0;
    double offsetY = 0.0;
};

class CEmfPicture {
public:
    // Parses and checks the whole file; false (with a reason) when it is refused.
    bool Parse(const uint8_t* data, size_t size, std::string* reason = nullptr);
    bool ParseFile(const std::string& path, std::string* reason = nullptr);
    const TEmfHeader& Header() const { return header_; }
    size_t RecordCount() const { return records_.size(); }
    // The frame mapped onto the destination (right and bottom exclusive), as picture playing
    // does: device units to millimetres by the header's reference device, then the frame's
    // extent onto the rectangle's.
    TEmfMapping MappingOnto(const TDrawRect& destination) const;
    // Replays every drawing record in order.
    void Play(CDrawTarget& target) const;

private:
    struct Record {
        uint32_t type = 0;
        TDrawRect rect;  // clip rectangle
        bool flag = false;  // clip: a rectangle is given
        uint32_t value = 0;  // mode, object index
        TDrawPoint point;
        TDrawPen pen;
    };
    bool Fail(std::string* reason, const std::string& why);
    bool ParseWmf(const uint8_t* data, size_t size, std::string* reason);

    TEmfHeader header_;
    std::vector<Record> records_;
};

}  // namespace halvarn
