#pragma once
// Reprojection of products received in segments onto the target grids of the geostationary
// source: for every target pixel the product's own navigation gives the source pixel (kept in a
// pixel grid, computed once per product), the segment holding that line gives the stored value,
// and the raw and calibrated planes are written a row at a time. Only the segments the current
// target row needs are held in memory.
//
// Pixels with no source (off the earth, behind the limb, a line no received segment covers, a
// count of 0) hold the planes' fill: 0 in the raw plane and NaN in the calibrated plane, with or
// without a calibration. A real count the calibration gives no physical value keeps its raw
// value and is NaN in the calibrated plane only.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "navigation/navigation.h"
#include "outputs/export/geostationary_source.h"
#include "outputs/image_pixel_reader.h"

namespace halvarn {

class CAcquiredFile;
class CAvailableDataProduct;
class CAvailableDataSegment;
class CCalibration;
class CNavigation;
class CTiledImage;

// One segment of a product: its pixel layout from its acquired file, and its data once loaded.
class CSegmentedProjectedExporterSegment {
public:
    CSegmentedProjectedExporterSegment() = default;
    CSegmentedProjectedExporterSegment(const CSegmentedProjectedExporterSegment&) = delete;
    CSegmentedProjectedExporterSegment& operator=(const CSegmentedProjectedExporterSegment&) = delete;
    virtual ~CSegmentedProjectedExporterSegment() = default;

    // Takes the segment's layout (bits, byte order, inversion) keeping at most maximumBits of
    // each value; the data is not read yet. False without a file, for a file still compressed,
    // or a layout the reader cannot take.
    virtual bool Open(int32_t number, CAvailableDataProduct* product, CAvailableDataSegment* segment, int maximumBits);
    // Reads the data into memory (nothing when it is there already).
    virtual bool Load() { return false; }
    // value: what the raw plane holds (inverted for thermal channels); count: the stored value
    // the calibration takes. False outside the segment's data.
    virtual bool ReadPixel(int column, int line, uint16_t* value, uint16_t* count) const;
    void ReleaseData();
    bool IsLoaded() const { return !data_.empty(); }
    const CNavigation* GetNavigation() const { return navigation_; }
    uint16_t GetMask() const { return reader_.GetMask(); }
    // Why the last Open or Load failed, when the reader can say.
    const std::string& GetMessage() const { return message_; }

protected:
    // Forgets the previous segment and takes this one; its acquired file, or null without a
    // product or file or while the file is still compressed.
    CAcquiredFile* Attach(int32_t number, CAvailableDataProduct* product, CAvailableDataSegment* segment);

    int32_t number_ = 0;
    CAvailableDataProduct* product_ = nullptr;
    CAvailableDataSegment* segment_ = nullptr;
    const CNavigation* navigation_ = nullptr;
    CImagePixelReader reader_;
    bool inverted_ = false;
    std::vector<uint8_t> data_;
    uint64_t dataBytes_ = 0;
    uint64_t dataBits_ = 0;
    std::string message_;
};

// An xRIT segment: the data field of its file.
class CXRITProjectedExporterSegment : public CSegmentedProjectedExporterSegment {
public:
    bool Load() override;
};

class CSegmentedGeostationaryProjectedExporterSource : public CGeostationaryProjectedExporterSource {
public:
    using CGeostationaryProjectedExporterSource::CGeostationaryProjectedExporterSource;
    ~CSegmentedGeostationaryProjectedExporterSource() override;

    void ReleaseGrids() override;
    // Builds the target grids, then a raw and/or a calibrated plane per product of the
    // settings' list that the set holds.
    bool Export(CAvailableDataTime* set, CProjectedExporterSettings* settings, CCartographicNavigation* navigation,
                CProjectedExporterSink* sink, CAvailableData* tree, CExportProgress* progress) override;
    // Draws the settings' "Preview grey product" (at most 8 bits a value) into an 8-bit image
    // of the target's size, then enhances it. Pixels without a source stay 0.
    bool Preview(CAvailableDataTime* set, CProjectedExporterSettings* settings, CCartographicNavigation* navigation,
                 CExportPreviewTarget* target, CAvailableData* tree, CExportProgress* progress) override;
    // A new segment object of the mission's kind; null in the base.
    virtual std::unique_ptr<CSegmentedProjectedExporterSegment> CreateSegment() { return nullptr; }

    // The source pixel of a target pixel that has none.
    static constexpr int32_t kNoPixel = INT32_MIN;
    // The stored count of a pixel the instrument sent no data for.
    static constexpr uint16_t kNoDataCount = 0;

protected:
    bool LoadProductNavigation();
    void PrepareCalibration();
    bool OpenSegments();
    // The segment holding a native line; -1 when none does.
    int32_t FindSegmentForLine(int line) const;
    bool PrepareSegmentsForRow(int row);
    void ReleaseSegments();
    bool Reproject();
    bool ExportProduct(CAvailableDataProduct* product, bool* cancelled);
    // Fills the 8-bit image from the product's segments; *cancelled when the user stopped.
    bool DrawPreview(CTiledImage& image, bool* cancelled);

    CAvailableDataProduct* product_ = nullptr;
    std::unique_ptr<CNavigation> productNavigation_;
    std::unique_ptr<CCalibration> calibration_;
    int maximumBits_ = 16;
    CGrid<CGridPoint> pixelGrid_;
    std::map<int32_t, std::unique_ptr<CSegmentedProjectedExporterSegment>> segments_;
    struct TSegmentLimits {
        int32_t first = 0, last = 0;
    };
    std::map<int32_t, TSegmentLimits> lineRanges_;
    bool reversed_ = false;
};

class CXRITProjectedExporterSource : public CSegmentedGeostationaryProjectedExporterSource {
public:
    CXRITProjectedExporterSource() : CSegmentedGeostationaryProjectedExporterSource("XRIT") {}
    std::unique_ptr<CSegmentedProjectedExporterSegment> CreateSegment() override {
        return std::make_unique<CXRITProjectedExporterSegment>();
    }
};

}  // namespace halvarn
