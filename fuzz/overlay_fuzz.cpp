// Feeds outside data to the overlay readers. The first input byte chooses: even, an overlay
// metafile (".nmf") parsed and, when accepted, replayed onto a target that checks every
// call; odd, a ".qol" overlay file traced through a small map (the second byte sets the pixel
// threshold). Whatever the tracer draws is recorded as a metafile, which the player must
// accept.
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "navigation/navigation.h"
#include "navigation/overlay_tracer.h"
#include "platform/emf/emf_player.h"
#include "platform/emf/emf_recorder.h"

namespace {

using namespace halvarn;

// 4 pixels per degree, all longitudes wrapped.
class CMap : public CNavigation {
public:
    int GetColumns() const override { return 1440; }
    int GetLines() const override { return 720; }
    bool LatLonToPixel(double latitude, double longitude, double* column, double* line) const override {
        if (!(latitude >= -90 && latitude <= 90) || !(longitude > -1e6 && longitude < 1e6)) return false;
        longitude = std::fmod(longitude + 180.0, 360.0);
        if (longitude < 0) longitude += 360.0;
        *column = longitude * 4;
        *line = (90 - latitude) * 4;
        return true;
    }
};

class CCheckingTarget : public CDrawTarget {
public:
    void SetClipRect(const TDrawRect&) override {}
    void RemoveClip() override {}
    void SetMapMode(uint32_t) override {}
    void SetBackgroundMode(uint32_t) override {}
    void CreatePen(uint32_t index, const TDrawPen& pen) override {
        if (index == 0 || pen.dashes.size() > 16) std::abort();
    }
    void SelectObject(uint32_t) override {}
    void DeleteObject(uint32_t index) override {
        if (index == 0) std::abort();
    }
    void MoveTo(TDrawPoint) override {}
    void LineTo(TDrawPoint) override {}
    void BeginPath() override {}
    void EndPath() override {}
    void StrokePath() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    if (data[0] % 2 == 0) {
        CEmfPicture picture;
        if (picture.Parse(data + 1, size - 1)) {
            CCheckingTarget target;
            picture.Play(target);
            (void)picture.MappingOnto({0, 0, 640, 480});
        }
        return 0;
    }
    CMap map;
    CEmfRecorder recorder({0, 0, 36000, 18000}, u"Fuzz");
    recorder.SetClipRect({0, 0, 1440, 720});
    TDrawPen pen;
    recorder.CreatePen(1, pen);
    recorder.SelectObject(1);
    recorder.BeginPath();
    COverlayTracer tracer(map, recorder, 1 + data[1] % 8, 0.1);
    tracer.TraceRecords(data + 2, size - 2);
    (void)OverlayFileDamage(data + 2, size - 2);
    recorder.EndPath();
    recorder.StrokePath();
    const std::vector<uint8_t> bytes = recorder.Finish();
    CEmfPicture check;
    if (!check.Parse(bytes.data(), bytes.size())) std::abort();
    return 0;
}
