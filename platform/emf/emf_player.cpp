/*
 * Decodes an enhanced metafile, or a Windows metafile with a placeable header, into one list of
 * records that can be replayed onto a drawing target. ParseFile loads the bytes and hands them to
 * Parse, which branches to ParseWmf when the first four bytes are the placeable key. Both parsers
 * check a record's size before reading its fields and track which object slots are live, so Play
 * forwards the stored records without checking them again. Failures go through Fail, which leaves
 * the picture empty. Play passes coordinates on unscaled; MappingOnto computes the scale
 * separately from the header.
 */
#include "platform/emf/emf_player.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/emf/emf_format.h"

namespace halvarn {
namespace {

constexpr size_t kMaxFileSize = size_t{1} << 30;
constexpr uint32_t kMaxHandles = 0xFFFF;
constexpr uint32_t kMaxDashEntries = 16;  // as many as a user style may have

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;  // a Windows metafile's placeable header

// Values are assembled byte by byte, so records need no alignment and the host's byte order does
// not matter.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
int16_t I16(const uint8_t* p) { return static_cast<int16_t>(U16(p)); }

// Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or more
// would run into the sign bit.
uint32_t U32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
int32_t I32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }
TDrawRect Rect(const uint8_t* p) { return {I32(p), I32(p + 4), I32(p + 8), I32(p + 12)}; }

// Stock pens have the high bit set, far above the largest table index, so the two cannot be
// confused. Other stock objects are not accepted.
bool IsStockPen(uint32_t index) {
    return index == CDrawTarget::kStockWhitePen || index == CDrawTarget::kStockBlackPen ||
           index == CDrawTarget::kStockNullPen;
}

}  // namespace

// Drops whatever was parsed so far, so a failed parse leaves neither header nor records behind.
// reason may be null. The result is always false, so callers can return it directly.
bool CEmfPicture::Fail(std::string* reason, const std::string& why) {
    if (reason) *reason = why;
    header_ = {};
    records_.clear();
    return false;
}

bool CEmfPicture::ParseFile(const std::string& path, std::string* reason) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return Fail(reason, "cannot open the file");
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0;) {
        // Tested before the chunk is appended, so the buffer never holds more than 1 GiB; a file
        // of exactly that size still passes.
        if (bytes.size() + n > kMaxFileSize) return Fail(reason, "file too large");
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    // fread also returns 0 on an error; without this test a partly read file would be parsed as if
    // it were complete.
    if (std::ferror(file.get())) return Fail(reason, "read error");
    return Parse(bytes.data(), bytes.size(), reason);
}

