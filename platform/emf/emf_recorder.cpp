/*
 * Turns drawing calls into little-endian EMF records appended to one byte buffer, with the header
 * written last over space kept at its front. Each call opens a record through Begin, which takes
 * the full record size in advance, then adds its fields with Put; nothing checks that the two
 * agree. The line calls also track the position, the clip and inclusive bounds, since the header
 * must state what was drawn. Lines inside a path gather in separate bounds, which reach the
 * picture's only through StrokePath.
 */
#include "platform/emf/emf_recorder.h"

#include <algorithm>
#include <cstring>

#include "platform/emf/emf_format.h"

namespace halvarn {

CEmfRecorder::CEmfRecorder(const TDrawRect& frame, const std::u16string& description) : frame_(frame) {
    bytes_.resize(emf::kHeaderSize);  // filled by Finish
    descriptionChars_ = description.size();
    for (char16_t c : description) {
        bytes_.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes_.push_back(static_cast<uint8_t>(c >> 8));
    }
    while (bytes_.size() % 4) bytes_.push_back(0);
    // Taken after the padding, so that the next record starts on a four-byte boundary;
    // descriptionChars_ leaves the padding out.
    headerRecordSize_ = static_cast<uint32_t>(bytes_.size());  // the description is part of it
    // The header counts as a record but does not pass through Begin.
    records_ = 1;
}

void CEmfRecorder::Put(uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void CEmfRecorder::Begin(uint32_t type, uint32_t size) {
    Put(type);
    Put(size);
    ++records_;
}

void CEmfRecorder::PutRect(const TDrawRect& r) {
    Put(static_cast<uint32_t>(r.left));
    Put(static_cast<uint32_t>(r.top));
    Put(static_cast<uint32_t>(r.right));
    Put(static_cast<uint32_t>(r.bottom));
}

void CEmfRecorder::Extend(TDrawRect& b, bool& any, TDrawPoint p) {
    if (clipped_) {  // what the clip cuts off is not drawn, so not part of the bounds
        // The clip's right edge is exclusive: with 0 to 100, an x of 150 becomes 99. The inner max
        // covers an empty clip, as std::clamp needs its low limit no higher than its high one.
        p.x = std::clamp(p.x, clip_.left, std::max(clip_.left, clip_.right - 1));
        p.y = std::clamp(p.y, clip_.top, std::max(clip_.top, clip_.bottom - 1));
    }
    // The first point sets all four sides; otherwise the rectangle's earlier values would stretch
    // the bounds.
    if (!any) {
        b = {p.x, p.y, p.x, p.y};
        any = true;
        return;
    }
    b.left = std::min(b.left, p.x);
    b.top = std::min(b.top, p.y);
    b.right = std::max(b.right, p.x);
    b.bottom = std::max(b.bottom, p.y);
}

void CEmfRecorder::SetClipRect(const TDrawRect& rect) {
    clip_ = rect;
    clipped_ = true;
    Begin(emf::kExtSelectClipRgn, 16 + emf::kRegionHeaderSize + 16);
    Put(emf::kRegionHeaderSize + 16);
    Put(emf::kRegionCopy);
    Put(emf::kRegionHeaderSize);
    Put(emf::kRegionRectangles);
    Put(1);
    Put(16);
    PutRect(rect);  // bounds
    PutRect(rect);  // the one rectangle (right and bottom exclusive, as RGNDATA has them)
}

void CEmfRecorder::RemoveClip() {
    clipped_ = false;
    Begin(emf::kExtSelectClipRgn, 16);
    Put(0);
    Put(emf::kRegionCopy);
}

void CEmfRecorder::SetMapMode(uint32_t mode) {
    Begin(emf::kSetMapMode, 12);
    Put(mode);
}

void CEmfRecorder::SetBackgroundMode(uint32_t mode) {
    Begin(emf::kSetBkMode, 12);
    Put(mode);
}

void CEmfRecorder::CreatePen(uint32_t index, const TDrawPen& pen) {
    // Index 0 stands for the metafile itself, so a highest pen index of 3 gives 4 handles.
    // Deleting a pen does not lower the count.
    handles_ = std::max(handles_, index + 1);
    if (!pen.geometric) {
        Begin(emf::kCreatePen, 28);
        Put(index);
        Put(pen.style);
        Put(pen.width);
        Put(0);  // the y part of the width is not used
        Put(pen.colour);
        return;
    }
    const auto entries = static_cast<uint32_t>(pen.dashes.size());
    // Thirteen fixed fields take 52 bytes, and each dash entry four more: two dashes make 60.
    const uint32_t size = 52 + 4 * entries;
    Begin(emf::kExtCreatePen, size);
    Put(index);
    Put(size);  // no brush pattern bitmap: its offsets point at the record's end
    Put(0);
    Put(size);
    Put(0);
    Put(pen.style);
    Put(pen.width);
    Put(emf::kBrushSolid);
    Put(pen.colour);
    Put(0);  // hatch
    Put(entries);
    for (uint32_t d : pen.dashes) Put(d);
}

void CEmfRecorder::SelectObject(uint32_t indexOrStock) {
    Begin(emf::kSelectObject, 12);
    Put(indexOrStock);
}

void CEmfRecorder::DeleteObject(uint32_t index) {
    Begin(emf::kDeleteObject, 12);
    Put(index);
}

void CEmfRecorder::MoveTo(TDrawPoint point) {
    Begin(emf::kMoveToEx, 16);
    Put(static_cast<uint32_t>(point.x));
    Put(static_cast<uint32_t>(point.y));
    // A move alone leaves the bounds as they are; its point counts once a line starts from it.
    position_ = point;
}

void CEmfRecorder::LineTo(TDrawPoint point) {
    Begin(emf::kLineTo, 16);
    Put(static_cast<uint32_t>(point.x));
    Put(static_cast<uint32_t>(point.y));
    if (inPath_) {
        Extend(pathBounds_, anyPathBounds_, position_);
        Extend(pathBounds_, anyPathBounds_, point);
    } else {
        Extend(bounds_, anyBounds_, position_);
        Extend(bounds_, anyBounds_, point);
    }
    position_ = point;
}

void CEmfRecorder::BeginPath() {
    Begin(emf::kBeginPath, 8);
    inPath_ = true;
    anyPathBounds_ = false;
}

void CEmfRecorder::EndPath() {
    Begin(emf::kEndPath, 8);
    inPath_ = false;
}

void CEmfRecorder::StrokePath() {
    Begin(emf::kStrokePath, 24);
    // Right and bottom below left and top mark an empty rectangle, as inclusive bounds of all
    // zeros would still cover one unit.
    PutRect(anyPathBounds_ ? pathBounds_ : TDrawRect{0, 0, -1, -1});
    if (anyPathBounds_) {
        // Two opposite corners are enough to take in the whole path, cut again by the clip in
        // force now.
        Extend(bounds_, anyBounds_, {pathBounds_.left, pathBounds_.top});
        Extend(bounds_, anyBounds_, {pathBounds_.right, pathBounds_.bottom});
    }
    anyPathBounds_ = false;
}

std::vector<uint8_t> CEmfRecorder::Finish() {
    Begin(emf::kEof, 20);
    Put(0);   // no palette entries
    Put(16);  // their offset
    Put(20);  // this record's size, last
    // Read after the end record is complete, so it covers the whole file, header space included.
    const auto total = static_cast<uint32_t>(bytes_.size());
    std::vector<uint8_t> header;
    header.reserve(emf::kHeaderSize);
    auto put = [&header](uint32_t v) {
        for (int i = 0; i < 4; ++i) header.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto rect = [&put](const TDrawRect& r) {
        put(static_cast<uint32_t>(r.left));
        put(static_cast<uint32_t>(r.top));
        put(static_cast<uint32_t>(r.right));
        put(static_cast<uint32_t>(r.bottom));
    };
    put(emf::kHeader);
    put(headerRecordSize_);
    rect(anyBounds_ ? bounds_ : TDrawRect{0, 0, -1, -1});
    rect(frame_);
    put(emf::kSignature);
    put(emf::kVersion);
    put(total);
    put(static_cast<uint32_t>(records_));
    put(handles_ & 0xFFFF);  // handles (16 bits) and the reserved 16 bits
    put(static_cast<uint32_t>(descriptionChars_));
    put(descriptionChars_ ? emf::kHeaderSize : 0);
    put(0);  // palette entries
    put(emf::kDevicePixels);
    put(emf::kDevicePixels);
    put(emf::kDeviceMillimetres);
    put(emf::kDeviceMillimetres);
    put(0);  // no pixel format
    put(0);
    put(0);  // not OpenGL
    put(emf::kDeviceMillimetres * 1000);
    put(emf::kDeviceMillimetres * 1000);
    // The 27 fields above make 108 bytes, which must match kHeaderSize or the description behind
    // them would be damaged.
    std::memcpy(bytes_.data(), header.data(), header.size());
    std::vector<uint8_t> out;
    // One recorder makes one picture: only the constructor lays out the header space, and the
    // bounds, clip and handle count are not reset here.
    out.swap(bytes_);
    records_ = 0;
    return out;
}

}  // namespace halvarn
