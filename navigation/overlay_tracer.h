#pragma once
// Traces the polylines of a ".qol" overlay file through a navigation onto a drawing target:
// long steps densified by the grid increment, points thinned to about one vertex per
// threshold pixels. The caller begins, ends and strokes the path around it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/emf/draw_target.h"

namespace halvarn {

class CNavigation;

class COverlayTracer {
public:
    // threshold: pixels between kept vertices; increment: densification step in degrees.
    COverlayTracer(const CNavigation& navigation, CDrawTarget& target, int threshold, double increment);

    // The records of a whole file image; stops at a record whose points run past the end.
    void TraceRecords(const uint8_t* data, size_t size);
    // False when the file cannot be read (nothing drawn then): no regular file or larger than
    // kMaxFile; why, when given, says which. damage, when given, gets what is wrong with a
    // file that was read (OverlayFileDamage): what it holds before that is drawn.
    bool TraceFile(const std::string& path, std::string* why = nullptr, std::string* damage = nullptr);
    // The full-resolution shorelines of the world are about 80 MB.
    static constexpr uint64_t kMaxFile = uint64_t{256} << 20;
    size_t Vertices() const { return vertices_; }
    // Points handed to the navigation: the densified and stored points, except the closing
    // point of a ring, which takes its first point's place.
    size_t Projections() const { return projections_; }

private:
    // Points are projected in batches of at most this many, so that no record, however long,
    // holds more.
    static constexpr size_t kBatch = 4096;

    // Takes a projected point (placed or not) into the path being thinned.
    void Take(bool placed, TDrawPoint p, bool lastOfRecord);
    // Adds a point to the batch (projecting and taking the batch first when it is full).
    void Queue(double latitude, double longitude);
    // Projects and takes the batch; with endsRecord its last point is the record's last.
    void Flush(bool endsRecord);

    const CNavigation& navigation_;
    CDrawTarget& target_;
    int threshold_;
    double increment_;
    bool havePixel_ = false;
    bool drawn_ = false;
    TDrawPoint previous_;
    size_t vertices_ = 0;
    size_t projections_ = 0;
    // The batch, and the record's first point as placed (a ring's closing point takes it).
    std::vector<double> latitudes_, longitudes_, x_, y_;
    std::unique_ptr<bool[]> placed_;
    bool needFirst_ = false, firstPlaced_ = false;
    TDrawPoint first_;
};

// Truncates view coordinates toward zero; false for coordinates beyond any image.
bool ToDevicePoint(double x, double y, TDrawPoint* point);

// What is wrong with an overlay file's bytes: "cut short (...)" when its last record runs past
// the end, "not an overlay file (...)" when no record holds a point (zero-filled, say); empty
// for whole records, of which some have points (and for an empty file).
std::string OverlayFileDamage(const uint8_t* data, size_t size);

}  // namespace halvarn
