#pragma once
// A drawing surface in the manner of a GDI device context, reduced to what line overlays
// need: a rectangular clip, mapping and background modes, pens kept in an object table by
// index (or the stock pens), current position, line segments and a path that is stroked.
// The metafile recorder writes these calls as EMF records; the player reads them back and
// replays them onto another target (a QPainter in the imaging code).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvarn {

struct TDrawPoint {
    int32_t x = 0;
    int32_t y = 0;
};

struct TDrawRect {  // right and bottom exclusive
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// A pen as the metafile stores it. A cosmetic pen (CREATEPEN) has one of the plain GDI
// styles (0 solid) and a width where 0 means one device pixel. A geometric pen
// (EXTCREATEPEN) with a user style carries its dash array (drawn, gap, ...) in device units;
// its caps and joins are round.
struct TDrawPen {
    bool geometric = false;
    uint32_t style = 0;   // GDI pen style bits as stored
    uint32_t width = 0;   // device units
    uint32_t colour = 0;  // COLORREF 0x00BBGGRR
    std::vector<uint32_t> dashes;
};

class CDrawTarget {
public:
    // Stock objects selected in place of an object index (GDI's BLACK_PEN and so on).
    static constexpr uint32_t kStockWhitePen = 0x80000006u;
    static constexpr uint32_t kStockBlackPen = 0x80000007u;
    static constexpr uint32_t kStockNullPen = 0x80000008u;
    static constexpr uint32_t kMapModeText = 1;
    static constexpr uint32_t kBackgroundTransparent = 1;

    virtual ~CDrawTarget() = default;
    virtual void SetClipRect(const TDrawRect& rect) = 0;
    virtual void RemoveClip() = 0;
    virtual void SetMapMode(uint32_t mode) = 0;
    virtual void SetBackgroundMode(uint32_t mode) = 0;
    // Object indexes start at 1; the caller chooses them (the recorder's NewObjectIndex).
    virtual void CreatePen(uint32_t index, const TDrawPen& pen) = 0;
    virtual void SelectObject(uint32_t indexOrStock) = 0;
    virtual void DeleteObject(uint32_t index) = 0;
    virtual void MoveTo(TDrawPoint point) = 0;
    virtual void LineTo(TDrawPoint point) = 0;
    virtual void BeginPath() = 0;
    virtual void EndPath() = 0;
    virtual void StrokePath() = 0;

    // The lowest object index not in use (from 1); give it back after DeleteObject.
    uint32_t AllocateObjectIndex();
    void ReleaseObjectIndex(uint32_t index);

private:
    std::vector<bool> used_;
};

}  // namespace halvarn
