#pragma once
// The preview control of the dialogs: one image (a decoded picture or a tiled image of any
// size) at a zoom, scrolled inside a view area with optional scroll bars, an overlay metafile
// drawn over it, a selection rectangle the operator draws, and reported texts (image size,
// zoom, selection, the pixel under the pointer, scroll position) written into labels.
//
// Three coordinate spaces: client (the widget's pixels), canvas (image pixels scaled by the
// zoom, (0, 0) at the image's top-left corner) and image pixels. Conversions truncate toward
// zero; "clamped" limits the result to the named rectangle's last pixel.
//
// Painting renders into the base's buffer only what is invalid and copies the buffer to the
// screen; scrolling moves the buffer's pixels and renders the uncovered strip alone. The
// selection frame is drawn over the copy in every paint.
#include <QPoint>
#include <QRegion>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ui/custom_control.h"
#include "imaging/image_rect.h"
#include "imaging/tracker_rect.h"

class QPainter;
class QScrollBar;
class QTimer;

namespace halvarn {

class CDibBitmap;
class COverlayMetafile;
class CTiledImage;
class PLIProgressNotification;

class CImageControl : public CCustomControl {
    Q_OBJECT
public:
    // Scaling: nearest pixel, or smooth (dialogs choose smooth); one-bit pictures keep theirs.
    static constexpr int kStretchBlackOnWhite = 1;
    static constexpr int kStretchColorOnColor = 3;
    static constexpr int kStretchHalftone = 4;

    enum EMouseMode : int32_t { kMouseNone = 0, kMouseSelect = 1, kMousePan = 2, kMouseZoom = 3 };

    // Report items.
    enum EItem : int {
        kItemImageWidth = 0,
        kItemImageHeight,
        kItemZoom,
        kItemZoomPercent,
        kItemSelectionLeft,
        kItemSelectionTop,
        kItemSelectionWidth,
        kItemSelectionHeight,
        kItemOne,
        kItemPointerX,
        kItemPointerY,
        kItemScrollX,
        kItemScrollY,
    };

    static constexpr int kAutoScrollTimerId = 4425;

    explicit CImageControl(QWidget* parent = nullptr);
    ~CImageControl() override;

    // Set-up: until it ran the control refuses content. Returns true.
    virtual bool Initialise(const std::string& temporaryFolder);
    void SetTemporaryFolder(const std::string& folder);
    const std::string& GetTemporaryFolder() const { return temporaryFolder_; }

    // Content. A new empty tiled image (false when it can't be made: nothing shown).
    bool CreateImage(int32_t width, int32_t height, int32_t bitsPerPixel, bool resetView = true,
                     bool refreshPointerItems = true, bool redraw = true);
    // A picture file decoded in its own pixel format.
    bool LoadPicture(const std::string& path, bool resetView = true, PLIProgressNotification* progress = nullptr,
                     bool refreshPointerItems = true, bool redraw = true);
    void ClearImage();
    // The tiled image while one is shown, else none.
    CTiledImage* GetImage() const;
    bool IsImageShown() const { return imageShown_; }
    int32_t GetImageWidth() const { return imageWidth_; }
    int32_t GetImageHeight() const { return imageHeight_; }

    // Invalidates everything (argument non-zero: and paints at once). False without a window.
    bool Redraw(intptr_t updateNow = 0) override;
    void SetBackgroundColour(const QColor& colour, bool redraw);
    void SetStretchMode(int mode) { stretchMode_ = mode; }
    int GetStretchMode() const { return stretchMode_; }
    void ShowScrollBars(bool show, bool redraw);

    // Overlay.
    bool LoadOverlay(const std::string& path, bool copyIntoMemory, bool show, bool redraw);
    // Takes the overlay (owned: the control deletes it); true when one is set.
    bool SetOverlay(COverlayMetafile* overlay, bool owned, bool show, bool redraw);
    // The bytes of a metafile (COverlays::CreateMetafile); false when they are no metafile.
    bool SetOverlay(std::vector<uint8_t> metafile, bool show, bool redraw);
    // Takes the overlay out: deleted (none returned) or handed to the caller.
    COverlayMetafile* DetachOverlay(bool deleteIt, bool redraw);
    COverlayMetafile* GetOverlay() const { return overlay_; }
    void SetShowOverlay(bool show, bool redraw);
    bool IsOverlayShown() const { return showOverlay_; }
    void SetOverlayOrigin(int32_t x, int32_t y, bool redraw);
    void SetOverlayOrigin(const QPoint& origin, bool redraw) { SetOverlayOrigin(origin.x(), origin.y(), redraw); }
    bool SaveOverlay(const std::string& path) const;

