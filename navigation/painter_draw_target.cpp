/*
 * Draws metafile records with a QPainter: colours and pens are translated to Qt, pens are kept by
 * index until selected, and lines go either straight to the painter or into a path that StrokePath
 * draws. The PlayOverlayMetafile functions end in Play, which fits the picture to the destination
 * and replays it through a temporary CPainterDrawTarget. That target saves the painter's state
 * when built and restores it when destroyed, so the caller gets its own pen, clip and transform
 * back.
 */
#include "navigation/painter_draw_target.h"

#include <algorithm>
#include <cmath>

#include <QVector>

#include "foundation/logger.h"
#include "platform/emf/emf_player.h"

namespace halvarn {
namespace {

QColor FromColorRef(uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

bool Play(const CEmfPicture& picture, QPainter& painter, const QRect& d) {
    // QRect::right() is left + width - 1, so 1 is added to get the outer edge: left 0 and width
    // 100 give right() 99 and an edge of 100.
    const TEmfMapping mapping = picture.MappingOnto({d.left(), d.top(), d.right() + 1, d.bottom() + 1});
    CPainterDrawTarget target(painter, &mapping);
    picture.Play(target);
    return true;
}

}  // namespace

CPainterDrawTarget::CPainterDrawTarget(QPainter& painter, const TEmfMapping* mapping) : painter_(painter) {
    painter_.save();
    painter_.setRenderHint(QPainter::Antialiasing, false);
    painter_.setBrush(Qt::NoBrush);
    if (mapping) {
        // The last argument combines this with the transform already on the painter, so the
        // caller's own offset or zoom still applies.
        painter_.setWorldTransform(
            QTransform(mapping->scaleX, 0, 0, mapping->scaleY, mapping->offsetX, mapping->offsetY), true);
        // The geometric mean gives one factor for both axes: 0.5 and 0.5 give 0.5. A mirrored axis
        // has a negative scale, hence fabs.
        unitScale_ = std::sqrt(std::fabs(mapping->scaleX * mapping->scaleY));
    }
    pen_ = QPen(Qt::black, 0);
    painter_.setPen(pen_);
}

CPainterDrawTarget::~CPainterDrawTarget() { painter_.restore(); }

QPen CPainterDrawTarget::ToQPen(const TDrawPen& pen) const {
    const QColor colour = FromColorRef(pen.colour);
    if (!pen.geometric) {
        // Plain pens wider than one pixel have round ends, as GDI draws them.
        QPen q(colour, pen.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        if ((pen.style & 0x0F) == 5) q.setStyle(Qt::NoPen);  // PS_NULL
        return q;
    }
    QPen q(colour, pen.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (!pen.dashes.empty()) {
        // Qt counts dashes in pen widths; a zero-width pen is a one-pixel cosmetic pen whose
        // dashes are in painter pixels, so they follow the mapping here.
        const double unit = pen.width > 0 ? double(pen.width) : 1.0 / std::max(unitScale_, 1e-9);
        // A dash of 6 units gives 3 for a pen 2 wide. For a zero-width pen at unitScale_ 0.5 the
        // unit is 2, which also gives 3, now in painter pixels.
        QVector<qreal> pattern;
        for (uint32_t d : pen.dashes) pattern << std::max(d / unit, 1e-3);
        // Qt takes dash and gap in pairs, so an odd list repeats its last entry: 4, 2, 1 becomes
        // 4, 2, 1, 1.
        if (pattern.size() % 2) pattern << pattern.back();
        q.setDashPattern(pattern);
        q.setCapStyle(Qt::RoundCap);
    }
    return q;
}

void CPainterDrawTarget::SetClipRect(const TDrawRect& r) {
    painter_.setClipRect(QRectF(r.left, r.top, double(r.right) - r.left, double(r.bottom) - r.top));
}

void CPainterDrawTarget::RemoveClip() { painter_.setClipping(false); }

void CPainterDrawTarget::CreatePen(uint32_t index, const TDrawPen& pen) { pens_[index] = ToQPen(pen); }

// An unknown index leaves the current pen selected. pen_ is a copy, so deleting the selected pen
// from pens_ does not change what is drawn.
void CPainterDrawTarget::SelectObject(uint32_t indexOrStock) {
    if (indexOrStock == kStockBlackPen)
        pen_ = QPen(Qt::black, 0);
    else if (indexOrStock == kStockWhitePen)
        pen_ = QPen(Qt::white, 0);
    else if (indexOrStock == kStockNullPen)
        pen_ = QPen(Qt::NoPen);
    else if (auto it = pens_.find(indexOrStock); it != pens_.end())
        pen_ = it->second;
    painter_.setPen(pen_);
}

void CPainterDrawTarget::DeleteObject(uint32_t index) { pens_.erase(index); }

void CPainterDrawTarget::MoveTo(TDrawPoint p) {
    position_ = p;
    if (inPath_) path_.moveTo(p.x, p.y);
}

void CPainterDrawTarget::LineTo(TDrawPoint p) {
    if (inPath_) {
        path_.lineTo(p.x, p.y);
    } else if (p.x != position_.x || p.y != position_.y) {
        painter_.drawLine(QPointF(position_.x, position_.y), QPointF(p.x, p.y));
    }
    // The position moves on even when a zero-length line was left out, and inside a path too.
    position_ = p;
}

void CPainterDrawTarget::BeginPath() {
    path_ = QPainterPath();
    inPath_ = true;
}

void CPainterDrawTarget::EndPath() { inPath_ = false; }

void CPainterDrawTarget::StrokePath() {
    if (!path_.isEmpty()) painter_.drawPath(path_);
    // Emptied so that a second StrokePath without new points draws nothing.
    path_ = QPainterPath();
}

bool PlayOverlayMetafile(const std::string& path, QPainter& painter, const QRect& destination, CLogger* logger) {
    CEmfPicture picture;
    std::string reason;
    if (!picture.ParseFile(path, &reason)) {
        if (logger) logger->Log("Overlay " + path + " not drawn: " + reason);
        return false;
    }
    return Play(picture, painter, destination);
}

bool PlayOverlayMetafile(const std::vector<uint8_t>& bytes, QPainter& painter, const QRect& destination,
                         CLogger* logger) {
    CEmfPicture picture;
    std::string reason;
    if (!picture.Parse(bytes.data(), bytes.size(), &reason)) {
        if (logger) logger->Log("Overlay not drawn: " + reason);
        return false;
    }
    return Play(picture, painter, destination);
}

void PlayOverlayMetafile(const CEmfPicture& picture, QPainter& painter, const QRect& destination) {
    Play(picture, painter, destination);
}

}  // namespace halvarn