// Walks the records from the end of the header to the end-of-file record and ignores what follows
// it. Earlier contents are dropped first, so one object can parse several files in turn. The
// position never passes total, which keeps the unsigned total - at from wrapping.
bool CEmfPicture::Parse(const uint8_t* data, size_t size, std::string* reason) {
    header_ = {};
    records_.clear();
    if (data && size >= 4 && U32(data) == kPlaceableKey) return ParseWmf(data, size, reason);
    // The last fixed field read below sits at offset 84 and takes 4 bytes, hence 88.
    if (!data || size < 88) return Fail(reason, "too short for a header");
    const uint32_t headerSize = U32(data + 4);
    if (U32(data) != emf::kHeader || headerSize < 88 || headerSize % 4 || headerSize > size)
        return Fail(reason, "no metafile header");
    if (U32(data + 40) != emf::kSignature) return Fail(reason, "bad signature");
    const uint32_t total = U32(data + 48);
    // From here on total, not size, bounds the records, so extra bytes after the stated size are
    // tolerated.
    if (total < headerSize || total > size) return Fail(reason, "stated size does not match the file");
    header_.bounds = Rect(data + 8);
    header_.frame = Rect(data + 24);
    header_.handles = U32(data + 56) & 0xFFFF;
    const uint32_t descriptionChars = U32(data + 60);
    const uint32_t descriptionOffset = U32(data + 64);
    header_.devicePixelsX = I32(data + 72);
    header_.devicePixelsY = I32(data + 76);
    header_.deviceMillimetresX = I32(data + 80);
    header_.deviceMillimetresY = I32(data + 84);
    if (header_.handles < 1 || header_.handles > kMaxHandles) return Fail(reason, "bad handle count");
    if (header_.devicePixelsX <= 0 || header_.devicePixelsY <= 0 || header_.deviceMillimetresX <= 0 ||
        header_.deviceMillimetresY <= 0)
        return Fail(reason, "bad reference device");
    if (header_.frame.right <= header_.frame.left || header_.frame.bottom <= header_.frame.top)
        return Fail(reason, "empty frame");
    if (descriptionChars) {
        // The description must lie inside the header. The sum is taken in 64 bits so that a huge
        // character count cannot wrap past the test. With a 108-byte header and offset 88, 10
        // characters just fit: 88 + 20 = 108.
        if (descriptionOffset < 88 || uint64_t{descriptionOffset} + uint64_t{descriptionChars} * 2 > headerSize)
            return Fail(reason, "description outside the file");
        for (uint32_t i = 0; i < descriptionChars; ++i) {
            const uint8_t* c = data + descriptionOffset + 2 * i;
            header_.description.push_back(static_cast<char16_t>(c[0] | c[1] << 8));
        }
    }

    // An entry is true while its slot holds a created pen. Slot 0 is never set, because the index
    // test below starts at 1.
    std::vector<bool> live(header_.handles, false);
    size_t at = headerSize;
    bool ended = false;
    while (!ended) {
        if (total - at < 8) return Fail(reason, "records end without an end-of-file record");
        const uint8_t* p = data + at;
        const uint32_t type = U32(p);
        const uint32_t recordSize = U32(p + 4);
        // The minimum of 8 also keeps the loop moving: a stated size of 0 would read the same
        // record forever.
        if (recordSize < 8 || recordSize % 4 || recordSize > total - at) return Fail(reason, "bad record size");
        Record r;
        r.type = type;
        // Tests the record's own size, already known to fit in the data, so fields read after it
        // stay in bounds.
        auto need = [&](uint32_t n) { return recordSize >= n; };
        auto index = [&](uint32_t i) { return i >= 1 && i < header_.handles; };
        switch (type) {
        case emf::kEof:
            if (!need(20)) return Fail(reason, "short end-of-file record");
            ended = true;
            break;
        case emf::kSetMapMode:
        case emf::kSetBkMode:
            if (!need(12)) return Fail(reason, "short mode record");
            r.value = U32(p + 8);
            break;
        case emf::kMoveToEx:
        case emf::kLineTo:
            if (!need(16)) return Fail(reason, "short point record");
            r.point = {I32(p + 8), I32(p + 12)};
            break;
        case emf::kBeginPath:
        case emf::kEndPath:
            break;
        case emf::kStrokePath:
            if (!need(24)) return Fail(reason, "short stroke record");
            break;
        case emf::kSelectObject:
            if (!need(12)) return Fail(reason, "short select record");
            r.value = U32(p + 8);
            // The range test comes before the lookup, which would otherwise read outside live.
            if (!IsStockPen(r.value) && !(index(r.value) && live[r.value]))
                return Fail(reason, "selects an object that does not exist");
            break;
        case emf::kDeleteObject:
            if (!need(12)) return Fail(reason, "short delete record");
            r.value = U32(p + 8);
            if (!index(r.value) || !live[r.value]) return Fail(reason, "deletes an object that does not exist");
            live[r.value] = false;
            break;
        case emf::kCreatePen:
            if (!need(28)) return Fail(reason, "short pen record");
            r.value = U32(p + 8);
            if (!index(r.value)) return Fail(reason, "pen index outside the handle table");
            r.pen.style = U32(p + 12);
            // The width is stored as a point; its y part, at offset 20, is not used.
            r.pen.width = U32(p + 16);
            r.pen.colour = U32(p + 24);
            live[r.value] = true;
            break;
        case emf::kExtCreatePen: {
            if (!need(52)) return Fail(reason, "short pen record");
            r.value = U32(p + 8);
            if (!index(r.value)) return Fail(reason, "pen index outside the handle table");
            // These are the sizes of an attached bitmap's header and bits; both must be 0.
            if (U32(p + 16) != 0 || U32(p + 24) != 0) return Fail(reason, "pattern pens are not supported");
            r.pen.geometric = true;
            r.pen.style = U32(p + 28);
            r.pen.width = U32(p + 32);
            if (U32(p + 36) != emf::kBrushSolid) return Fail(reason, "only solid pen brushes are supported");
            r.pen.colour = U32(p + 40);
            const uint32_t entries = U32(p + 48);
            // Dividing the room instead of multiplying the count avoids an overflow: a 60-byte
            // record leaves 8 bytes, so at most 2 entries. need(52) has already ruled out a
            // wrapping subtraction.
            if (entries > kMaxDashEntries || entries > (recordSize - 52) / 4)
                return Fail(reason, "dash entries outside the record");
            if ((r.pen.style & emf::kPenStyleMask) == emf::kPenUserStyle && entries == 0)
                return Fail(reason, "user style without dashes");
            for (uint32_t i = 0; i < entries; ++i) r.pen.dashes.push_back(U32(p + 52 + 4 * i));
            live[r.value] = true;
            break;
        }
        case emf::kExtSelectClipRgn: {
            if (!need(16)) return Fail(reason, "short clip record");
            const uint32_t regionSize = U32(p + 8);
            if (U32(p + 12) != emf::kRegionCopy) return Fail(reason, "only copied clip regions are supported");
            if (regionSize > recordSize - 16) return Fail(reason, "clip region outside the record");
            if (regionSize == 0) break;  // no clipping
            // A 32-byte region header and one 16-byte rectangle make 48, the least accepted. The
            // region starts at offset 16, so its rectangle is at 16 + 32 = 48.
            if (regionSize < emf::kRegionHeaderSize + 16 || U32(p + 16) != emf::kRegionHeaderSize ||
                U32(p + 20) != emf::kRegionRectangles || U32(p + 24) != 1)
                return Fail(reason, "only one-rectangle clip regions are supported");
            r.flag = true;
            r.rect = Rect(p + 48);
            break;
        }
        default:
            // An unknown type fails the whole parse instead of being skipped, so no picture is
            // replayed with parts left out.
            return Fail(reason, "record type " + std::to_string(type) + " is not part of an overlay");
        }
        // The end record only stops the loop and is not stored.
        if (!ended) records_.push_back(r);
        at += recordSize;
    }
    return true;
}