    // View.
    void SetZoom(double zoom, bool scroll = true, bool refreshPointerItems = true, bool redraw = true);
    void SetMinimumZoom(double zoom, bool scroll = true, bool refreshPointerItems = true, bool redraw = true);
    void SetMaximumZoom(double zoom, bool scroll = true, bool refreshPointerItems = true, bool redraw = true);
    double GetZoom() const { return zoom_; }
    double GetMinimumZoom() const { return minimumZoom_; }
    double GetMaximumZoom() const { return maximumZoom_; }
    virtual double NextZoomIn() const;
    virtual double NextZoomOut() const;
    void ZoomIn();
    void ZoomOut();
    // Changes the zoom keeping the image pixel under the canvas point where it is in the view.
    void ZoomAt(double zoom, const QPoint& canvasPoint);
    void FitToWindow(bool redraw = true);
    // Fitted again at every size change (a preview that shows the whole picture).
    void SetFitOnResize(bool fit) { fitOnResize_ = fit; }
    virtual void ResetView();
    void ScrollTo(int32_t x, int32_t y, bool redrawAll, bool refreshPointerItems, bool onlyIfChanged);
    void ScrollTo(const QPoint& p, bool redrawAll, bool refreshPointerItems, bool onlyIfChanged) {
        ScrollTo(p.x(), p.y(), redrawAll, refreshPointerItems, onlyIfChanged);
    }
    QPoint GetScrollPosition() const { return scroll_; }
    TImageRect GetViewArea() const { return view_; }
    TImageRect GetCanvasRect() const { return canvas_; }
    TImageRect GetImageRect() const { return imageRect_; }
    bool IsHorizontalBarShown() const { return horizontalBar_; }
    bool IsVerticalBarShown() const { return verticalBar_; }
    int ScrollBarExtent() const;
    // What the last paint drew: image part and client rectangle.
    TImageRect GetDrawnSourceRect() const { return drawnSource_; }
    TImageRect GetDrawnDestinationRect() const { return drawnDestination_; }

    QPoint ClientToCanvas(int32_t x, int32_t y, bool clamp) const;
    QPoint CanvasToImage(int32_t x, int32_t y, bool clamp) const;
    QPoint ClientToImage(int32_t x, int32_t y, bool clamp) const;
    QPoint ImageToCanvas(int32_t x, int32_t y, bool clamp) const;
    QPoint CanvasToClient(int32_t x, int32_t y, bool clamp) const;
    QPoint ImageToClient(int32_t x, int32_t y, bool clamp) const;
    bool IsPointOverView(const QPoint& client) const;

    // Reported items (nothing while no image is shown).
    bool DrawReportItem(int item, bool onlyIfChanged) override;
    bool RefreshReportItem(int item, bool onlyIfChanged) override;
    std::string FormatReportText(int item, const std::string& format) override;
    bool ReleaseResources() override;
    bool DrawContent(intptr_t argument) override;

    // Mouse modes and the selection.
    void SetMouseMode(int32_t mode);
    int32_t GetMouseMode() const { return mouseMode_; }
    void SetSelection(int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool drawNow);
    TImageRect GetSelection() const { return selection_; }
    // x1, y1, x2, y2 of the last selection set, fitted into the bounds, not normalised.
    TImageRect GetSelectionAnchors() const { return anchors_; }
    void ClearSelection(bool drawNow);
    void SelectBounds(bool drawNow);
    void SetSelectionBounds(int32_t left, int32_t top, int32_t right, int32_t bottom);
    TImageRect GetSelectionBounds() const { return bounds_; }
    void SetSelectionSizeLimits(int32_t maximumWidth, int32_t maximumHeight);
    int32_t GetMaximumSelectionWidth() const { return maximumWidth_; }
    int32_t GetMaximumSelectionHeight() const { return maximumHeight_; }
    void SetCursorShape(Qt::CursorShape cursor);
    Qt::CursorShape GetCursorShape() const { return currentCursor_; }
    void EnableCursorChanges(bool enable) { cursorChanges_ = enable; }
    void SetAutoScrollMargins(int32_t inner, int32_t outer);
    // The selection's client rectangle with its handles; the auto-scroll trackers.
    const TTrackerRect& GetSelectionTracker() const { return tracker_; }
    const TTrackerRect& GetInnerTracker() const { return innerTracker_; }
    const TTrackerRect& GetOuterTracker() const { return outerTracker_; }
    int32_t GetHoverZone() const { return hoverZone_; }
    bool IsSelectionDragging() const { return dragging_; }
    bool HoldsCapture() const { return capture_; }
    bool IsAutoScrolling() const;
    // One tick of the auto-scroll timer (the timer calls it; tests may too).
    void OnAutoScrollTimer();

protected:
    // Hooks for subclasses: answer false to skip the control's own action.
    virtual bool AcceptMouseMode(int32_t) { return true; }
    virtual void OnPaintBeforeOverlay(QPainter&) {}
    virtual void OnPaintAfterOverlay(QPainter&) {}
    virtual bool PreMouseMove(Qt::MouseButtons, const QPoint&, bool& /*keepCapture*/) { return true; }
    virtual bool PreMouseWheel(const QPoint&, int /*delta*/) { return true; }
    virtual bool PreLButtonDown(const QPoint&) { return true; }
    virtual bool PreLButtonUp(const QPoint&) { return true; }
    virtual bool PreLButtonDblClk(const QPoint&) { return true; }
    virtual bool PreMButtonDown(const QPoint&) { return true; }
    virtual bool PreMButtonUp(const QPoint&) { return true; }
    virtual bool PreMButtonDblClk(const QPoint&) { return true; }
    virtual bool PreRButtonDown(const QPoint&) { return true; }
    virtual bool PreRButtonUp(const QPoint&) { return true; }
    virtual bool PreRButtonDblClk(const QPoint&) { return true; }

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ReleaseImage();
    bool SetupView(bool resetView, bool refreshPointerItems, bool redraw);
    void UpdateCanvas(bool scroll, bool refreshPointerItems, bool redraw);
    void UpdateLayout();
    void SetBarPositions();
    void OnBarValue(bool horizontal, int value);
    void RefreshItems(int first, int last, bool onlyIfChanged = false);
    bool IsEnabledWithParent() const;
    bool DrawsVisiblePartOnly() const;
    void Render(const QRegion& region);
    void DrawImage(QPainter& painter, const TImageRect& source, const TImageRect& destination);
    void DrawOverlay(QPainter& painter);
    void DrawSelectionFrame(QPainter& painter);
    void UpdateTracker();
    void InvalidateSelectionFrames();
    void ScrollBuffer(int dx, int dy);

