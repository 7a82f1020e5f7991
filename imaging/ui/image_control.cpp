/*
 * Shows one image at a time, either a tiled image or a decoded picture, in a widget that zooms,
 * scrolls, plays an overlay and lets the user drag a selection. Points pass through three spaces:
 * client (widget pixels), canvas (the image scaled by zoom_, shifted by scroll_) and image pixels.
 * A zoom or size change recomputes canvas_, then the layout, then the scroll offset, in that
 * order, because each step reads the one before. Changes only mark parts in dirty_; paintEvent
 * renders those parts into the buffer, copies the buffer to the widget and draws the selection
 * frame on top. Mouse and wheel input ends in the same ScrollTo, ZoomAt and SetSelection that
 * callers use. Scopes of the drawing lock nest, as ZoomAt holds it while SetZoom and ScrollTo take
 * it again.
 */
#include "imaging/ui/image_control.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "foundation/path_utils.h"
#include "imaging/dib_qimage.h"
#include "imaging/overlay_metafile.h"
#include "imaging/picture_decoder.h"
#include "imaging/tiled_image.h"
#include "platform/format.h"
#include "platform/image_kit/dib_bitmap.h"

namespace halvarn {

namespace {

constexpr uint64_t kLockTimeoutMs = 5000;

// Holds the control's drawing lock for a scope; Held() is false after a time-out.
class CScopedDrawLock {
public:
    // The result of Lock is kept, so that a scope that timed out never unlocks what it did not
    // get.
    explicit CScopedDrawLock(CCustomControl* control) : control_(control), held_(control->Lock(kLockTimeoutMs)) {}
    ~CScopedDrawLock() { Release(); }
    CScopedDrawLock(const CScopedDrawLock&) = delete;
    CScopedDrawLock& operator=(const CScopedDrawLock&) = delete;
    bool Held() const { return held_; }
    // Lets go before the scope ends. Clearing held_ keeps the destructor from unlocking a second
    // time.
    void Release() {
        if (held_) control_->Unlock();
        held_ = false;
    }

private:
    // Not owned: the control has to outlive the scope.
    CCustomControl* control_;
    bool held_;
};

// Rounds toward zero, so 2.75 gives 2 and -2.75 gives -2. The value must fit an int32_t, since the
// cast is undefined beyond that range.
int32_t Trunc(double v) { return static_cast<int32_t>(std::trunc(v)); }

// The right and bottom edges are outside, so an empty rectangle contains no point and neighbouring
// rectangles never share one.
bool Contains(const TImageRect& r, const QPoint& p) {
    return p.x() >= r.left && p.x() < r.right && p.y() >= r.top && p.y() < r.bottom;
}

TImageRect Normalised(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return TImageRect{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

// Passes a width and height rather than corners, because QRect::right() is the last column inside
// while TImageRect's right is the first one outside.
QRect ToQRect(const TImageRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

// A negative amount shrinks the rectangle: 0 to 400 by -20 becomes 20 to 380.
TImageRect Inflated(const TImageRect& r, int32_t by) {
    return TImageRect{r.left - by, r.top - by, r.right + by, r.bottom + by};
}

// A coordinate limited to [low, high - 1] (to low when the range is empty).
int32_t ClampInto(int32_t v, int32_t low, int32_t high) { return std::max(low, std::min(v, high - 1)); }

// An extent moved toward an anchor so that the span between them is at most limit.
int32_t Limited(int32_t moving, int32_t fixed, int32_t limit) {
    // With fixed 20 and limit 100, a moving value of 150 is 30 too far and becomes 120; on the
    // other side -100 is 20 too far and becomes -80.
    const int32_t excess = std::abs(moving - fixed) - limit;
    if (excess <= 0) return moving;
    return moving > fixed ? moving - excess : moving + excess;
}

// Opposite corners share a diagonal and opposite edges an axis. Outside the frame the cross shows
// that a press there starts a new selection.
Qt::CursorShape CursorOfZone(int32_t zone) {
    switch (zone) {
    case kZoneTopLeft:
    case kZoneBottomRight:
        return Qt::SizeFDiagCursor;
    case kZoneTop:
    case kZoneBottom:
        return Qt::SizeVerCursor;
    case kZoneTopRight:
    case kZoneBottomLeft:
        return Qt::SizeBDiagCursor;
    case kZoneRight:
    case kZoneLeft:
        return Qt::SizeHorCursor;
    case kZoneInside:
        return Qt::SizeAllCursor;
    default:
        return Qt::CrossCursor;
    }
}

}  // namespace

CImageControl::CImageControl(QWidget* parent) : CCustomControl(parent) {
    background_ = palette().color(QPalette::Button);
    // Qt does not erase the widget before a paint with this attribute, so paintEvent has to cover
    // the exposed area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves must arrive with no button down as well, since the hover zone, the cursor and the
    // pointer items depend on them.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    hbar_ = new QScrollBar(Qt::Horizontal, this);
    vbar_ = new QScrollBar(Qt::Vertical, this);
    for (QScrollBar* bar : {hbar_, vbar_}) {
        bar->hide();
        bar->setSingleStep(1);
        // Wheel events over a bar go to the bar, not to this widget; the filter hands them to
        // HandleWheel.
        bar->installEventFilter(this);
    }
    // valueChanged also fires when the code itself sets a bar, which OnBarValue tells apart by
    // settingBars_.
    connect(hbar_, &QScrollBar::valueChanged, this, [this](int v) { OnBarValue(true, v); });
    connect(vbar_, &QScrollBar::valueChanged, this, [this](int v) { OnBarValue(false, v); });
    autoScrollTimer_ = new QTimer(this);
    connect(autoScrollTimer_, &QTimer::timeout, this, &CImageControl::OnAutoScrollTimer);
}

CImageControl::~CImageControl() {
    // A borrowed overlay stays with its caller; only an owned one is deleted.
    if (ownsOverlay_) delete overlay_;
    overlay_ = nullptr;
    ReleaseImage();
}

// ---- Set-up and content ----------------------------------------------------------------------

bool CImageControl::Initialise(const std::string& temporaryFolder) {
    // Sets every view setting back to its start value and drops image, overlay and selection.
    // Calling it again on a control in use starts over from an empty view.
    SetTemporaryFolder(temporaryFolder);
    // Cleared first: the calls below that report items, update the tracker or move the selection
    // do nothing without a shown image.
    imageShown_ = false;
    background_ = palette().color(QPalette::Button);
    stretchMode_ = kStretchColorOnColor;
    oneBitStretchMode_ = kStretchBlackOnWhite;
    mouseMode_ = kMouseNone;
    view_ = {};
    imageWidth_ = imageHeight_ = 0;
    imageRect_ = {};
    canvas_ = {};
    // The lower limit is 1/32, one of the 1/n steps that NextZoomOut produces.
    minimumZoom_ = 0.03125;
    maximumZoom_ = 16.0;
    scroll_ = QPoint(0, 0);
    zoom_ = 1.0;
    DetachOverlay(true, false);
    showOverlay_ = false;
    overlayOrigin_ = overlaySize_ = QPoint(0, 0);
    fastStep_ = 50;
    slowStep_ = 10;
    autoScrollPeriod_ = 80;
    StopAutoScroll();
    // The inner rectangle starts 20 pixels inside the view and the outer one reaches 4000 pixels
    // beyond the inner. UpdateLayout applies the same margins again whenever the view changes.
    SetAutoScrollMargins(-20, 4000);
    bounds_ = {};
    maximumWidth_ = maximumHeight_ = 0;
    ClearSelection(true);
    horizontalBar_ = verticalBar_ = false;
    scrollBarsEnabled_ = true;  // so that the call below acts
    ShowScrollBars(false, false);
    cursorChanges_ = true;
    UpdateLayout();
    // Clearing imageShown_ above only hid the image; this frees it.
    ReleaseImage();
    leftHeld_ = middleHeld_ = rightHeld_ = false;
    dragging_ = false;
    capture_ = false;
    Reset();  // ready from here on
    // The whole widget is marked, so the next paint renders every part rather than what an earlier
    // buffer held.
    dirty_ = QRegion(rect());
    return true;
}

// An empty folder keeps the one already set, and falls back on the system's only when there is
// none. CreateImage hands the folder to each tiled image it makes.
void CImageControl::SetTemporaryFolder(const std::string& folder) {
    if (!folder.empty()) {
        temporaryFolder_ = folder;
    } else if (temporaryFolder_.empty()) {
        GetTempFolder(temporaryFolder_);
    }
}

// Frees what the control owns and forgets the rest. Pointers are cleared, so a second call finds
// nothing to do. Image size, canvas, zoom and selection keep their old values; imageShown_ is what
// stops the other methods from using them.
void CImageControl::ReleaseImage() {
    if (ownsImage_) delete tiled_;
    tiled_ = nullptr;
    picture_.reset();
    pictureImage_ = QImage();
    imageShown_ = false;
    ownsImage_ = false;
}

// Replaces the content with a new tiled image. On any failure the former image is gone too and the
// control shows none. An attached overlay stays and is scaled to the new image size.
bool CImageControl::CreateImage(int32_t width, int32_t height, int32_t bitsPerPixel, bool resetView,
                                bool refreshPointerItems, bool redraw) {
    CScopedDrawLock lock(this);
    bool ok = false;
    if (!IsActive() || width < 1 || height < 1) {
        ReleaseImage();
    } else {
        // Only one source may exist: DrawImage prefers picture_, which would hide the tiled image.
        picture_.reset();
        pictureImage_ = QImage();
        // A tiled image that is already there is used again through Create, so a pointer from
        // GetImage stays the same across calls that succeed.
        if (!tiled_) {
            tiled_ = new CTiledImage(temporaryFolder_);
            ownsImage_ = true;
        }
        // An image without its file would show nothing: that is a failure here.
        if (!tiled_->Create(width, height, bitsPerPixel, nullptr, 0, nullptr)) {
            ReleaseImage();
        } else {
            imageWidth_ = width;
            imageHeight_ = height;
            imageRect_ = TImageRect{0, 0, width, height};
            overlaySize_ = QPoint(width, height);
            imageShown_ = true;
            ok = SetupView(resetView, refreshPointerItems, redraw);
            if (!ok) ReleaseImage();
        }
    }
    // On success UpdateCanvas has already asked for the redraw; a failure needs its own to wipe
    // the old image off the view.
    if (!ok && redraw) Redraw(0);
    // Repeated after the outcome is known, as the pixel under a resting pointer changes with the
    // image.
    if (refreshPointerItems) RefreshItems(kItemPointerX, kItemPointerY);
    return ok;
}

// Decodes a file into a bitmap that is held whole in memory and drawn through a QImage. As with
// CreateImage, a failure leaves no image, not the former one.
bool CImageControl::LoadPicture(const std::string& path, bool resetView, PLIProgressNotification* progress,
                                bool refreshPointerItems, bool redraw) {
    CScopedDrawLock lock(this);
    if (!IsActive()) {
        ReleaseImage();
        return false;
    }
    // The tiled image goes before the decoding starts. picture_ stays until the new one is
    // complete, so a picture is replaced only after the decoder has finished.
    if (ownsImage_) delete tiled_;
    tiled_ = nullptr;
    auto picture = std::make_unique<CDibBitmap>();
    bool ok = DecodePicture(path, *picture, progress);
    if (ok) {
        pictureImage_ = DibToQImage(*picture, 0, 0, picture->Width(), picture->Height());
        // A bitmap that decodes but cannot be turned into a QImage counts as a failure, since
        // there would be nothing to draw.
        ok = !pictureImage_.isNull();
    }
    if (!ok) {
        ReleaseImage();
    } else {
        picture_ = std::move(picture);
        ownsImage_ = true;
        imageWidth_ = picture_->Width();
        imageHeight_ = picture_->Height();
        imageRect_ = TImageRect{0, 0, imageWidth_, imageHeight_};
        overlaySize_ = QPoint(imageWidth_, imageHeight_);
        imageShown_ = true;
        ok = SetupView(resetView, refreshPointerItems, redraw);
        if (!ok) ReleaseImage();
    }
    if (refreshPointerItems) RefreshItems(kItemPointerX, kItemPointerY);
    return ok;
}

// Drops overlay and image without asking for a redraw; the pixels on screen stay until something
// else repaints.
void CImageControl::ClearImage() {
    CScopedDrawLock lock(this);
    DetachOverlay(true, false);
    ReleaseImage();
}

// Null while a decoded picture is shown, as only tiled images have this object. The control keeps
// ownership, and the next LoadPicture or ReleaseImage ends the pointer's life.
CTiledImage* CImageControl::GetImage() const { return imageShown_ ? tiled_ : nullptr; }

bool CImageControl::SetupView(bool resetView, bool refreshPointerItems, bool redraw) {
    if (!imageShown_ || (!picture_ && !tiled_)) return false;
    if (resetView) {
        ResetView();
    } else {
        // Without a reset, zoom and scroll carry over. The bounds and size limits must widen to
        // the new image first, because SetSelection then fits the old selection into them.
        bounds_ = imageRect_;
        maximumWidth_ = imageWidth_;
        maximumHeight_ = imageHeight_;
        SetSelection(selection_.left, selection_.top, selection_.right, selection_.bottom, true);
    }
    // Needed even after ResetView: SetZoom skips the canvas when the zoom was 1 already, yet the
    // image size has changed.
    UpdateCanvas(true, refreshPointerItems, redraw);
    RefreshItems(kItemImageWidth, kItemImageHeight);
    return true;
}

// Goes to the top left corner at zoom 1, as far as the zoom limits allow it, and frees the
// selection from earlier bounds and size limits.
void CImageControl::ResetView() {
    ScrollTo(0, 0, true, true, true);
    SetZoom(1.0, true, true, true);
    bounds_ = imageRect_;
    maximumWidth_ = imageWidth_;
    maximumHeight_ = imageHeight_;
    ClearSelection(true);
}

// Marks the whole buffer as outdated, which update() alone would not do: that only copies the
// existing buffer again. A non-zero updateNow paints before returning instead of from the event
// loop.
bool CImageControl::Redraw(intptr_t updateNow) {
    dirty_ = QRegion(rect());
    update();
    if (updateNow) repaint();
    return true;
}

// Queues a full render and reports whether a buffer exists at this moment; paintEvent creates one
// if not.
bool CImageControl::DrawContent(intptr_t) {
    dirty_ = QRegion(rect());
    update();
    return IsBufferReady();
}

void CImageControl::SetBackgroundColour(const QColor& colour, bool redraw) {
    if (colour == background_) return;
    background_ = colour;
    if (redraw) Redraw(0);
}

// Switching the bars off only gives their strips to the view. Wheel, panning and ScrollTo still
// move the image.
void CImageControl::ShowScrollBars(bool show, bool redraw) {
    if (show == scrollBarsEnabled_) return;
    scrollBarsEnabled_ = show;
    UpdateLayout();
    if (redraw) Redraw(0);
}

int CImageControl::ScrollBarExtent() const { return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this); }

bool CImageControl::ReleaseResources() {
    DetachOverlay(true, false);
    ReleaseImage();
    return CCustomControl::ReleaseResources();
}

// ---- Overlay ---------------------------------------------------------------------------------

bool CImageControl::LoadOverlay(const std::string& path, bool, bool show, bool redraw) {
    // The file is always read into memory: nothing keeps it open.
    if (!IsActive()) return false;
    // The earlier overlay goes first, so a file that cannot be read leaves the control without an
    // overlay.
    DetachOverlay(true, false);
    // The control holds a raw pointer because an overlay may also be borrowed; ownsOverlay_
    // records who deletes it.
    overlay_ = COverlayMetafile::FromFile(path).release();
    ownsOverlay_ = overlay_ != nullptr;
    SetShowOverlay(show, false);
    if (redraw) Redraw(0);
    return overlay_ != nullptr;
}

// With owned set, the control takes over the object in every case and deletes it even when it
// refuses the call. A null overlay just removes the current one and returns false.
bool CImageControl::SetOverlay(COverlayMetafile* overlay, bool owned, bool show, bool redraw) {
    if (!IsActive()) {
        if (owned) delete overlay;
        return false;
    }
    DetachOverlay(true, false);
    overlay_ = overlay;
    ownsOverlay_ = owned;
    SetShowOverlay(show, false);
    if (redraw) Redraw(0);
    return overlay_ != nullptr;
}

bool CImageControl::SetOverlay(std::vector<uint8_t> metafile, bool show, bool redraw) {
    // Bytes that give no overlay arrive as null, so they also remove the current overlay and
    // return false.
    return SetOverlay(COverlayMetafile::FromBytes(std::move(metafile)).release(), true, show, redraw);
}

// With deleteIt false the caller gets the pointer, and with it the duty to delete an overlay the
// control owned. With deleteIt true the result is null, and a borrowed overlay is merely
// forgotten.
COverlayMetafile* CImageControl::DetachOverlay(bool deleteIt, bool redraw) {
    if (!IsActive() && !overlay_) return nullptr;
    COverlayMetafile* overlay = overlay_;
    const bool owned = ownsOverlay_;
    overlay_ = nullptr;
    ownsOverlay_ = false;
    if (deleteIt && overlay) {
        if (owned) delete overlay;
        overlay = nullptr;
    }
    if (redraw) Redraw(0);
    return overlay;
}

void CImageControl::SetShowOverlay(bool show, bool redraw) {
    if (!IsActive() || show == showOverlay_) return;
    showOverlay_ = show;
    if (redraw) Redraw(0);
}

// The origin is in image pixels; DrawOverlay scales it, so the overlay stays on the same image
// spot at every zoom.
void CImageControl::SetOverlayOrigin(int32_t x, int32_t y, bool redraw) {
    if (!IsActive() || overlayOrigin_ == QPoint(x, y)) return;
    overlayOrigin_ = QPoint(x, y);
    if (redraw) Redraw(0);
}

bool CImageControl::SaveOverlay(const std::string& path) const {
    return IsActive() && overlay_ && overlay_->Save(path);
}

// ---- Coordinates -----------------------------------------------------------------------------

QPoint CImageControl::ClientToCanvas(int32_t x, int32_t y, bool clamp) const {
    // Without an image there is no canvas to convert to, and all conversions hand the point back
    // unchanged.
    if (!imageShown_) return QPoint(x, y);
    // With the view starting at 2 and a scroll offset of 100, client column 12 is canvas column
    // 110.
    x = x + scroll_.x() - view_.left;
    y = y + scroll_.y() - view_.top;
    if (clamp) {
        x = ClampInto(x, canvas_.left, canvas_.right);
        y = ClampInto(y, canvas_.top, canvas_.bottom);
    }
    return QPoint(x, y);
}

QPoint CImageControl::CanvasToImage(int32_t x, int32_t y, bool clamp) const {
    if (!imageShown_) return QPoint(x, y);
    // At zoom 4, canvas columns 8 to 11 all give image column 2; at zoom 0.5, canvas column 11
    // gives 22.
    x = Trunc(x / zoom_);
    y = Trunc(y / zoom_);
    if (clamp) {
        x = ClampInto(x, imageRect_.left, imageRect_.right);
        y = ClampInto(y, imageRect_.top, imageRect_.bottom);
    }
    return QPoint(x, y);
}

QPoint CImageControl::ClientToImage(int32_t x, int32_t y, bool clamp) const {
    // Clamping happens in both spaces, so a point off the image ends on its nearest edge pixel.
    const QPoint c = ClientToCanvas(x, y, clamp);
    return CanvasToImage(c.x(), c.y(), clamp);
}

QPoint CImageControl::ImageToCanvas(int32_t x, int32_t y, bool clamp) const {
    if (!imageShown_) return QPoint(x, y);
    // Gives the canvas position of the pixel's top left corner. Below zoom 1 the way back is not
    // exact: at 0.5, image column 3 goes to 1, which returns as 2.
    x = Trunc(x * zoom_);
    y = Trunc(y * zoom_);
    if (clamp) {
        x = ClampInto(x, canvas_.left, canvas_.right);
        y = ClampInto(y, canvas_.top, canvas_.bottom);
    }
    return QPoint(x, y);
}

QPoint CImageControl::CanvasToClient(int32_t x, int32_t y, bool clamp) const {
    if (!imageShown_) return QPoint(x, y);
    // Limited before the shift, because the limits are canvas coordinates and the result is not.
    if (clamp) {
        x = ClampInto(x, canvas_.left, canvas_.right);
        y = ClampInto(y, canvas_.top, canvas_.bottom);
    }
    return QPoint(x + view_.left - scroll_.x(), y + view_.top - scroll_.y());
}

QPoint CImageControl::ImageToClient(int32_t x, int32_t y, bool clamp) const {
    const QPoint c = ImageToCanvas(x, y, clamp);
    return CanvasToClient(c.x(), c.y(), clamp);
}

// The view leaves out the frame and the scroll bars, so a point over those is not over the view.
bool CImageControl::IsPointOverView(const QPoint& client) const { return Contains(view_, client); }

// ---- Zoom and scrolling ----------------------------------------------------------------------

double CImageControl::NextZoomIn() const {
    // Whole steps from 1 upward: 1 to 2, 2 to 3.
    if (zoom_ >= 1.0) return zoom_ + 1.0;
    // Between 2/3 and 1 the next 1/n step would be 1/0: the next step is 1 itself.
    const int32_t divisor = Trunc(1.0 / zoom_ - 0.5);
    // From 1/4 the divisor is Trunc(4 - 0.5) = 3, giving 1/3; from 1/2 it is 1, giving 1. The half
    // keeps a reciprocal that is slightly off, such as that of 1/3, from landing on the wrong
    // divisor.
    return divisor < 1 ? 1.0 : 1.0 / divisor;
}

double CImageControl::NextZoomOut() const {
    // The reverse of the steps above: zoom 1 gives 1 / Trunc(2.5) = 1/2 and 1/2 gives 1 /
    // Trunc(3.5) = 1/3. The divisor is at least 2 here, so it can't be zero.
    if (zoom_ <= 1.0) return 1.0 / Trunc(1.0 / zoom_ + 1.5);
    return zoom_ - 1.0;
}

void CImageControl::SetZoom(double zoom, bool scroll, bool refreshPointerItems, bool redraw) {
    CScopedDrawLock lock(this);
    // The floor of 0.01 applies after both limits, because the conversions divide by the zoom.
    zoom = std::max(0.01, std::max(minimumZoom_, std::min(maximumZoom_, zoom)));
    // An unchanged zoom skips layout and redraw, so callers that need a redraw regardless, such as
    // resizeEvent, ask for it themselves.
    if (zoom != zoom_) {
        zoom_ = zoom;
        UpdateCanvas(scroll, false, redraw);
        RefreshItems(kItemZoom, kItemZoom);
    }
    if (refreshPointerItems) RefreshItems(kItemPointerX, kItemPointerY);
}

// Pulls the maximum up if needed, so that the minimum never exceeds it: a minimum of 20 against a
// maximum of 16 makes both 20. The current zoom is then set again to bring it inside the new
// limits.
void CImageControl::SetMinimumZoom(double zoom, bool scroll, bool refreshPointerItems, bool redraw) {
    minimumZoom_ = std::max(0.01, zoom);
    if (maximumZoom_ < minimumZoom_) maximumZoom_ = minimumZoom_;
    SetZoom(zoom_, scroll, refreshPointerItems, redraw);
}

// The mirror of SetMinimumZoom: here the minimum gives way, and the current zoom is limited again.
void CImageControl::SetMaximumZoom(double zoom, bool scroll, bool refreshPointerItems, bool redraw) {
    maximumZoom_ = std::max(0.01, zoom);
    if (minimumZoom_ > maximumZoom_) minimumZoom_ = maximumZoom_;
    SetZoom(zoom_, scroll, refreshPointerItems, redraw);
}

// scroll_ is the canvas point at the view's top left corner, so the image stays fixed there while
// it grows.
void CImageControl::ZoomIn() { ZoomAt(NextZoomIn(), scroll_); }

void CImageControl::ZoomOut() { ZoomAt(NextZoomOut(), scroll_); }

// Changes the zoom while the image pixel under canvasPoint keeps its place in the view. From zoom
// 1 to 2 with scroll 100 and canvas column 150, the pixel is 150 and lies 50 into the view; it
// moves to canvas column 300, so the scroll becomes 250. ScrollTo's limits can still shift it near
// the image's edges.
void CImageControl::ZoomAt(double zoom, const QPoint& canvasPoint) {
    CScopedDrawLock lock(this);
    // The pixel and its distance from the view's corner have to be taken before SetZoom, while
    // canvas coordinates still mean the old zoom.
    const QPoint i = CanvasToImage(canvasPoint.x(), canvasPoint.y(), true);
    const QPoint o = ClientToCanvas(view_.left, view_.top, true);
    const QPoint d = canvasPoint - o;
    const double before = zoom_;
    // Neither scrolls nor redraws here; ScrollTo below does both once, with the final offset.
    SetZoom(zoom, false, false, false);
    const QPoint n = ImageToCanvas(i.x(), i.y(), true);
    // If the zoom changed, the redraw is forced even when the offset happens to stay the same.
    ScrollTo(n - d, true, false, zoom_ == before);
}

void CImageControl::FitToWindow(bool redraw) {
    CScopedDrawLock lock(this);
    if (!imageShown_ || imageWidth_ < 1 || imageHeight_ < 1) return;
    TImageRect v = view_;
    // Measures the area as if no bars were shown, since a fitted image needs none. A view of 783
    // by 583 with two 17 pixel bars counts as 800 by 600, so a 1600 by 900 image gets zoom 0.5.
    if (verticalBar_) v.right += ScrollBarExtent();
    if (horizontalBar_) v.bottom += ScrollBarExtent();
    // The smaller ratio makes both sides fit; the other side leaves background.
    const double zoom = std::min(static_cast<double>(v.Width()) / imageWidth_,
                                 static_cast<double>(v.Height()) / imageHeight_);
    SetZoom(zoom, true, true, redraw);
}

void CImageControl::UpdateCanvas(bool scroll, bool refreshPointerItems, bool redraw) {
    if (!imageShown_) return;
    // Truncation can make a side zero when a small image is zoomed far out; nothing of the image
    // is drawn then.
    canvas_ = TImageRect{0, 0, Trunc(imageWidth_ * zoom_), Trunc(imageHeight_ * zoom_)};
    UpdateLayout();
    // The old offset may lie beyond the new canvas; scrolling to the same place limits it again.
    if (scroll) ScrollTo(scroll_, true, refreshPointerItems, true);
    if (redraw) Redraw(0);
}

// Works out the view left over by the frame and the bars, then everything that follows from it:
// bar places and ranges, the clip region and the auto-scroll rectangles. Whoever changes canvas_
// or the widget size has to call it before scrolling.
void CImageControl::UpdateLayout() {
    // A call that arrives while the bars are being moved returns at once, so the layout does not
    // run inside itself.
    if (layoutBusy_) return;
    layoutBusy_ = true;
    const int e = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    TImageRect view{e, e, std::max(e, width() - e), std::max(e, height() - e)};
    if (scrollBarsEnabled_) {
        const int extent = ScrollBarExtent();
        horizontalBar_ = canvas_.Width() > view.Width();
        if (horizontalBar_) view.bottom -= extent;
        verticalBar_ = canvas_.Height() > view.Height();
        if (verticalBar_) {
            view.right -= extent;
            // The vertical bar narrows the view and can make the horizontal one necessary. A
            // canvas of 790 by 700 in a view of 800 by 600 needs only the vertical bar at first;
            // with 17 columns gone, 790 no longer fits 783 and both are shown.
            const bool horizontal = canvas_.Width() > view.Width();
            if (horizontal && !horizontalBar_) view.bottom -= extent;
            if (!horizontal && horizontalBar_) view.bottom += extent;
            horizontalBar_ = horizontal;
        }
    } else {
        // Bars that are switched off are not shown, whatever they showed before.
        horizontalBar_ = verticalBar_ = false;
    }
    // A widget smaller than its bars gives an empty view, never one with a negative size.
    view.right = std::max(view.left, view.right);
    view.bottom = std::max(view.top, view.bottom);
    view_ = view;
    hbar_->setVisible(horizontalBar_);
    vbar_->setVisible(verticalBar_);
    hbar_->setGeometry(view.left, view.bottom, view.Width(), ScrollBarExtent());
    vbar_->setGeometry(view.right, view.top, ScrollBarExtent(), view.Height());
    SetBarPositions();
    clip_ = QRegion(ToQRect(view_));
    SetAutoScrollMargins(innerMargin_, outerMargin_);
    layoutBusy_ = false;
}

void CImageControl::SetBarPositions() {
    // Setting a range or value emits valueChanged at once. Without the flag, OnBarValue would call
    // ScrollTo in the middle of this update.
    settingBars_ = true;
    // The same limit as in ScrollTo: a canvas of 1000 in a view of 300 scrolls from 0 to 700.
    hbar_->setRange(0, std::max(canvas_.Width() - view_.Width(), 0));
    hbar_->setPageStep(std::max(1, view_.Width()));
    hbar_->setValue(scroll_.x());
    vbar_->setRange(0, std::max(canvas_.Height() - view_.Height(), 0));
    vbar_->setPageStep(std::max(1, view_.Height()));
    vbar_->setValue(scroll_.y());
    settingBars_ = false;
}

void CImageControl::OnBarValue(bool horizontal, int value) {
    if (settingBars_) return;
    CScopedDrawLock lock(this);
    if (!lock.Held()) return;
    // Takes the bar's value for its own axis and keeps the other. Not redrawing everything lets
    // ScrollBuffer reuse the pixels already drawn.
    ScrollTo(horizontal ? value : scroll_.x(), horizontal ? scroll_.y() : value, false, false, true);
}

// The one place that moves scroll_ after set-up, so the limits, the bars, the buffer and the
// reported items stay in step. With onlyIfChanged false it redraws even at the same offset, as a
// zoom needs.
void CImageControl::ScrollTo(int32_t x, int32_t y, bool redrawAll, bool refreshPointerItems, bool onlyIfChanged) {
    CScopedDrawLock lock(this);
    // A canvas smaller than the view gives a negative limit, which the next line turns into 0: a
    // small image stays at the top left.
    x = std::min(x, canvas_.Width() - view_.Width());
    if (x < 1) x = 0;
    y = std::min(y, canvas_.Height() - view_.Height());
    if (y < 1) y = 0;
    if (QPoint(x, y) != scroll_ || !onlyIfChanged) {
        const QPoint old = scroll_;
        scroll_ = QPoint(x, y);
        SetBarPositions();
        if (redrawAll) {
            Redraw(0);
        } else {
            // The pixels move against the offset: from scroll 100 to 110 they go 10 to the left.
            ScrollBuffer(old.x() - x, old.y() - y);
        }
        RefreshItems(kItemScrollX, kItemScrollY);
    }
    if (refreshPointerItems) RefreshItems(kItemPointerX, kItemPointerY);
}

// Moves the buffer's view pixels by (dx, dy) and leaves the uncovered strip to render.
void CImageControl::ScrollBuffer(int dx, int dy) {
    const QRect view = ToQRect(view_);
    QImage* buffer = GetBuffer();
    if (dx == 0 && dy == 0) return;
    // Moving pixels works only if buffer and widget coordinates agree one to one, the buffer has
    // the present size and some of the old view stays visible. Otherwise the whole view is
    // rendered again.
    if (!buffer || buffer->devicePixelRatio() != 1.0 || std::abs(dx) >= view.width() ||
        std::abs(dy) >= view.height() || buffer->size() != size()) {
        dirty_ += view;
        update(view);
        return;
    }
    // The part that is still in view after the move. For a view of columns 0 to 99 and dx -10 it
    // is columns 10 to 99, which land on 0 to 89 and leave 90 to 99 to render.
    const QRect from = view.intersected(view.translated(-dx, -dy));
    // Copied out first, since source and target overlap in the same image.
    const QImage kept = buffer->copy(from);
    {
        QPainter painter(buffer);
        // Replaces the target pixels outright instead of blending them with what was there.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(from.topLeft() + QPoint(dx, dy), kept);
    }
    // What was still to render moves with the pixels; what came into view is new.
    const QRegion pendingInView = dirty_.intersected(view);
    // Three parts add up: outdated areas outside the view stay where they are, those inside move
    // along with their pixels, and the uncovered strip is added. Leaving out the second would keep
    // stale pixels at their new place.
    dirty_ = dirty_.subtracted(view) + pendingInView.translated(dx, dy).intersected(view) +
             QRegion(view).subtracted(view.translated(dx, dy));
    update(view);
}

// ---- Painting --------------------------------------------------------------------------------

bool CImageControl::DrawsVisiblePartOnly() const {
    // Whole zooms and zooms 1/n: 1/3 is not exact in binary, so its reciprocal is tested.
    return std::fmod(zoom_, 1.0) == 0.0 || std::fmod(1.0 / zoom_, 1.0) == 0.0;
}

// Brings the given part of the buffer up to date: surroundings, background, image and overlay,
// each within the region only. The selection frame is not part of it, so a change of selection
// never needs a render.
void CImageControl::Render(const QRegion& region) {
    QImage* buffer = GetBuffer();
    if (!buffer) return;
    QPainter painter(buffer);
    TImageRect source;
    TImageRect destination;
    if (imageShown_) {
        if (!DrawsVisiblePartOnly()) {
            // At other zooms the whole image is drawn with the same mapping each time, and the
            // clip below cuts it to the region.
            source = imageRect_;
            destination = TImageRect{canvas_.left + view_.left - scroll_.x(), canvas_.top + view_.top - scroll_.y(),
                                     canvas_.right + view_.left - scroll_.x(),
                                     canvas_.bottom + view_.top - scroll_.y()};
        } else {
            const QPoint c = ClientToCanvas(view_.right, view_.bottom, false);
            const QPoint br = CanvasToImage(c.x(), c.y(), true);
            const QPoint tl = ClientToImage(view_.left, view_.top, true);
            source = TImageRect{tl.x(), tl.y(), br.x(), br.y()};
            // br is the last pixel in view, while a rectangle's right edge lies one past it. An
            // image of 100 columns wholly in view gives 0 to 99, widened to 100.
            if (source.Width() < imageWidth_) source.right += 1;
            if (source.Height() < imageHeight_) source.bottom += 1;
            // Not clamped, because the right edge may lie one past the last pixel and clamping
            // would pull it back onto the canvas.
            const QPoint dbr = ImageToClient(source.right, source.bottom, false);
            const QPoint dtl = ImageToClient(source.left, source.top, true);
            destination = TImageRect{dtl.x(), dtl.y(), dbr.x(), dbr.y()};
        }
    }
    // These describe the mapping for the whole view or image, even when the region is only a
    // strip.
    drawnSource_ = source;
    drawnDestination_ = destination;
    // The strip around the view (under the frame and the bars) takes the window's colour.
    const QRegion outside = region.subtracted(clip_);
    for (const QRect& r : outside) painter.fillRect(r, palette().color(QPalette::Window));
    const QRegion imageRegion =
        destination.IsEmpty() ? QRegion() : QRegion(ToQRect(destination)).intersected(clip_).intersected(region);
    // What the image does not cover within the view. Together with the outside strip and the image
    // part, every pixel of the region is drawn.
    const QRegion backgroundRegion = clip_.subtracted(imageRegion).intersected(region);
    for (const QRect& r : backgroundRegion) painter.fillRect(r, background_);
    // With no image pixel in the region, the overlay and both paint hooks are skipped as well.
    if (imageRegion.isEmpty()) return;
    // The clip stays on for the hooks and the overlay, so an overlay that reaches past the image
    // is cut at its edge.
    painter.setClipRegion(imageRegion);
    if (DrawsVisiblePartOnly()) {
        // Only the image under the region: a scrolled strip reads only the tiles under it.
        const QRect box = imageRegion.boundingRect();
        const QPoint tl = ClientToImage(box.left(), box.top(), true);
        // Left plus width is the first column past the box; QRect::right() would be one short.
        const QPoint c = ClientToCanvas(box.left() + box.width(), box.top() + box.height(), false);
        const QPoint br = CanvasToImage(c.x(), c.y(), true);
        // The extra pixel takes in one that is only partly under the box. The limits of source
        // keep it inside the image.
        const TImageRect part{std::max(source.left, tl.x()), std::max(source.top, tl.y()),
                              std::min(source.right, br.x() + 1), std::min(source.bottom, br.y() + 1)};
        const QPoint from = ImageToClient(part.left, part.top, false);
        const QPoint to = ImageToClient(part.right, part.bottom, false);
        DrawImage(painter, part, TImageRect{from.x(), from.y(), to.x(), to.y()});
    } else {
        DrawImage(painter, source, destination);
    }
    OnPaintBeforeOverlay(painter);
    DrawOverlay(painter);
    OnPaintAfterOverlay(painter);
}

void CImageControl::DrawImage(QPainter& painter, const TImageRect& source, const TImageRect& destination) {
    if (!imageShown_ || source.IsEmpty()) return;
    const int depth = picture_ ? picture_->BitsPerPixel() : tiled_ ? tiled_->GetBitsPerPixel() : 0;
    // Images with one bit per pixel have a stretch mode of their own. With no picture and no tiled
    // image the depth is 0 and nothing is drawn below.
    const int mode = depth == 1 ? oneBitStretchMode_ : stretchMode_;
    // Only the halftone mode smooths; the others leave pixels with hard edges.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, mode == kStretchHalftone);
    // At the zoom itself rather than destination / source, which truncation makes differ a
    // little by the part in view: scrolled and fresh pixels must match.
    if (picture_) {
        const QRectF target(destination.left, destination.top, source.Width() * zoom_, source.Height() * zoom_);
        painter.drawImage(target, pictureImage_, QRectF(ToQRect(source)));
    } else if (tiled_) {
        tiled_->Draw(source, &painter, destination, zoom_, zoom_);
    }
}

void CImageControl::DrawOverlay(QPainter& painter) {
    if (!overlay_ || !showOverlay_) return;
    // Saved so that OnPaintAfterOverlay gets the painter without the shift made here.
    painter.save();
    painter.translate(view_.left - scroll_.x() + Trunc(overlayOrigin_.x() * zoom_),
                      view_.top - scroll_.y() + Trunc(overlayOrigin_.y() * zoom_));
    // The size is in image pixels and is set to the image's own on loading, so the overlay
    // stretches with the zoom.
    overlay_->Play(painter, QRect(0, 0, Trunc(overlaySize_.x() * zoom_), Trunc(overlaySize_.y() * zoom_)));
    painter.restore();
}

// Puts the selection into client coordinates for hit tests and drawing. These go stale with each
// scroll or zoom, so it runs again right before either use.
void CImageControl::UpdateTracker() {
    if (!imageShown_) return;
    const QPoint tl = ImageToClient(selection_.left, selection_.top, true);
    // The right and bottom edges lie one past the last selected pixel, so clamping would cut the
    // frame by a pixel at the image's edge.
    const QPoint br = ImageToClient(selection_.right, selection_.bottom, false);
    tracker_.rect = TImageRect{tl.x(), tl.y(), br.x(), br.y()};
}

void CImageControl::DrawSelectionFrame(QPainter& painter) {
    if (!imageShown_) return;
    UpdateTracker();
    if (selection_.IsEmpty()) return;
    // A dotted white-on-grey frame, as a focus rectangle looks.
    painter.save();
    painter.setClipRegion(clip_);
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(QColor(255, 255, 255), 1, Qt::DotLine);
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.setBackground(QColor(128, 128, 128));
    // Fills the gaps between the white dots with the grey, which keeps the frame visible on light
    // and dark images.
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBrush(Qt::NoBrush);
    const TImageRect& r = tracker_.rect;
    // A one pixel outline covers one column and row more than the rectangle it gets: a width of 10
    // is passed as 9 and covers 10.
    painter.drawRect(QRect(r.left, r.top, r.Width() - 1, r.Height() - 1));
    painter.restore();
}

// Leaves dirty_ alone: copying the unchanged buffer wipes the old frame, and paintEvent draws the
// new one.
void CImageControl::InvalidateSelectionFrames() { update(ToQRect(view_)); }

void CImageControl::paintEvent(QPaintEvent* event) {
    CScopedDrawLock lock(this);
    if (!lock.Held() || !IsActive()) return;
    // After a resize the buffer no longer matches the widget; the new one holds nothing usable, so
    // all of it is rendered.
    if (!IsBufferReady() || GetBufferRect() != rect()) {
        CreateBuffer(false, 0);
        dirty_ = QRegion(rect());
    }
    if (!dirty_.isEmpty()) {
        Render(dirty_);
        dirty_ = QRegion();
    }
    QPainter painter(this);
    if (QImage* buffer = GetBuffer()) {
        // Copies only the exposed parts; the same rectangle serves as source and target because
        // buffer and widget share coordinates.
        for (const QRect& r : event->region()) painter.drawImage(r, *buffer, r);
    }
    // Has to follow the copy, which would otherwise paint over the frame.
    DrawSelectionFrame(painter);
    // The frame around the view, as an edit box has it, and the corner between the bars.
    if (horizontalBar_ && verticalBar_) {
        painter.fillRect(QRect(view_.right, view_.bottom, ScrollBarExtent(), ScrollBarExtent()),
                         palette().color(QPalette::Window));
    }
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.rect = rect();
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    frame.midLineWidth = 0;
    frame.state |= QStyle::State_Sunken;
    style()->drawPrimitive(QStyle::PE_Frame, &frame, &painter, this);
}

void CImageControl::resizeEvent(QResizeEvent* event) {
    CCustomControl::resizeEvent(event);
    {
        CScopedDrawLock lock(this);
        if (!lock.Held()) return;
        UpdateLayout();
        // A larger view lowers the scroll limit: with a canvas of 1000 and a view growing from 300
        // to 500, an offset of 700 goes back to 500.
        if (imageShown_) ScrollTo(scroll_, true, false, true);
        if (!fitOnResize_) Redraw(0);
    }
    // After the layout above: the fit sees the new view.
    if (fitOnResize_) {
        FitToWindow(false);
        // Asked for separately, since FitToWindow does nothing when the zoom stays the same or no
        // image is shown.
        Redraw(0);
    }
}

// ---- Reported items --------------------------------------------------------------------------

void CImageControl::RefreshItems(int first, int last, bool onlyIfChanged) {
    // Both ends are included. Callers pass the first and last of a run, so the item constants of
    // such a run must stay consecutive.
    for (int item = first; item <= last; ++item) RefreshReportItem(item, onlyIfChanged);
}

// Without an image nothing is reported and the result is false, which spares the callers their own
// check.
bool CImageControl::DrawReportItem(int item, bool onlyIfChanged) {
    return imageShown_ && CCustomControl::DrawReportItem(item, onlyIfChanged);
}

bool CImageControl::RefreshReportItem(int item, bool onlyIfChanged) {
    return imageShown_ && CCustomControl::RefreshReportItem(item, onlyIfChanged);
}

// The format must suit the item's value: the zoom items pass a double, the others an integer. An
// unknown item gives empty text.
std::string CImageControl::FormatReportText(int item, const std::string& format) {
    const char* f = format.c_str();
    switch (item) {
    case kItemImageWidth:
        return StrFormat(f, imageWidth_);
    case kItemImageHeight:
        return StrFormat(f, imageHeight_);
    case kItemZoom:
        return StrFormat(f, zoom_);
    case kItemZoomPercent:
        return StrFormat(f, zoom_ * 100.0);
    case kItemSelectionLeft:
        return StrFormat(f, selection_.left);
    case kItemSelectionTop:
        return StrFormat(f, selection_.top);
    case kItemSelectionWidth:
        return StrFormat(f, selection_.Width());
    case kItemSelectionHeight:
        return StrFormat(f, selection_.Height());
    case kItemOne:
        return StrFormat(f, 1);
    case kItemPointerX:
    case kItemPointerY: {
        // Empty text blanks the readout once the pointer has left the view.
        if (!capture_) return std::string();
        // Not clamped, so that a pointer beside the image shows nothing instead of the nearest
        // edge pixel.
        const QPoint p = ClientToImage(lastPointer_.x(), lastPointer_.y(), false);
        if (!Contains(imageRect_, p)) return std::string();
        return StrFormat(f, item == kItemPointerX ? p.x() : p.y());
    }
    case kItemScrollX:
        return StrFormat(f, scroll_.x());
    case kItemScrollY:
        return StrFormat(f, scroll_.y());
    default:
        return std::string();
    }
}

// ---- Mouse modes and selection ---------------------------------------------------------------

void CImageControl::SetMouseMode(int32_t mode) {
    switch (mode) {
    case kMouseNone:
        SetCursorShape(Qt::ArrowCursor);
        break;
    case kMouseSelect:
        RefreshItems(kItemSelectionLeft, kItemSelectionHeight);
        break;
    case kMouseZoom:
        SetCursorShape(Qt::ArrowCursor);
        RefreshItems(kItemZoom, kItemZoomPercent);
        break;
    default:
        break;
    }
    // AcceptMouseMode is asked for every mode, but its refusal counts only outside the range from
    // kMouseNone to kMouseZoom; such a mode falls back to none.
    if (!AcceptMouseMode(mode) && (mode < kMouseNone || mode > kMouseZoom)) {
        SetCursorShape(Qt::ArrowCursor);
        mode = kMouseNone;
    }
    mouseMode_ = mode;
}

// Takes the first corner as fixed and the second as moving. Too large a size pulls in the second
// corner; a rectangle that crosses the bounds is shifted back whole, not cut: with bounds 0 to
// 100, 90 to 120 becomes 70 to 100.
void CImageControl::SetSelection(int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool drawNow) {
    if (!imageShown_) return;
    x2 = Limited(x2, x1, maximumWidth_);
    y2 = Limited(y2, y1, maximumHeight_);
    TImageRect s{x1, y1, x2, y2};  // in the order passed
    if (s.left < bounds_.left) {
        const int32_t d = bounds_.left - s.left;
        s.left += d;
        s.right += d;
    }
    if (s.top < bounds_.top) {
        const int32_t d = bounds_.top - s.top;
        s.top += d;
        s.bottom += d;
    }
    if (s.right > bounds_.right) {
        const int32_t d = s.right - bounds_.right;
        s.left -= d;
        s.right -= d;
    }
    if (s.bottom > bounds_.bottom) {
        const int32_t d = s.bottom - bounds_.bottom;
        s.top -= d;
        s.bottom -= d;
    }
    // Keeps the corners in the order passed, so that a drag across the fixed corner still knows
    // which one moves. selection_ holds the same rectangle with its sides sorted.
    anchors_ = s;
    selection_ = Normalised(s.left, s.top, s.right, s.bottom);
    if (selection_ != drawnSelection_) {
        if (drawNow) {
            UpdateTracker();
            InvalidateSelectionFrames();
        }
        // Also recorded with drawNow false; the new frame then appears with the next paint that
        // happens for another reason.
        drawnSelection_ = selection_;
    }
    RefreshItems(kItemSelectionLeft, kItemOne);
}

void CImageControl::ClearSelection(bool drawNow) {
    selection_ = {};
    if (selection_ != drawnSelection_ && drawNow) InvalidateSelectionFrames();
    drawnSelection_ = selection_;
    UpdateTracker();
    RefreshItems(kItemSelectionLeft, kItemOne);
}

void CImageControl::SelectBounds(bool drawNow) {
    // If the size limits are smaller than the bounds, this selects only that much from the top
    // left corner.
    SetSelection(bounds_.left, bounds_.top, bounds_.right, bounds_.bottom, drawNow);
}

void CImageControl::SetSelectionBounds(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (!imageShown_) return;
    TImageRect b{std::max(left, imageRect_.left), std::max(top, imageRect_.top), std::min(right, imageRect_.right),
                 std::min(bottom, imageRect_.bottom)};
    // The size limits only shrink here. Wider bounds later do not raise them again;
    // SetSelectionSizeLimits or a view reset does.
    maximumWidth_ = std::min(maximumWidth_, b.Width());
    maximumHeight_ = std::min(maximumHeight_, b.Height());
    bounds_ = b;
    // Setting the same selection again moves or shrinks it into the new bounds.
    if (!selection_.IsEmpty()) SetSelection(selection_.left, selection_.top, selection_.right, selection_.bottom, true);
}

void CImageControl::SetSelectionSizeLimits(int32_t maximumWidth, int32_t maximumHeight) {
    if (!imageShown_) return;
    maximumWidth_ = std::min(maximumWidth, bounds_.Width());
    maximumHeight_ = std::min(maximumHeight, bounds_.Height());
    if (!selection_.IsEmpty()) SetSelection(selection_.left, selection_.top, selection_.right, selection_.bottom, true);
}

// The shape is remembered while the widget is hidden, and MouseMove applies it later in the mode
// without mouse action.
void CImageControl::SetCursorShape(Qt::CursorShape cursor) {
    if (!cursorChanges_) return;
    currentCursor_ = cursor;
    if (isVisible()) setCursor(cursor);
}

// Sets up two nested frames for scrolling during a drag. With a view from 0 to 400 and margins of
// -20 and 4000, the inner one spans 20 to 380 and the outer one -3980 to 4380.
void CImageControl::SetAutoScrollMargins(int32_t inner, int32_t outer) {
    innerMargin_ = inner;
    innerTracker_.rect = Inflated(view_, inner);
    innerTracker_.SetHandleWidth(std::abs(inner));
    outerMargin_ = outer;
    outerTracker_.rect = Inflated(innerTracker_.rect, outer);
    outerTracker_.SetHandleWidth(std::abs(outer));
}

// Moves the first corner while the second stays. The size limit has to be applied here, since
// SetSelection would shorten the rectangle by moving the second corner instead.
void CImageControl::MoveFirstCorner(int32_t x, int32_t y) {
    if (!imageShown_) return;
    const int32_t fixedX = anchors_.right;
    const int32_t fixedY = anchors_.bottom;
    x = Limited(x, fixedX, maximumWidth_);
    y = Limited(y, fixedY, maximumHeight_);
    // Kept in the bounds beforehand, as SetSelection would shift the fixed corner along. The inner
    // max keeps the upper limit from falling below the lower one, which std::clamp does not allow.
    x = std::clamp(x, bounds_.left, std::max(bounds_.left, bounds_.right));
    y = std::clamp(y, bounds_.top, std::max(bounds_.top, bounds_.bottom));
    SetSelection(x, y, fixedX, fixedY, true);
}

// Limits only to the bounds; the size limit is left to SetSelection, which already pulls in the
// second corner.
void CImageControl::MoveSecondCorner(int32_t x, int32_t y) {
    if (!imageShown_) return;
    x = std::max(x, bounds_.left);
    y = std::max(y, bounds_.top);
    SetSelection(anchors_.left, anchors_.top, std::min(bounds_.right, x), std::min(bounds_.bottom, y), true);
}

bool CImageControl::IsEnabledWithParent() const {
    return isEnabled() && (!parentWidget() || parentWidget()->isEnabled());
}

void CImageControl::BringParentToTop() {
    if (QWidget* top = window(); top && top != this && top->isVisible()) top->raise();
}

void CImageControl::ButtonDown(Qt::MouseButton button, const QPoint& p) {
    CScopedDrawLock lock(this);
    if (!lock.Held()) return;
    const bool active = imageShown_ && IsEnabledWithParent();
    if (button == Qt::LeftButton) {
        if (active) {
            leftHeld_ = true;
            // A hook that returns false suppresses the built-in action, but the press position
            // below is still recorded.
            if (PreLButtonDown(p)) {
                if (mouseMode_ == kMouseSelect) {
                    // Half a zoomed pixel, so the test rounds to the nearest pixel edge: at zoom 8
                    // it adds 4. Below zoom 2 it is 0.
                    const int32_t h = Trunc(zoom_ * 0.5);
                    if (Contains(bounds_, ClientToImage(p.x() + h, p.y() + h, true))) {
                        dragging_ = true;
                        // hoverZone_ comes from the last move without a drag. A press outside the
                        // frame begins an empty selection at that pixel; on the frame or inside
                        // it, the existing one is dragged.
                        if (hoverZone_ == kZoneOutside) {
                            const QPoint i = ClientToImage(p.x(), p.y(), true);
                            SetSelection(i.x(), i.y(), i.x(), i.y(), true);
                        }
                        // Moves are worked out from this start each time, not added up, so limits
                        // hit on the way leave no lasting offset.
                        dragStart_ = selection_;
                    }
                } else if (mouseMode_ == kMouseZoom) {
                    ZoomAt(NextZoomIn(), ClientToCanvas(p.x(), p.y(), true));
                }
            }
            // Kept in canvas coordinates, so the start of the drag stays on the same image spot
            // when the view scrolls. Taken after a zoom, so that it fits the new canvas.
            buttonDownCanvas_ = ClientToCanvas(p.x(), p.y(), true);
        }
    } else if (button == Qt::MiddleButton) {
        if (active) {
            middleHeld_ = true;
            if (PreMButtonDown(p) && mouseMode_ == kMouseZoom) ZoomAt(1.0, ClientToCanvas(p.x(), p.y(), true));
        }
    } else if (button == Qt::RightButton) {
        if (active) {
            rightHeld_ = true;
            if (PreRButtonDown(p) && mouseMode_ == kMouseZoom)
                ZoomAt(NextZoomOut(), ClientToCanvas(p.x(), p.y(), false));
        }
    } else {
        return;
    }
    BringParentToTop();
}

void CImageControl::ButtonUp(Qt::MouseButton button, const QPoint& p) {
    CScopedDrawLock lock(this);
    if (!lock.Held() || !imageShown_) return;
    const bool enabled = IsEnabledWithParent();
    if (button == Qt::LeftButton) {
        if (enabled && leftHeld_ && dragging_) {
            dragging_ = false;
            if (mouseMode_ == kMouseSelect) {
                // Setting the final selection again refreshes its reported items; the timer must
                // stop here, as no move may follow the release.
                SetSelection(selection_.left, selection_.top, selection_.right, selection_.bottom, true);
                StopAutoScroll();
            }
        }
        leftHeld_ = false;
        if (enabled) PreLButtonUp(p);
    } else if (button == Qt::MiddleButton) {
        middleHeld_ = false;
        if (enabled) PreMButtonUp(p);
    } else if (button == Qt::RightButton) {
        rightHeld_ = false;
        if (enabled) PreRButtonUp(p);
    }
}

void CImageControl::mousePressEvent(QMouseEvent* event) { ButtonDown(event->button(), event->position().toPoint()); }

void CImageControl::mouseReleaseEvent(QMouseEvent* event) { ButtonUp(event->button(), event->position().toPoint()); }

// A double click is a second press.
void CImageControl::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    {
        // The scope ends before ButtonDown, which takes the lock for itself.
        CScopedDrawLock lock(this);
        if (!lock.Held()) return;
        if (event->button() == Qt::LeftButton) PreLButtonDblClk(p);
        if (event->button() == Qt::MiddleButton) PreMButtonDblClk(p);
        if (event->button() == Qt::RightButton) PreRButtonDblClk(p);
    }
    ButtonDown(event->button(), p);
}

void CImageControl::mouseMoveEvent(QMouseEvent* event) { MouseMove(event->buttons(), event->position().toPoint()); }

// The point (-1, -1) is never inside the view, so MouseMove ends the capture and blanks the
// pointer items.
void CImageControl::leaveEvent(QEvent* event) {
    CCustomControl::leaveEvent(event);
    // The pointer left the widget with no button down: the same as a move off the view.
    if (!leftHeld_ && !middleHeld_ && !rightHeld_ && capture_) MouseMove(Qt::NoButton, QPoint(-1, -1));
}

// Serves real moves and those posted by the wheel and the auto-scroll timer. capture_ tells that
// the pointer counts as being on the control: over the view, or anywhere during a drag.
void CImageControl::MouseMove(Qt::MouseButtons buttons, const QPoint& p) {
    CScopedDrawLock lock(this);
    if (!lock.Held() || !imageShown_) return;
    bool keepCapture = false;
    const int32_t x = p.x();
    const int32_t y = p.y();
    if (IsEnabledWithParent()) {
        if (IsPointOverView(p)) {
            capture_ = true;
            keepCapture = true;
        }
        // A release that was missed elsewhere is caught up here. The flags are only cleared, so a
        // button pressed outside the control never starts a drag.
        if (!(buttons & Qt::LeftButton)) leftHeld_ = false;
        if (!(buttons & Qt::MiddleButton)) middleHeld_ = false;
        if (!(buttons & Qt::RightButton)) rightHeld_ = false;
        if (PreMouseMove(buttons, p, keepCapture)) {
            switch (mouseMode_) {
            case kMouseNone:
                if (isVisible()) setCursor(currentCursor_);
                break;
            case kMouseSelect:
                if (leftHeld_ && dragging_) {
                    keepCapture = true;
                    capture_ = true;
                    // Scrolls before the pointer is converted, so the selection already follows
                    // the new offset.
                    AutoScrollStep(x, y, true);
                    // A pixel joins a new selection once the pointer is past its middle. At zoom 8
                    // with a press at canvas column 8, column 13 gives (13 + 4) / 8 = 2, one more
                    // than the start, and pixel 1 is selected.
                    const int32_t h = hoverZone_ == kZoneOutside ? Trunc(zoom_ * 0.5) : 0;
                    // Both points stay unclamped, so the distance grows on past the image; the
                    // corner methods do the limiting.
                    const QPoint at = ClientToImage(x + h, y + h, false);
                    const QPoint down = CanvasToImage(buttonDownCanvas_.x(), buttonDownCanvas_.y(), false);
                    const int32_t dx = at.x() - down.x();
                    const int32_t dy = at.y() - down.y();
                    const TImageRect& s = dragStart_;
                    switch (hoverZone_) {
                    case kZoneOutside:
                    case kZoneBottomRight:
                        MoveSecondCorner(s.right + dx, s.bottom + dy);
                        break;
                    case kZoneTopLeft:
                        MoveFirstCorner(s.left + dx, s.top + dy);
                        break;
                    case kZoneTop:
                        // Passing the present anchor for the other axis keeps that side in place.
                        MoveFirstCorner(anchors_.left, s.top + dy);
                        break;
                    case kZoneTopRight:
                        // This corner mixes a first and a second coordinate, so it takes two
                        // moves: the top edge, then the right edge.
                        MoveFirstCorner(anchors_.left, s.top + dy);
                        MoveSecondCorner(s.right + dx, anchors_.bottom);
                        break;
                    case kZoneRight:
                        MoveSecondCorner(s.right + dx, anchors_.bottom);
                        break;
                    case kZoneBottom:
                        MoveSecondCorner(anchors_.right, s.bottom + dy);
                        break;
                    case kZoneBottomLeft:
                        MoveFirstCorner(s.left + dx, anchors_.top);
                        MoveSecondCorner(anchors_.right, s.bottom + dy);
                        break;
                    case kZoneLeft:
                        MoveFirstCorner(s.left + dx, anchors_.top);
                        break;
                    case kZoneInside:
                        // Both corners shift by the same amount, and at the bounds SetSelection
                        // pushes the rectangle back without changing its size.
                        SetSelection(s.left + dx, s.top + dy, s.right + dx, s.bottom + dy, true);
                        break;
                    default:
                        break;
                    }
                } else {
                    // Computed without clamping: ClientToImage below clamps, so on its own it
                    // would take a point beside the image for its edge pixel.
                    const QPoint canvas(x + scroll_.x() - view_.left, y + scroll_.y() - view_.top);
                    if (!Contains(canvas_, canvas) || !Contains(bounds_, ClientToImage(x, y, true))) {
                        SetCursorShape(Qt::ArrowCursor);
                    } else {
                        UpdateTracker();
                        // The zone stays as it is through the next drag, because hit tests run
                        // only while no drag is on.
                        hoverZone_ = tracker_.HitTest(x, y);
                        SetCursorShape(CursorOfZone(hoverZone_));
                    }
                }
                break;
            case kMousePan:
                if (IsPointOverView(p) && leftHeld_) {
                    // The image follows the pointer: from column 100 to 90 the offset grows by 10.
                    // It relies on lastPointer_ still being the previous position, which is
                    // replaced further down.
                    ScrollTo(lastPointer_.x() - x + scroll_.x(), lastPointer_.y() - y + scroll_.y(), false, false, true);
                    keepCapture = true;
                }
                break;
            default:
                break;
            }
        }
        lastPointer_ = p;
        RefreshItems(kItemPointerX, kItemPointerY, true);
    }
    if (!keepCapture) {
        StopAutoScroll();
        if (capture_) {
            // Cleared before the refresh, because FormatReportText gives empty pointer texts only
            // then.
            capture_ = false;
            RefreshItems(kItemPointerX, kItemPointerY);
        }
    }
}

void CImageControl::AutoScrollStep(int32_t x, int32_t y, bool fromMouse) {
    // While the timer runs it alone sets the pace; otherwise each mouse movement would add a step.
    if (fromMouse && autoScrollTimer_->isActive()) return;
    const bool inner = Contains(innerTracker_.rect, QPoint(x, y));
    // Within the inner rectangle the slow step applies, beyond it the fast one: 10 or 50 pixels
    // each 80 ms with the initial settings.
    const TTrackerRect& tracker = inner ? innerTracker_ : outerTracker_;
    const int32_t zone = tracker.HitTest(x, y);
    // The timer is not stopped here, so scrolling resumes when the pointer returns to an edge
    // during the same drag.
    if (zone == kZoneOutside || zone == kZoneInside) return;
    const int32_t s = std::max(inner ? slowStep_ : fastStep_, 1);
    int32_t nx = scroll_.x();
    int32_t ny = scroll_.y();
    // A corner zone matches one test for each axis and scrolls diagonally.
    if (zone == kZoneTopLeft || zone == kZoneLeft || zone == kZoneBottomLeft) nx -= s;
    if (zone == kZoneTopRight || zone == kZoneRight || zone == kZoneBottomRight) nx += s;
    if (zone == kZoneTopLeft || zone == kZoneTop || zone == kZoneTopRight) ny -= s;
    if (zone == kZoneBottomLeft || zone == kZoneBottom || zone == kZoneBottomRight) ny += s;
    ScrollTo(nx, ny, false, true, true);
    if (!autoScrollTimer_->isActive()) autoScrollTimer_->start(autoScrollPeriod_);
}

void CImageControl::StopAutoScroll() {
    if (autoScrollTimer_) autoScrollTimer_->stop();
}

bool CImageControl::IsAutoScrolling() const { return autoScrollTimer_->isActive(); }

void CImageControl::OnAutoScrollTimer() {
    {
        CScopedDrawLock lock(this);
        if (!lock.Held()) return;
        AutoScrollStep(lastPointer_.x(), lastPointer_.y(), false);
    }
    Qt::MouseButtons buttons;
    // The posted move has to carry the held buttons, as MouseMove would take missing ones for
    // released and end the drag.
    if (leftHeld_) buttons |= Qt::LeftButton;
    if (rightHeld_) buttons |= Qt::RightButton;
    if (middleHeld_) buttons |= Qt::MiddleButton;
    // The selection follows the scrolled image with the next move.
    PostMouseMove(lastPointer_, buttons);
}

void CImageControl::PostMouseMove(const QPoint& p, Qt::MouseButtons buttons) {
    const QPointF local(p);
    // Posted rather than called, so it is handled from the event loop after the caller has
    // finished. Qt takes over the event and deletes it, hence the new.
    QCoreApplication::postEvent(this, new QMouseEvent(QEvent::MouseMove, local, mapToGlobal(local), Qt::NoButton,
                                                      buttons, Qt::NoModifier));
}

void CImageControl::wheelEvent(QWheelEvent* event) {
    const QPoint delta = event->angleDelta();
    // A wheel that reports only sideways motion is used through its horizontal part.
    HandleWheel(event->position().toPoint(), delta.y() != 0 ? delta.y() : delta.x(), event->buttons());
    event->accept();
}

bool CImageControl::eventFilter(QObject* watched, QEvent* event) {
    // A wheel over a bar is the control's: over the horizontal bar it scrolls sideways.
    if ((watched == hbar_ || watched == vbar_) && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // The position is relative to the bar, while HandleWheel compares it with the control's
        // own layout.
        const QPoint p = static_cast<QWidget*>(watched)->mapTo(this, wheel->position().toPoint());
        const QPoint delta = wheel->angleDelta();
        HandleWheel(p, delta.y() != 0 ? delta.y() : delta.x(), wheel->buttons());
        return true;
    }
    return CCustomControl::eventFilter(watched, event);
}

void CImageControl::HandleWheel(const QPoint& p, int delta, Qt::MouseButtons buttons) {
    CScopedDrawLock lock(this);
    if (!lock.Held() || !imageShown_ || !IsEnabledWithParent() || !PreMouseWheel(p, delta)) return;
    // The strip of the horizontal bar. Without a vertical bar there is no corner, and the check of
    // the columns falls away.
    const bool onHorizontalBar = horizontalBar_ && p.y() >= view_.bottom && p.y() < view_.bottom + ScrollBarExtent() &&
                                 ((p.x() >= view_.left && p.x() < view_.right) || !verticalBar_);
    if (onHorizontalBar) {
        // Turning the wheel away from the user gives a positive delta and moves toward the start.
        // The delta is used as canvas pixels, so a usual notch of 120 scrolls 120.
        ScrollTo(scroll_.x() - delta, scroll_.y(), false, true, true);
    } else {
        ScrollTo(scroll_.x(), scroll_.y() - delta, false, true, true);
    }
    if (IsPointOverView(p)) {
        lock.Release();
        // The image has moved under a resting pointer; a posted move brings the hover zone, the
        // cursor and a running drag up to date.
        PostMouseMove(p, buttons);
    }
}

bool IsPointOverWindow(const QWidget* window, const QPoint& globalPoint) {
    if (!window || !window->isVisible()) return false;
    if (!window->rect().contains(window->mapFromGlobal(globalPoint))) return false;
    // Being inside the rectangle is not enough, since another window may cover the spot. A child
    // of the window counts as the window itself.
    const QWidget* at = QApplication::widgetAt(globalPoint);
    return at && (at == window || window->isAncestorOf(at));
}

}  // namespace halvarn
