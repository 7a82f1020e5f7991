// COverlays: pens, grid lines, overlay files and the overlay metafile.
#include <algorithm>
#include <cctype>
#include <optional>
#include <cstdio>

#include "foundation/path_utils.h"
#include "navigation/file_names.h"
#include "navigation/navigation.h"
#include "navigation/overlay_tracer.h"
#include "navigation/overlays.h"
#include "platform/emf/emf_format.h"
#include "platform/emf/emf_recorder.h"
#include "platform/file_helpers.h"
#include "platform/program_data.h"

namespace halvarn {
namespace {

// Puts the navigation's display fields back however drawing ends.
class CNavigationViewGuard {
public:
    // Copies the three fields before Draw changes them. The navigation is held by reference and
    // must outlive the guard.
    explicit CNavigationViewGuard(CNavigation& n)
        : n_(n), divisor_(n.divisor), column_(n.viewOriginColumn), line_(n.viewOriginLine) {}
    // Runs on return and on exception alike, so the caller gets its navigation back with the
    // divisor and origin it had.
    ~CNavigationViewGuard() {
        n_.divisor = divisor_;
        n_.viewOriginColumn = column_;
        n_.viewOriginLine = line_;
    }
    CNavigationViewGuard(const CNavigationViewGuard&) = delete;
    CNavigationViewGuard& operator=(const CNavigationViewGuard&) = delete;

private:
    CNavigation& n_;
    double divisor_;
    int32_t column_, line_;
};

// A pen selected for the guard's lifetime; the stock black pen is selected back and the
// pen deleted afterwards.
class CSelectedPen {
public:
    // Takes a free object index, creates the pen under it and selects it. Members are initialised
    // in declaration order, so target_ is set before index_ asks it for the index.
    CSelectedPen(CDrawTarget& target, const TDrawPen& pen) : target_(target), index_(target.AllocateObjectIndex()) {
        target_.CreatePen(index_, pen);
        target_.SelectObject(index_);
    }
    // The order matters: the pen is deselected before it is deleted, and its index is released
    // last, so that no new object can take the index while the pen still holds it.
    ~CSelectedPen() {
        target_.SelectObject(CDrawTarget::kStockBlackPen);
        target_.DeleteObject(index_);
        target_.ReleaseObjectIndex(index_);
    }
    CSelectedPen(const CSelectedPen&) = delete;
    CSelectedPen& operator=(const CSelectedPen&) = delete;

private:
    CDrawTarget& target_;
    uint32_t index_;
};

// One grid line sampled along the other coordinate.
void TraceGridLine(const CNavigation& navigation, CDrawTarget& target, bool meridian, double fixed, double step) {
    target.BeginPath();
    bool inRun = false;
    TDrawPoint last;
    // A meridian keeps its longitude and runs over latitudes -90 to 90; a parallel keeps its
    // latitude and runs over longitudes -180 to 180.
    const double start = meridian ? -90.0 : -180.0;
    const double end = -start;
    // The step must be above zero or the loop would not end; Draw checks both increments before it
    // gets here.
    for (double v = start; v <= end; v += step) {
        double x = 0, y = 0;
        TDrawPoint p;
        const bool ok = meridian ? navigation.LatLonToView(v, fixed, &x, &y) : navigation.LatLonToView(fixed, v, &x, &y);
        if (!ok || !ToDevicePoint(x, y, &p)) {
            // A sample without a place breaks the line. The next one that has a place starts with
            // MoveTo, so no stroke crosses the gap.
            inRun = false;
            continue;
        }
        if (!inRun) {
            target.MoveTo(p);
            inRun = true;
        } else if (p.x != last.x || p.y != last.y) {
            // Samples that fall on the pixel drawn last add no vertex, however small the step is.
            target.LineTo(p);
        } else {
            continue;
        }
        last = p;
    }
    target.EndPath();
    target.StrokePath();
}

// The length is given because the text holds null characters, at which a plain pointer constructor
// would stop. 7 + 1 + 7 + 2 = 17: two names, the null between them and the two that end the
// description.
const std::u16string kDescription(u"Morvane\0Overlay\0\0", 17);

// Gives the path of name plus ".qol" in the folder, or an empty string when the name is not a
// plain file name, the folder does not resolve or nothing matches. Draw asks a second time with
// regularOnly false to tell a missing file from one it cannot use.
std::string FindOverlayEntry(const std::string& folder, const std::string& name, bool regularOnly) {
    if (!IsPlainFileName(name)) return {};
    std::string resolved;
    if (!ResolveFolder(folder, std::string(), &resolved, false)) return {};
    return FindFileIgnoringCase(resolved, name + ".qol", regularOnly);
}

}  // namespace

// Pixels at the enlarged scale: width 1 at scale 2 gives 4. A dotted line of width 0 gets the
// scale itself, so 3 at scale 3, while other styles of width 0 give 0.
int COverlays::GetPenWidth(int width, int style, int scale) {
    if (style == COverlay::kDot && width == 0) return scale;
    return width * 2 * scale;
}

// False for a style other than solid, dash or dot. Draw then selects no pen of its own and the
// line is stroked with the stock black pen that the previous CSelectedPen left selected.
bool COverlays::MakePen(int width, int style, uint32_t colour, int scale, TDrawPen* pen) {
    const int penWidth = GetPenWidth(width, style, scale);
    *pen = TDrawPen();
    pen->colour = colour;
    pen->width = static_cast<uint32_t>(std::max(penWidth, 0));
    if (style == COverlay::kSolid) {
        pen->style = emf::kPenSolid;
        return true;
    }
    if (style != COverlay::kDash && style != COverlay::kDot) return false;
    // Dash lengths grow with the pen but never fall below the scale, so a thin pen still gets
    // gaps. A dash of width 0 at scale 2 has m = 2 and the pattern 16, 16; a dot of width 1 at
    // scale 2 has m = 4 and the pattern 2, 20.
    const auto m = static_cast<uint32_t>(std::max(penWidth, scale));
    pen->geometric = true;
    pen->style = emf::kPenGeometric | emf::kPenUserStyle | emf::kPenEndCapRound | emf::kPenJoinRound;
    if (style == COverlay::kDash)
        pen->dashes = {8 * m, 8 * m};
    else
        pen->dashes = {static_cast<uint32_t>(scale), 5 * m};
    return true;
}

// Tells whether a minor line misses the major grid, by walking the major lines from the same start
// with the same additions as drawGrid. The comparison is exact: with major 10 and minor 2.5, -170
// is on a major line and -167.5 is off.
bool COverlays::IsOffMajorLine(double value, double start) const {
    // Without this a frequency of zero would loop for ever; the negated test catches NaN as well.
    if (!(gridFrequency > 0)) return true;
    for (double at = start; at <= -start; at += gridFrequency)
        if (value == at) return false;
    return true;
}

std::string COverlays::GetDefaultOverlayFolder() {
    const std::string data = GetProgramDataFolder();
    return data.empty() ? std::string() : data + "/Map overlays";
}

std::string COverlays::FindOverlayFile(const std::string& folder, const std::string& name) {
    return FindOverlayEntry(folder, name, true);
}

// Paints from the bottom up: minor grid, major grid, then the enabled overlays in list order. An
// overlay that cannot be read does not make it fail; it is reported in skipped, which may be null.
bool COverlays::Draw(CDrawTarget* target, CNavigation* navigation, int scale,
                     std::vector<std::string>* skipped) const {
    if (!target || !navigation) return false;
    const int s = std::max(scale, 1);
    CNavigationViewGuard guard(*navigation);
    if (s > 1) {
        // Drawing enlarged by s divides the divisor by s and moves the origin back by half an
        // enlarged pixel, rounded down: s = 4 gives -2, s = 3 gives -1.
        navigation->divisor /= s;
        navigation->viewOriginColumn = -(s / 2);
        navigation->viewOriginLine = -(s / 2);
    } else {
        navigation->viewOriginColumn = 0;
        navigation->viewOriginLine = 0;
    }
    // Read after the divisor has changed. GetMetafileFrame reads the sizes before that and
    // multiplies by the scale itself.
    const int w = navigation->GetDisplayWidth();
    const int h = navigation->GetDisplayHeight();

    target->SetClipRect({0, 0, w, h});
    target->SetMapMode(CDrawTarget::kMapModeText);
    target->SetBackgroundMode(CDrawTarget::kBackgroundTransparent);
    {
        TDrawPen black;
        // Marks two opposite corners with zero-length lines whatever else is drawn. The block ends
        // the pen's life before the grid pens are selected.
        CSelectedPen pen(*target, black);
        target->MoveTo({0, 0});
        target->LineTo({0, 0});
        target->MoveTo({w - s, h - s});
        target->LineTo({w - s, h - s});
    }

    auto drawGrid = [&](double frequency, double increment, int width, int style, uint32_t colour, bool minor) {
        TDrawPen pen;
        const bool havePen = MakePen(width, style, colour, s, &pen);
        // Optional, so that the pen lives until the grid is stroked, yet none is created when
        // MakePen refuses the style.
        std::optional<CSelectedPen> selected;
        if (havePen) selected.emplace(*target, pen);
        for (double lon = -180.0; lon <= 180.0; lon += frequency)
            if (!minor || IsOffMajorLine(lon, -180.0)) TraceGridLine(*navigation, *target, true, lon, increment);
        for (double lat = -90.0; lat <= 90.0; lat += frequency)
            if (!minor || IsOffMajorLine(lat, -90.0)) TraceGridLine(*navigation, *target, false, lat, increment);
    };
    // The tests above zero keep the loops in drawGrid and TraceGridLine finite.
    if (minorGridsEnabled && minorFrequency > 0 && minorIncrement > 0)
        drawGrid(minorFrequency, minorIncrement, minorWidth, minorStyle, minorColour, true);
    if (gridsEnabled && gridFrequency > 0 && gridIncrement > 0)
        drawGrid(gridFrequency, gridIncrement, gridWidth, gridStyle, gridColour, false);

    auto skip = [&](const COverlay& overlay, const std::string& path, const std::string& why) {
        if (skipped) skipped->push_back("Overlay \"" + overlay.name + "\" skipped: \"" + path + "\" is " + why);
    };
    for (const COverlay& overlay : overlays) {
        if (!overlay.enabled) continue;
        const std::string path = FindOverlayFile(folder, overlay.name);
        if (path.empty()) {
            // A missing file draws nothing; one that is there but no regular file says so.
            if (const std::string there = FindOverlayEntry(folder, overlay.name, false); !there.empty())
                skip(overlay, there, "not a regular file");
            continue;
        }
        TDrawPen pen;
        std::optional<CSelectedPen> selected;
        if (MakePen(overlay.width, overlay.style, overlay.colour, s, &pen)) selected.emplace(*target, pen);
        target->BeginPath();
        // The vertex distance grows with the line: width 0 at scale 2 keeps vertices 4 pixels
        // apart. The grid increment sets the densifying step even when the grids are switched off.
        COverlayTracer tracer(*navigation, *target, (overlay.width + 2) * s, gridIncrement);
        std::string why, damage;
        if (!tracer.TraceFile(path, &why, &damage)) skip(overlay, path, "not read: " + why);
        if (!damage.empty() && skipped)
            skipped->push_back("Overlay \"" + overlay.name + "\" is damaged: \"" + path + "\" is " + damage);
        // Reached after a failed read too, so that the path begun above is closed in any case.
        target->EndPath();
        target->StrokePath();
    }

    target->SetMapMode(CDrawTarget::kMapModeText);
    target->SetBackgroundMode(2);  // opaque, the device context's own mode
    target->RemoveClip();
    return true;
}

bool COverlays::GetMetafileFrame(const CNavigation* navigation, TDrawRect* frame, int scale) {
    if (!navigation || !frame || scale < 1) return false;
    // Computed in 64 bits, so that a product too large for the 32-bit frame is refused instead of
    // wrapping.
    const int64_t right = int64_t{navigation->GetDisplayWidth()} * scale * emf::kHundredthsPerUnit;
    const int64_t bottom = int64_t{navigation->GetDisplayHeight()} * scale * emf::kHundredthsPerUnit;
    if (right < 1 || bottom < 1 || right > INT32_MAX || bottom > INT32_MAX) return false;
    *frame = {0, 0, static_cast<int32_t>(right), static_cast<int32_t>(bottom)};
    return true;
}

std::vector<uint8_t> COverlays::CreateMetafile(CNavigation* navigation, int scale,
                                               std::vector<std::string>* skipped) const {
    TDrawRect frame;
    // The scale is raised to 1 here just as Draw does it, so that frame and drawing agree.
    if (!enabled || !navigation || !GetMetafileFrame(navigation, &frame, std::max(scale, 1))) return {};
    CEmfRecorder recorder(frame, kDescription);
    if (!Draw(&recorder, navigation, scale, skipped)) return {};
    return recorder.Finish();
}

bool COverlays::SaveMetafile(const std::string& path, CNavigation* navigation, int scale,
                             std::vector<std::string>* skipped) const {
    // Switched-off overlays count as success: nothing is written and a file already at the path
    // stays.
    if (!enabled) return true;
    if (path.empty() || !navigation) return false;
    const std::vector<uint8_t> bytes = CreateMetafile(navigation, scale, skipped);
    if (bytes.empty()) return false;
    // Written aside, flushed and renamed: no reader sees half an overlay.
    return WriteFileReplacing(path, "nmf", [&bytes](std::FILE* file) {
        return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    });
}

}  // namespace halvarn