    void ButtonDown(Qt::MouseButton button, const QPoint& p);
    void ButtonUp(Qt::MouseButton button, const QPoint& p);
    void MouseMove(Qt::MouseButtons buttons, const QPoint& p);
    void HandleWheel(const QPoint& client, int delta, Qt::MouseButtons buttons);
    void PostMouseMove(const QPoint& p, Qt::MouseButtons buttons);
    void MoveFirstCorner(int32_t x, int32_t y);
    void MoveSecondCorner(int32_t x, int32_t y);
    void AutoScrollStep(int32_t x, int32_t y, bool fromMouse);
    void StopAutoScroll();
    void BringParentToTop();

    std::string temporaryFolder_;
    bool imageShown_ = false;
    bool fitOnResize_ = false;
    QColor background_;
    std::unique_ptr<CDibBitmap> picture_;
    QImage pictureImage_;  // the picture as Qt draws it
    CTiledImage* tiled_ = nullptr;
    int32_t imageWidth_ = 0;
    int32_t imageHeight_ = 0;
    TImageRect imageRect_;
    bool ownsImage_ = false;
    TImageRect drawnDestination_;
    TImageRect drawnSource_;
    COverlayMetafile* overlay_ = nullptr;
    bool ownsOverlay_ = false;
    bool showOverlay_ = false;
    QPoint overlayOrigin_;
    QPoint overlaySize_;
    QRegion clip_;
    TImageRect view_;
    bool layoutBusy_ = false;
    QPoint scroll_;
    double zoom_ = 1.0;
    double minimumZoom_ = 0.03125;
    double maximumZoom_ = 16.0;
    TImageRect canvas_;
    bool scrollBarsEnabled_ = false;
    bool horizontalBar_ = false;
    bool verticalBar_ = false;
    int stretchMode_ = kStretchColorOnColor;
    int oneBitStretchMode_ = kStretchBlackOnWhite;
    QScrollBar* hbar_ = nullptr;
    QScrollBar* vbar_ = nullptr;
    bool settingBars_ = false;
    QRegion dirty_;  // client pixels of the buffer still to render

    // Mouse and selection.
    int32_t mouseMode_ = kMouseNone;
    bool cursorChanges_ = true;
    bool dragging_ = false;
    TImageRect selection_;
    TImageRect drawnSelection_;
    TImageRect anchors_;
    TTrackerRect tracker_;
    TImageRect dragStart_;
    TImageRect bounds_;
    int32_t maximumWidth_ = 0;
    int32_t maximumHeight_ = 0;
    int32_t hoverZone_ = kZoneOutside;
    int32_t outerMargin_ = 4000;
    int32_t innerMargin_ = -20;
    int32_t fastStep_ = 50;
    int32_t slowStep_ = 10;
    int32_t autoScrollPeriod_ = 80;
    TTrackerRect outerTracker_;
    TTrackerRect innerTracker_;
    QTimer* autoScrollTimer_ = nullptr;
    Qt::CursorShape currentCursor_ = Qt::ArrowCursor;
    bool leftHeld_ = false;
    bool middleHeld_ = false;
    bool rightHeld_ = false;
    QPoint lastPointer_;
    QPoint buttonDownCanvas_;
    bool capture_ = false;
};

// Whether a point (screen coordinates) lies over the window: inside its rectangle and the
// topmost widget there is the window or one of its children. Dialogs send wheel turns over the
// preview to it.
bool IsPointOverWindow(const QWidget* window, const QPoint& globalPoint);

}  // namespace halvarn
