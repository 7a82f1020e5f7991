#pragma once
// The reprojection source of MTG FCI products: each segment is one level-1c chunk, whose
// channel counts are read from its netCDF file (the channel's "measured/effective_radiance").
// A chunk is taken only when its "valid_cold_range" and dimensions agree with the segment's
// navigation, as the FCI image outputs take it; a refused chunk fails the export and says why.
#include <memory>

#include "outputs/export/segmented_source.h"

namespace halvarn {

class CMTGFCIProjectedExporterSegment : public CSegmentedProjectedExporterSegment {
public:
    // Checks the chunk's layout (no counts read yet).
    bool Open(int32_t number, CAvailableDataProduct* product, CAvailableDataSegment* segment, int maximumBits) override;
    // Reads the counts whole; a chunk that failed once is not read again.
    bool Load() override;
    // value: the count (reduced to the maximum bits; inverted for thermal channels), count: the
    // stored count. False outside the chunk.
    bool ReadPixel(int column, int line, uint16_t* value, uint16_t* count) const override;

private:
    std::string path_;
    size_t values_ = 0;  // columns x lines
    int shift_ = 0;
    uint16_t mask_ = 0xFFFF;
    bool loadFailed_ = false;
};

class CMTGFCIProjectedExporterSource : public CSegmentedGeostationaryProjectedExporterSource {
public:
    CMTGFCIProjectedExporterSource() : CSegmentedGeostationaryProjectedExporterSource("FCI") {}
    std::unique_ptr<CSegmentedProjectedExporterSegment> CreateSegment() override;
};

}  // namespace halvarn
