#pragma once
// Record types and fixed values of the enhanced metafile format (MS-EMF) that the recorder
// writes and the player reads.
#include <cstdint>

namespace halvarn::emf {

enum RecordType : uint32_t {
    kHeader = 1,
    kEof = 14,
    kSetMapMode = 17,
    kSetBkMode = 18,
    kMoveToEx = 27,
    kSelectObject = 37,
    kCreatePen = 38,
    kDeleteObject = 40,
    kLineTo = 54,
    kBeginPath = 59,
    kEndPath = 60,
    kStrokePath = 64,
    kExtSelectClipRgn = 75,
    kExtCreatePen = 95,
};

constexpr uint32_t kSignature = 0x464D4520;  // " EMF"
constexpr uint32_t kVersion = 0x00010000;
constexpr uint32_t kHeaderSize = 108;        // with both header extensions
constexpr uint32_t kRegionCopy = 5;          // RGN_COPY
constexpr uint32_t kRegionRectangles = 1;    // RDH_RECTANGLES
constexpr uint32_t kRegionHeaderSize = 32;   // RGNDATAHEADER

// Pen style bits.
constexpr uint32_t kPenSolid = 0;
constexpr uint32_t kPenUserStyle = 7;
constexpr uint32_t kPenStyleMask = 0x0F;
constexpr uint32_t kPenEndCapRound = 0x0000;
constexpr uint32_t kPenJoinRound = 0x0000;
constexpr uint32_t kPenGeometric = 0x00010000;
constexpr uint32_t kBrushSolid = 0;

// The reference device every file states: 0.25 mm per device unit, whatever the screen.
constexpr int32_t kDevicePixels = 4000;
constexpr int32_t kDeviceMillimetres = 1000;
constexpr int32_t kHundredthsPerUnit = 25;

}  // namespace halvarn::emf