// Translates the 16-bit records into the enhanced record types, so Play needs a single set of
// cases. Parse has already cleared the old contents and matched the key.
bool CEmfPicture::ParseWmf(const uint8_t* data, size_t size, std::string* reason) {
    // Placeable header (22 bytes): key, handle, bounding box (4 × int16), units per inch,
    // reserved, checksum. Then the metafile header (18 bytes).
    if (size < 22 + 18) return Fail(reason, "too short for a Windows metafile");
    const int left = I16(data + 6), top = I16(data + 8), right = I16(data + 10), bottom = I16(data + 12);
    const int inch = U16(data + 14);
    if (inch == 0 || right <= left || bottom <= top) return Fail(reason, "bad placeable header");
    const uint8_t* h = data + 22;
    if (U16(h) > 2 || U16(h + 2) != 9) return Fail(reason, "bad Windows metafile header");
    const uint32_t objects = U16(h + 10);
    // Device units are logical units: 2540 / inch hundredths of a millimetre each.
    header_.devicePixelsX = header_.devicePixelsY = inch * 10;
    // At 1000 units per inch this states 10000 units over 254 mm, from which MappingOnto gets 100
    // * 254 / 10000 = 2.54 hundredths of a millimetre per unit, the same as 2540 / 1000.
    header_.deviceMillimetresX = header_.deviceMillimetresY = 254;
    header_.frame = {left * 2540 / inch, top * 2540 / inch, right * 2540 / inch, bottom * 2540 / inch};
    // The box's right and bottom are treated as exclusive and those of bounds as inclusive, hence
    // the 1 taken off.
    header_.bounds = {left, top, right - 1, bottom - 1};
    // One more than the object count, because slot 0 stays unused: 2 objects get slots 1 and 2.
    header_.handles = objects + 1;
    // The integer division can collapse a box that passed the first test: at 5000 units per inch,
    // a right edge of 1 becomes 2540 / 5000 = 0.
    if (header_.frame.right <= header_.frame.left || header_.frame.bottom <= header_.frame.top)
        return Fail(reason, "empty frame");
    std::vector<bool> live(header_.handles, false);
    size_t at = 22 + 18;
    for (;;) {
        if (size - at < 6) return Fail(reason, "records end without an end-of-file record");
        const uint8_t* p = data + at;
        // Sizes count 16-bit words. Doubling in 64 bits keeps a large count from wrapping into a
        // small one that would pass the test below.
        const uint64_t bytes = uint64_t{U32(p)} * 2;
        const uint16_t function = U16(p + 4);
        if (bytes < 6 || bytes > size - at) return Fail(reason, "bad record size");
        auto need = [&](uint64_t n) { return bytes >= n; };
        Record r;
        switch (function) {
        case 0x0000:  // end of file
            return true;
        case 0x0103:  // set map mode
        case 0x0102:  // set background mode
            if (!need(8)) return Fail(reason, "short mode record");
            r.type = function == 0x0103 ? emf::kSetMapMode : emf::kSetBkMode;
            r.value = U16(p + 6);
            break;
        case 0x0214:  // move to (y, x)
        case 0x0213:  // line to (y, x)
            if (!need(10)) return Fail(reason, "short point record");
            r.type = function == 0x0214 ? emf::kMoveToEx : emf::kLineTo;
            r.point = {I16(p + 8), I16(p + 6)};
            break;
        case 0x0416:  // intersect clip rectangle (bottom, right, top, left)
            if (!need(14)) return Fail(reason, "short clip record");
            r.type = emf::kExtSelectClipRgn;
            r.flag = true;
            r.rect = {I16(p + 12), I16(p + 10), I16(p + 8), I16(p + 6)};
            break;
        case 0x02FA: {  // create pen: style, width (x, y), colour; takes the lowest free slot
            if (!need(16)) return Fail(reason, "short pen record");
            // The record names no slot, so the choice here decides which pen later selects refer
            // to. With 1 and 3 live, a new pen takes 2.
            uint32_t slot = 1;
            while (slot < header_.handles && live[slot]) ++slot;
            if (slot >= header_.handles) return Fail(reason, "more objects than the header allows");
            r.type = emf::kCreatePen;
            r.value = slot;
            r.pen.style = U16(p + 6);
            // A negative width becomes 0; converted straight to unsigned it would be enormous.
            r.pen.width = static_cast<uint32_t>(std::max<int>(0, I16(p + 8)));
            r.pen.colour = U32(p + 12);
            live[slot] = true;
            break;
        }
        case 0x012D:  // select object
        case 0x01F0: {  // delete object
            if (!need(8)) return Fail(reason, "short object record");
            // Object numbers in the file start at 0 and slots at 1, so object 0 is slot 1.
            const uint32_t slot = uint32_t{U16(p + 6)} + 1;
            if (slot >= header_.handles || !live[slot]) return Fail(reason, "object that does not exist");
            r.type = function == 0x012D ? emf::kSelectObject : emf::kDeleteObject;
            r.value = slot;
            if (function == 0x01F0) live[slot] = false;
            break;
        }
        default:
            return Fail(reason, "record function " + std::to_string(function) + " is not part of an overlay");
        }
        records_.push_back(r);
        at += static_cast<size_t>(bytes);
    }
}

