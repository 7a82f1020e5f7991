/*
 * Adds MSG-specific corrections to the positions the xRIT navigation computes. Initialise lets the
 * xRIT part read its records, then keeps an image description handed over earlier or looks for one
 * in the cycle's prologue; for HRV, SetHRVWindows turns it into a boundary line, a column shift
 * and a flag. PixelToIndex and IndexToPixel apply that state in opposite directions and must be
 * changed together. Relayed MET5, MET6 and MET7 images have their navigation record rewritten in
 * CorrectMeteosat instead.
 */
#include "missions/msg_xrit_navigation.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "missions/msg_cycle_prologue.h"
#include "missions/msg_xrit_file.h"
#include "navigation/pixel_arithmetic.h"
#include "platform/archive_stream.h"

namespace halvarn {

namespace {

// Record fields are packed, so many are unaligned (the longitude float starts at byte 1), and
// memcpy can read them there. Nothing checks the bounds: the caller must have sizeof(T) bytes left
// after *at.
template <class T>
T Take(const uint8_t* record, size_t* at) {
    T value;
    std::memcpy(&value, record + *at, sizeof value);
    *at += sizeof value;
    return value;
}

void ReadGrid(const uint8_t* record, size_t* at, TSEVIRIImageDescription::Grid* grid) {
    grid->lines = Take<int32_t>(record, at);
    grid->columns = Take<int32_t>(record, at);
    grid->lineStep = Take<float>(record, at);
    grid->columnStep = Take<float>(record, at);
    grid->origin = Take<uint8_t>(record, at);
}

void SerializeGrid(CArchiveStream& ar, TSEVIRIImageDescription::Grid& grid) {
    if (ar.IsStoring())
        ar << grid.lines << grid.columns << grid.lineStep << grid.columnStep << grid.origin;
    else
        ar >> grid.lines >> grid.columns >> grid.lineStep >> grid.columnStep >> grid.origin;
}

int32_t Clamped(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

// The projection factors of old first-generation relays count whole degrees.
int32_t ScaledFactor(int32_t factor) {
    // 32767 * 65536 = 2147418112 still fits; from 32768 on the product saturates at INT32_MAX
    // instead of wrapping to a negative factor.
    return Clamped(int64_t{factor} * 65536);
}

bool Is(const std::string& text, const char* what) { return strcasecmp(text.c_str(), what) == 0; }

}  // namespace

// Each Take starts where the last one ended, so the reads must keep the record's order. That puts
// visIR at byte 5, hrv at 22, the twelve coverage values at 39, the two directions at 87 and the
// channel bytes at 89, ending exactly at 101.
TSEVIRIImageDescription TSEVIRIImageDescription::FromRecord(
    const uint8_t (&record)[CSEVIRIPrologue::kImageDescriptionLength]) {
    TSEVIRIImageDescription d;
    size_t at = 0;
    d.projectionType = Take<uint8_t>(record, &at);
    d.subSatelliteLongitude = Take<float>(record, &at);
    ReadGrid(record, &at, &d.visIR);
    ReadGrid(record, &at, &d.hrv);
    for (int32_t* field : {&d.southernLine, &d.northernLine, &d.easternColumn, &d.westernColumn, &d.lowerSouthernLine,
                           &d.lowerNorthernLine, &d.lowerEasternColumn, &d.lowerWesternColumn, &d.upperSouthernLine,
                           &d.upperNorthernLine, &d.upperEasternColumn, &d.upperWesternColumn})
        *field = Take<int32_t>(record, &at);
    d.imageProcessingDirection = Take<uint8_t>(record, &at);
    d.pixelGenerationDirection = Take<uint8_t>(record, &at);
    std::memcpy(d.plannedChannelProcessing, record + at, sizeof d.plannedChannelProcessing);
    return d;
}

CMSGXRITNavigation::CMSGXRITNavigation() : CXRITNavigation(kTypeMSGXRIT) {}

// Separate from Reset so that Initialise can clear these values after the xRIT part has read its
// records, without wiping those records.
void CMSGXRITNavigation::ResetOwnValues() {
    m_bDescriptionLoaded = 0;
    m_description = {};
    m_nBoundaryLine = 0;
    m_nColumnShift = 0;
    m_bBoundaryInSegment = 0;
}

void CMSGXRITNavigation::Reset() {
    CXRITNavigation::Reset();
    ResetOwnValues();
}

void CMSGXRITNavigation::CopyFrom(const CNavigation& other) {
    CXRITNavigation::CopyFrom(other);
    const auto* msg = dynamic_cast<const CMSGXRITNavigation*>(&other);
    if (!msg) return;
    m_bDescriptionLoaded = msg->m_bDescriptionLoaded;
    m_description = msg->m_description;
    m_nBoundaryLine = msg->m_nBoundaryLine;
    m_nColumnShift = msg->m_nColumnShift;
    m_bBoundaryInSegment = msg->m_bBoundaryInSegment;
}

// The flag tells the reader whether description fields follow, so it has to precede them. Loading
// clears the description first; an archive stored without one then leaves defaults, not the
// previous record.
void CMSGXRITNavigation::Serialize(CArchiveStream& ar) {
    CXRITNavigation::Serialize(ar);
    TSEVIRIImageDescription& d = m_description;
    if (ar.IsStoring()) {
        ar << kVersion << m_bDescriptionLoaded;
    } else {
        int32_t version = 0;
        ar >> version >> m_bDescriptionLoaded;
        d = {};
    }
    if (m_bDescriptionLoaded) {
        int32_t* coverage[] = {&d.southernLine, &d.northernLine, &d.easternColumn, &d.westernColumn,
                               &d.lowerSouthernLine, &d.lowerNorthernLine, &d.lowerEasternColumn,
                               &d.lowerWesternColumn, &d.upperSouthernLine, &d.upperNorthernLine,
                               &d.upperEasternColumn, &d.upperWesternColumn};
        if (ar.IsStoring()) {
            ar << d.projectionType << d.subSatelliteLongitude;
            SerializeGrid(ar, d.visIR);
            SerializeGrid(ar, d.hrv);
            for (int32_t* field : coverage) ar << *field;
            ar << d.imageProcessingDirection << d.pixelGenerationDirection;
            for (uint8_t& b : d.plannedChannelProcessing) ar << b;
        } else {
            ar >> d.projectionType >> d.subSatelliteLongitude;
            SerializeGrid(ar, d.visIR);
            SerializeGrid(ar, d.hrv);
            for (int32_t* field : coverage) ar >> *field;
            ar >> d.imageProcessingDirection >> d.pixelGenerationDirection;
            for (uint8_t& b : d.plannedChannelProcessing) ar >> b;
        }
    }
    if (ar.IsStoring())
        ar << m_nBoundaryLine << m_nColumnShift << m_bBoundaryInSegment;
    else
        ar >> m_nBoundaryLine >> m_nColumnShift >> m_bBoundaryInSegment;
}

void CMSGXRITNavigation::SetImageDescription(const TSEVIRIImageDescription& description) {
    m_description = description;
    m_bDescriptionLoaded = 1;
}

// Does nothing without a loaded description. An origin outside 0 to 3 keeps the boundary and shift
// already held, which are zero when Initialise makes the call.
void CMSGXRITNavigation::SetHRVWindows(int32_t loff, int32_t lines, int32_t segment) {
    if (!m_bDescriptionLoaded) return;
    const TSEVIRIImageDescription& d = m_description;
    // Native lines run through the whole image: native l is image line LOFF + 1 - l, with the
    // image's LOFF that of segment 1 (each later segment's LOFF is lower by the lines before it).
    const int64_t imageLoff = int64_t{loff} + (int64_t{std::max(segment, 1)} - 1) * lines;
    // The boundary is the upper window's southernmost line: the line named LowerNorthLine
    // already holds the upper window's data (so real segments show), and it and the lines
    // north of it take the shift. The planned lines count from the south (origins 1, 2) or
    // from the north (0, 3).
    int64_t boundary = m_nBoundaryLine;
    switch (d.hrv.origin) {
    case 0:
    case 3: boundary = imageLoff + 1 - (int64_t{d.hrv.lines} + 1 - d.lowerNorthernLine); break;
    case 1:
    case 2: boundary = imageLoff + 1 - d.lowerNorthernLine; break;
    default: break;
    }
    if (boundary < INT32_MIN || boundary > INT32_MAX) return;  // no grid of this earth
    m_nBoundaryLine = static_cast<int32_t>(boundary);
    // The segment holds native lines LOFF - NL + 1 to LOFF. LOFF 2784 with 464 lines means 2321 to
    // 2784, so boundary 2569 sets the flag; a boundary equal to LOFF does not.
    m_bBoundaryInSegment = int64_t{loff} - lines < boundary && boundary < loff ? 1 : 0;
    int64_t shift = m_nColumnShift;
    switch (d.hrv.origin) {
    case 0:
    case 2: shift = int64_t{d.upperWesternColumn} - d.lowerWesternColumn; break;
    case 1:
    case 3: shift = int64_t{d.lowerWesternColumn} - d.upperWesternColumn; break;
    default: break;
    }
    // Clearing the flag turns the shift off for the whole segment, as IsShiftedLine tests it
    // first; the boundary stays stored.
    if (shift < INT32_MIN || shift > INT32_MAX) {
        m_bBoundaryInSegment = 0;
        return;
    }
    m_nColumnShift = static_cast<int32_t>(shift);
}

bool CMSGXRITNavigation::Initialise(CAcquiredFile* file, CAvailableDataProduct* product, CAvailableData* tree) {
    // A record handed over by the tree survives the xRIT part's reset; the rest is this file's.
    const bool handedOver = m_bDescriptionLoaded != 0;
    const TSEVIRIImageDescription description = m_description;
    if (!CXRITNavigation::Initialise(file, product, tree)) return false;
    // Drops what an earlier file left behind. It clears the description too, so it must run
    // between saving the handed-over record and putting it back.
    ResetOwnValues();
    if (handedOver) SetImageDescription(description);
    UseCGMSEarth();

    const std::string source = file->GetSourceName(true);
    const std::string subType = file->GetSubtypeName(true);
    const std::string channel = file->GetProductText(true);
    if (strncasecmp(subType.c_str(), "MSG", 3) == 0 && !m_bDescriptionLoaded) {
        const std::string path = FindCycleProloguePath(tree, source, subType, file->GetTime(true));
        CSEVIRIPrologue prologue;
        uint8_t record[CSEVIRIPrologue::kImageDescriptionLength];
        std::string problem;
        if (!path.empty()) {
            // A failed read is logged for HRV alone, the one channel whose windows are set below.
            // An empty path is passed over silently, and neither case makes Initialise fail.
            if (ReadCyclePrologue(path, &prologue, &problem) && prologue.GetImageDescription(record))
                SetImageDescription(TSEVIRIImageDescription::FromRecord(record));
            else if (Is(channel, "HRV"))
                LogToTree(tree, "HRV windows of " + file->GetName() + " unknown: " + problem);
        }
    }
    if (Is(channel, "HRV") && m_bDescriptionLoaded)
        SetHRVWindows(GetNavigationRecord().loff, GetStructureRecord().lines, file->GetSegmentNumber(true));
    if (Is(subType, "MET5") || Is(subType, "MET6") || Is(subType, "MET7")) CorrectMeteosat(file, subType, channel, source);
    return true;
}

// Offsets and factors are changed relative to their current values, so this must run once per
// freshly read record; a second run would scale and shift them again.
void CMSGXRITNavigation::CorrectMeteosat(CAcquiredFile* file, const std::string& subType, const std::string& channel,
                                         const std::string& source) {
    static const int64_t kNewFormat = CheckedUTCSeconds(2005, 10, 25, 12, 0, 0);
    TXRITNavigationRecord& n = MutableNavigationRecord();
    const int32_t columns = file->GetColumns(std::string(), true);
    const int32_t imageLines = file->GetImageLines(std::string(), true);
    const bool visible = Is(channel, "VIS006");
    const bool infraRedOrVapour = Is(channel, "IR_120") || Is(channel, "WV_073");
    if (file->GetTime(true) < kNewFormat) {
        // Old offsets are turned round the image centre: with 5000 columns and lines, a coff of 10
        // becomes 2500 - 10 = 2490 and a loff of 10 becomes 2500 - 10 + 1 = 2491.
        n.coff = Clamped(int64_t{columns / 2} - n.coff);
        n.loff = Clamped(int64_t{imageLines / 2} - n.loff + 1);
        n.cfac = ScaledFactor(n.cfac);
        n.lfac = ScaledFactor(n.lfac);
        if (Is(subType, "MET5")) {
            if (visible) {
                columnShift = 18;
                lineShift = 1;
            } else if (infraRedOrVapour) {
                n.coff = Clamped(int64_t{n.coff} + 9);
                n.loff = Clamped(int64_t{n.loff} + 1);
                columnShift = 8;
                lineShift = 1;
            }
        } else if (Is(subType, "MET7")) {
            if (visible) {
                columnShift = 21;
                lineShift = 1;
            } else if (infraRedOrVapour) {
                n.coff = Clamped(int64_t{n.coff} + 8);
                n.loff = Clamped(int64_t{n.loff} - 1);
                columnShift = 21;
                lineShift = -3;
            }
        }
        return;
    }
    columnShift = 32;
    lineShift = 0;
    // A zero coff from these sources is treated as counted from the centre, so half the image is
    // added: 5000 columns give coff 2500. Nonzero offsets stay as received.
    if ((Is(source, "MSG2") || Is(source, "MSG3")) && n.coff == 0) {
        n.coff = columns / 2;
        n.loff = Clamped(int64_t{n.loff} + imageLines / 2);
        const std::string first4 = channel.substr(0, 4);
        if (first4 == "00_7") {
            columnShift = 15;
            lineShift = -29;
        } else if (first4 == "06_4" || first4 == "11_5") {
            columnShift = 15;
            lineShift = -31;
        }
    }
}

// With a shift of 2000, column 100 of a shifted line is looked up as 2100. The sum is formed in 64
// bits so that it cannot overflow before ToPixel judges it.
bool CMSGXRITNavigation::PixelToIndex(int column, int line, int64_t* index) const {
    int shifted = column;
    if (IsShiftedLine(line) && !navigation_detail::ToPixel(int64_t{column} + m_nColumnShift, &shifted)) return false;
    return CXRITNavigation::PixelToIndex(shifted, line, index);
}

// Reverses PixelToIndex: column 2100 comes back as 100. The same line test works both ways because
// only the column moves. Results go to out last, so a failed call leaves it untouched.
bool CMSGXRITNavigation::IndexToPixel(int64_t index, int out[2]) const {
    int pixel[2];
    if (!out || !CXRITNavigation::IndexToPixel(index, pixel)) return false;
    if (IsShiftedLine(pixel[1]) && !navigation_detail::ToPixel(int64_t{pixel[0]} - m_nColumnShift, &pixel[0]))
        return false;
    out[0] = pixel[0];
    out[1] = pixel[1];
    return true;
}

}  // namespace halvarn
