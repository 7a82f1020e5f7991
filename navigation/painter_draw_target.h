#pragma once
// A drawing target on a QPainter (aliased, as device contexts draw), and the playing of an
// overlay metafile onto one with its frame mapped onto a destination rectangle.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include "platform/emf/draw_target.h"

namespace halvarn {

class CEmfPicture;
class CLogger;
struct TEmfMapping;

class CPainterDrawTarget : public CDrawTarget {
public:
    // mapping: device units onto the painter's coordinates (none: one to one). The painter's
    // state is saved here and restored by the destructor.
    explicit CPainterDrawTarget(QPainter& painter, const TEmfMapping* mapping = nullptr);
    ~CPainterDrawTarget() override;
    CPainterDrawTarget(const CPainterDrawTarget&) = delete;
    CPainterDrawTarget& operator=(const CPainterDrawTarget&) = delete;

    void SetClipRect(const TDrawRect& rect) override;
    void RemoveClip() override;
    void SetMapMode(uint32_t) override {}
    void SetBackgroundMode(uint32_t) override {}
    void CreatePen(uint32_t index, const TDrawPen& pen) override;
    void SelectObject(uint32_t indexOrStock) override;
    void DeleteObject(uint32_t index) override;
    void MoveTo(TDrawPoint point) override;
    void LineTo(TDrawPoint point) override;
    void BeginPath() override;
    void EndPath() override;
    void StrokePath() override;

private:
    QPen ToQPen(const TDrawPen& pen) const;

    QPainter& painter_;
    double unitScale_ = 1.0;  // painter pixels per device unit (for cosmetic dashes)
    std::map<uint32_t, QPen> pens_;
    QPen pen_;
    TDrawPoint position_;
    bool inPath_ = false;
    QPainterPath path_;
};

// Plays a metafile (file or bytes) onto the painter, its frame onto destination. A file
// that is refused draws nothing and, with a logger, leaves a line naming the reason.
bool PlayOverlayMetafile(const std::string& path, QPainter& painter, const QRect& destination,
                         CLogger* logger = nullptr);
bool PlayOverlayMetafile(const std::vector<uint8_t>& bytes, QPainter& painter, const QRect& destination,
                         CLogger* logger = nullptr);
// Plays a metafile parsed before (one that is drawn again and again).
void PlayOverlayMetafile(const CEmfPicture& picture, QPainter& painter, const QRect& destination);

}  // namespace halvarn
