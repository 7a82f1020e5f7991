/*
 * Gives the overlay tests known input and output they can read. WriteQol lays records of points
 * out as a binary file, CPlateCarree turns latitude and longitude into pixels by plain linear
 * arithmetic, and CCallLog takes the place of a real drawing target. A test runs the tracer or
 * COverlays::Draw with this map and log, then compares the logged text with coordinates worked out
 * by hand.
 */
#pragma once
// Helpers of the overlay tests: a plate carrée navigation, ".qol" files, and a target that
// writes every drawing call as text.
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "navigation/navigation.h"
#include "platform/emf/draw_target.h"

namespace halvarn::test {

// k pixels per degree; column 0 at longitude -180, line 0 at latitude 90. Longitudes beyond
// ±180 wrap.
class CPlateCarree : public CNavigation {
public:
    explicit CPlateCarree(int k) : k_(k) {}
    int GetColumns() const override { return 360 * k_; }
    int GetLines() const override { return 180 * k_; }
    bool LatLonToPixel(double latitude, double longitude, double* column, double* line) const override {
        while (longitude > 180) longitude -= 360;
        while (longitude < -180) longitude += 360;
        *column = (longitude + 180) * k_;
        *line = (90 - latitude) * k_;
        // The pixel is written even when the answer is false. Both hole bounds are exclusive, so
        // the default hole from 0 to 0 is empty, and longitude 180 gives column 360 * k, one past
        // the last.
        return latitude >= -90 && latitude <= 90 && !(longitude > holeFrom && longitude < holeTo);
    }
    double holeFrom = 0, holeTo = 0;  // longitudes that do not project

private:
    int k_;
};

struct QolRecord {
    uint16_t kind = 0;
    int16_t count = -1;  // -1: the number of points
    std::vector<std::pair<float, float>> points;  // latitude, longitude
};

inline void WriteQol(const std::string& path, const std::vector<QolRecord>& records, size_t cut = 0) {
    std::vector<uint8_t> b;
    auto put = [&b](const void* p, size_t n) { b.insert(b.end(), (const uint8_t*)p, (const uint8_t*)p + n); };
    for (const QolRecord& r : records) {
        // Each record is an eight-byte header (reserved, kind, count) and eight bytes per point,
        // so one with two points takes 24 bytes.
        const int32_t reserved = 0;
        const int16_t count = r.count >= 0 ? r.count : static_cast<int16_t>(r.points.size());
        put(&reserved, 4);
        put(&r.kind, 2);
        put(&count, 2);
        for (auto [lat, lon] : r.points) {
            put(&lat, 4);
            put(&lon, 4);
        }
    }
    // The cut comes off the end of the whole file, while the last header still promises its full
    // count. It must not exceed the file's size, or the unsigned subtraction wraps.
    if (cut) b.resize(b.size() - cut);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

class CCallLog : public CDrawTarget {
public:
    std::string text;
    size_t moves = 0, lines = 0;
    void SetClipRect(const TDrawRect& r) override { Add("clip", r.left, r.top, r.right, r.bottom); }
    void RemoveClip() override { Add("noclip"); }
    void SetMapMode(uint32_t m) override { Add("map", m); }
    void SetBackgroundMode(uint32_t m) override { Add("bk", m); }
    void CreatePen(uint32_t i, const TDrawPen& p) override { Add(p.geometric ? "extpen" : "pen", i, p.width); }
    void SelectObject(uint32_t i) override { Add("select", i); }
    void DeleteObject(uint32_t i) override { Add("delete", i); }
    void MoveTo(TDrawPoint p) override {
        ++moves;
        Add("M", p.x, p.y);
    }
    void LineTo(TDrawPoint p) override {
        ++lines;
        Add("L", p.x, p.y);
    }
    void BeginPath() override { Add("begin"); }
    void EndPath() override { Add("end"); }
    void StrokePath() override { Add("stroke"); }

private:
    template <typename... T>
    void Add(const char* what, T... values) {
        // The closing newline lets a test search for "M 10 179\n" without matching a longer
        // number.
        text += what;
        ((text += " " + std::to_string(values)), ...);
        text += "\n";
    }
};

}  // namespace halvarn::test
