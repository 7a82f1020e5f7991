#pragma once
// Records drawing calls as an enhanced metafile (MS-EMF) in memory. The header states a
// fixed reference device of 0.25 mm per device unit, so a file never depends on the screen;
// the picture frame is given in hundredths of a millimetre, the description as UTF-16.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/emf/draw_target.h"

namespace halvarn {

class CEmfRecorder : public CDrawTarget {
public:
    // description: the text stored in the header (NULs included, as "App\0Picture\0\0").
    CEmfRecorder(const TDrawRect& frame, const std::u16string& description);

    void SetClipRect(const TDrawRect& rect) override;
    void RemoveClip() override;
    void SetMapMode(uint32_t mode) override;
    void SetBackgroundMode(uint32_t mode) override;
    void CreatePen(uint32_t index, const TDrawPen& pen) override;
    void SelectObject(uint32_t indexOrStock) override;
    void DeleteObject(uint32_t index) override;
    void MoveTo(TDrawPoint point) override;
    void LineTo(TDrawPoint point) override;
    void BeginPath() override;
    void EndPath() override;
    void StrokePath() override;

    // Ends the metafile (end-of-file record, header completed) and hands over its bytes; the
    // recorder is empty afterwards.
    std::vector<uint8_t> Finish();
    size_t RecordCount() const { return records_; }

private:
    void Begin(uint32_t type, uint32_t size);
    void Put(uint32_t value);
    void PutRect(const TDrawRect& inclusive);
    void Extend(TDrawRect& bounds, bool& any, TDrawPoint point);

    std::vector<uint8_t> bytes_;
    TDrawRect frame_;
    size_t records_ = 0;
    uint32_t handles_ = 1;
    TDrawPoint position_;
    bool inPath_ = false;
    bool anyBounds_ = false;
    TDrawRect bounds_;  // inclusive
    bool anyPathBounds_ = false;
    TDrawRect pathBounds_;
    size_t descriptionChars_ = 0;
    uint32_t headerRecordSize_ = 0;
    bool clipped_ = false;
    TDrawRect clip_;
};

}  // namespace halvarn