// A device coordinate x lands at x * scaleX + offsetX. With 0.25 mm units, a frame from 2500 to
// 12500 and a destination from 0 to 200, scaleX is 25 * 200 / 10000 = 0.5 and offsetX is -50, so x
// = 100 lands on 0 and x = 500 on 200.
TEmfMapping CEmfPicture::MappingOnto(const TDrawRect& d) const {
    const TDrawRect& f = header_.frame;
    TEmfMapping m;
    // Widened before subtracting, since the difference of two 32-bit edges may not fit in 32 bits.
    const double frameW = double(f.right) - f.left;
    const double frameH = double(f.bottom) - f.top;
    // An empty or failed picture has a zero frame; the mapping is then returned as constructed and
    // nothing is divided by zero.
    if (frameW <= 0 || frameH <= 0 || header_.devicePixelsX <= 0 || header_.devicePixelsY <= 0) return m;
    const double unitX = 100.0 * header_.deviceMillimetresX / header_.devicePixelsX;  // 0.01 mm per unit
    const double unitY = 100.0 * header_.deviceMillimetresY / header_.devicePixelsY;
    const double destW = double(d.right) - d.left;
    const double destH = double(d.bottom) - d.top;
    m.scaleX = unitX * destW / frameW;
    m.scaleY = unitY * destH / frameH;
    m.offsetX = d.left - f.left * destW / frameW;
    m.offsetY = d.top - f.top * destH / frameH;
    return m;
}

// Replays in file order. Pen indexes are those of the file, or the slots ParseWmf chose, and are
// not taken from the target's AllocateObjectIndex, so the target must accept them as they come.
void CEmfPicture::Play(CDrawTarget& target) const {
    for (const Record& r : records_) {
        switch (r.type) {
        case emf::kSetMapMode: target.SetMapMode(r.value); break;
        case emf::kSetBkMode: target.SetBackgroundMode(r.value); break;
        case emf::kMoveToEx: target.MoveTo(r.point); break;
        case emf::kLineTo: target.LineTo(r.point); break;
        case emf::kBeginPath: target.BeginPath(); break;
        case emf::kEndPath: target.EndPath(); break;
        case emf::kStrokePath: target.StrokePath(); break;
        case emf::kSelectObject: target.SelectObject(r.value); break;
        case emf::kDeleteObject: target.DeleteObject(r.value); break;
        case emf::kCreatePen:
        // Both pen kinds share one call; the pen's geometric flag tells them apart.
        case emf::kExtCreatePen: target.CreatePen(r.value, r.pen); break;
        case emf::kExtSelectClipRgn:
            if (r.flag)
                target.SetClipRect(r.rect);
            else
                target.RemoveClip();
            break;
        default: break;
        }
    }
}

}  // namespace halvarn
