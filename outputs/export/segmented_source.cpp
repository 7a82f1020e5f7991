/*
 * Exports and previews geostationary products that come in numbered segments, by finding for each
 * map pixel the source pixel it shows. For a product, its navigation is loaded, Reproject stores a
 * source column and line for each map pixel, OpenSegments prepares the readers, and the rows are
 * then walked with only the segments a row needs held in memory. Export fills raw and calibrated
 * grids and hands them to the sink as planes, while Preview draws one product into an 8-bit image.
 * Both need maximumBits_ and product_ set before the segments are opened.
 */
#include "outputs/export/segmented_source.h"

#include <filesystem>
#include <set>

#include "calibration/calibration.h"
#include "imaging/image_characteristics.h"
#include "imaging/image_enhancement.h"
#include "imaging/image_tile.h"
#include "imaging/tiled_image.h"
#include "navigation/cartographic_navigation.h"
#include "navigation/navigation.h"
#include "outputs/export/export_progress.h"
#include "outputs/export/exporter_plane.h"
#include "outputs/export/exporter_settings.h"
#include "outputs/export/exporter_sink.h"
#include "outputs/export/preview_target.h"
#include "platform/format.h"
#include "presentation/available_data.h"
#include "transport/acquired_file.h"

namespace halvarn {

CAcquiredFile* CSegmentedProjectedExporterSegment::Attach(int32_t number, CAvailableDataProduct* product,
                                                         CAvailableDataSegment* segment) {
    // What an earlier use left is wiped before the checks, so a refused segment has no data or
    // navigation and ReadPixel answers false for it. A compressed file is refused like a missing
    // one.
    ReleaseData();
    reader_ = CImagePixelReader();
    product_ = nullptr;
    segment_ = nullptr;
    navigation_ = nullptr;
    inverted_ = false;
    message_.clear();
    CAcquiredFile* file = segment ? segment->GetFile() : nullptr;
    if (!product || !file || file->IsCompressed(true)) return nullptr;
    number_ = number;
    product_ = product;
    segment_ = segment;
    // Borrowed, not owned: the navigation belongs to the available-data segment, which must
    // outlive this object.
    navigation_ = segment->m_pNavigation.get();
    return file;
}

bool CSegmentedProjectedExporterSegment::Open(int32_t number, CAvailableDataProduct* product,
                                              CAvailableDataSegment* segment, int maximumBits) {
    CAcquiredFile* file = Attach(number, product, segment);
    if (!file) return false;
    inverted_ = file->IsThermalChannel("", true);
    // Read without inversion: the calibration takes the stored value.
    return reader_.Prepare(file->GetBitsPerPixel("", true), file->GetSignificantBits("", true), maximumBits,
                           file->GetByteOrder(true) == 1, false);
}

void CSegmentedProjectedExporterSegment::ReleaseData() {
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    // PrepareSegmentsForRow counts on this to keep memory low.
    std::vector<uint8_t>().swap(data_);
    dataBytes_ = dataBits_ = 0;
}

bool CSegmentedProjectedExporterSegment::ReadPixel(int column, int line, uint16_t* value, uint16_t* count) const {
    // A segment that is not loaded answers false, the same as a pixel outside it, so callers treat
    // both as having no source.
    if (!value || !navigation_ || data_.empty()) return false;
    int64_t index = 0;
    if (!navigation_->PixelToIndex(column, line, &index)) return false;
    uint16_t stored = 0;
    if (!reader_.Read(data_.data(), size_t(dataBytes_), dataBits_, index, &stored)) return false;
    // The count is the stored value before any inversion, because calibration and the no-data test
    // need it. In an inverted channel a stored 0 becomes the highest value, so the test could not
    // be made on *value.
    if (count) *count = stored;
    *value = inverted_ ? uint16_t(~stored & reader_.GetMask()) : stored;
    return true;
}

bool CXRITProjectedExporterSegment::Load() {
    // Rows call this again and again for the same segment, so one already in memory costs nothing.
    if (IsLoaded()) return true;
    CAcquiredFile* file = segment_ ? segment_->GetFile() : nullptr;
    uint64_t size = 0;
    if (!file || !file->ReadData(data_, size, 2, false) || data_.empty()) {
        ReleaseData();
        return false;
    }
    // Both limits are cut to what the buffer really holds, so the reader is not told of data
    // beyond it: 1000 bytes with 8100 bits announced give 8000 bits.
    dataBytes_ = std::min<uint64_t>(size, data_.size());
    dataBits_ = std::min<uint64_t>(file->GetDataLengthBits(), 8 * dataBytes_);
    return true;
}

CSegmentedGeostationaryProjectedExporterSource::~CSegmentedGeostationaryProjectedExporterSource() {
    // In a destructor a virtual call goes no further down than this class; naming the class makes
    // that plain. The base's grids are released by the same call.
    CSegmentedGeostationaryProjectedExporterSource::ReleaseGrids();
}

void CSegmentedGeostationaryProjectedExporterSource::ReleaseGrids() {
    pixelGrid_.Release();
    product_ = nullptr;
    productNavigation_.reset();
    calibration_.reset();
    ReleaseSegments();
    CGeostationaryProjectedExporterSource::ReleaseGrids();
}

bool CSegmentedGeostationaryProjectedExporterSource::LoadProductNavigation() {
    productNavigation_.reset();
    // A product without a navigation path gives no message; ExportProduct lists it as unplaced
    // instead.
    if (!product_ || product_->m_strPreviewNavigationPath.empty()) return false;
    std::string why;
    productNavigation_ = CNavigation::LoadFromFile(product_->m_strPreviewNavigationPath, &why);
    if (!productNavigation_) {
        // A preview not written yet is no fault; a file that is there and refused is named.
        std::error_code error;
        // With the error code the lookup does not throw, and a lookup that fails counts as no
        // file.
        if (std::filesystem::exists(product_->m_strPreviewNavigationPath, error))
            AddMessage("The navigation \"" + product_->m_strPreviewNavigationPath + "\" of product \"" +
                       product_->m_strName + "\" is not read: " + why);
        return false;
    }
    // Address the product's full-resolution native pixels, whatever the preview's size.
    productNavigation_->divisor = 1.0;
    return true;
}

void CSegmentedGeostationaryProjectedExporterSource::PrepareCalibration() {
    calibration_.reset();
    int32_t firstNumber = 0;
    // The lowest-numbered segment received: a product need not hold segment 1 (a cycle's
    // northern segments alone, say), and every segment of it calibrates alike.
    CAvailableDataSegment* first = nullptr;
    if (!product_) return;
    // The scan does not rely on the container's order. With segments 7, 5 and 6 listed and no file
    // for 5, it picks 6.
    for (auto& [number, segment] : product_->m_segments)
        if (segment.GetFile() && (!first || number < firstNumber)) {
            first = &segment;
            firstNumber = number;
        }
    if (!first) return;
    std::unique_ptr<CCalibration> calibration(first->GetFile()->CreateCalibration(true));
    // Stored only once it is initialised, so calibration_ stays null after any failure and
    // ExportProduct leaves the calibrated plane out.
    if (calibration && calibration->InitialiseFromPlane(product_, first->GetFile(), tree_))
        calibration_ = std::move(calibration);
}

void CSegmentedGeostationaryProjectedExporterSource::ReleaseSegments() {
    // Readers, ranges and direction go together: a range left behind would lead FindSegmentForLine
    // to a segment that no longer has a reader.
    segments_.clear();
    lineRanges_.clear();
    reversed_ = false;
}

bool CSegmentedGeostationaryProjectedExporterSource::OpenSegments() {
    ReleaseSegments();
    if (!product_) return false;
    // In segment-number order, so that overlapping ranges resolve the same way every time.
    std::map<int32_t, CAvailableDataSegment*> ordered;
    for (auto& [number, segment] : product_->m_segments) ordered[number] = &segment;
    bool ok = true;
    for (auto& [number, segment] : ordered) {
        std::unique_ptr<CSegmentedProjectedExporterSegment> object = CreateSegment();
        if (!object || !object->Open(number, product_, segment, maximumBits_)) {
            if (object) AddMessage(object->GetMessage());
            // The loop goes on so that the other segments can leave their messages too, but a
            // single failure makes the result false, and both callers stop on that.
            ok = false;
            continue;
        }
        TSegmentLimits limits;
        // A segment whose navigation gives no line range keeps its reader but cannot be found by
        // line, so it supplies no pixels.
        if (object->GetNavigation() && object->GetNavigation()->GetLineRange(&limits.first, &limits.last)) {
            // The first range decides the direction, and FindSegmentForLine applies it to all the
            // ranges.
            if (lineRanges_.empty()) reversed_ = limits.first > limits.last;
            lineRanges_[number] = limits;
        }
        segments_[number] = std::move(object);
    }
    return ok;
}

int32_t CSegmentedGeostationaryProjectedExporterSource::FindSegmentForLine(int line) const {
    for (const auto& [number, limits] : lineRanges_) {
        const bool inside = reversed_ ? limits.last <= line && line <= limits.first
                                      : limits.first <= line && line <= limits.last;
        if (inside) return number;
    }
    return -1;
}

// Has to run before ReadPixel is used on a row, since only loaded segments give values. It frees
// what the row does not need, so memory holds the segments of one row rather than of the whole
// product.
bool CSegmentedGeostationaryProjectedExporterSource::PrepareSegmentsForRow(int row) {
    const CGridPoint* pixels = pixelGrid_.GetRow(row, true);
    if (!pixels) return false;
    std::set<int32_t> needed;
    int lastLine = kNoPixel;
    for (int32_t column = 0; column < pixelGrid_.GetRowLength(); ++column) {
        const CGridPoint& p = pixels[column];
        // Neighbouring map pixels often fall on the same source line, so a repeated line skips the
        // search. The column plays no part, as segments are told apart by line.
        if (p.column == kNoPixel || p.line == lastLine) continue;
        lastLine = p.line;
        const int32_t number = FindSegmentForLine(p.line);
        if (number >= 0) needed.insert(number);
    }
    for (auto& [number, segment] : segments_) {
        if (!needed.count(number))
            segment->ReleaseData();
        else if (!segment->Load())  // an unreadable segment reads as missing
            AddMessage(segment->GetMessage());
    }
    return true;
}

bool CSegmentedGeostationaryProjectedExporterSource::Reproject() {
    // The latitude and longitude grids and the product's navigation must both be there; this
    // method builds neither.
    if (!gridsBuilt_ || !productNavigation_) return false;
    if (progress_ && product_) progress_->SetText(StrFormat("Reprojecting %s...", product_->m_strName.c_str()));
    const int32_t rows = latitudeGrid_.GetRowCount();
    const int32_t columns = latitudeGrid_.GetRowLength();
    // The pixel grid gets one row for each map row and the same width, so later passes index it by
    // map position.
    if (!pixelGrid_.SetFolder(GetTempFolder()) || !pixelGrid_.Create(columns, false)) return false;
    // The loop fills this one buffer in place and AppendRow stores it as the next row, so rows
    // have to be made in order.
    CGridPoint* out = pixelGrid_.GetRowBuffer();
    for (int32_t row = 0; row < rows; ++row) {
        const double* latitudes = latitudeGrid_.GetRow(row, true);
        if (!latitudes) return false;
        // The longitude grid's buffer is its own, so both rows stay valid together.
        const double* longitudes = longitudeGrid_.GetRow(row, true);
        if (!longitudes) return false;
        for (int32_t column = 0; column < columns; ++column) {
            int pixel[2];
            // Off-earth target pixels carry -400.0, which every navigation refuses.
            if (latitudes[column] != kOffEarth &&
                productNavigation_->LatLonToPixelInt(latitudes[column], longitudes[column], pixel))
                out[column] = {pixel[0], pixel[1]};
            else
                out[column] = {kNoPixel, kNoPixel};
        }
        if (!pixelGrid_.AppendRow(false)) return false;
        // A true answer asks to stop. Reprojecting takes the first half of the product's progress:
        // row 250 of 1000 reports 0.125.
        if (progress_ && progress_->OnProgress(double(row) / rows * 0.5)) return false;
    }
    if (progress_) progress_->OnProgress(0.5);
    return true;
}

// False means a failure that ends the whole export. A product left out for want of navigation
// returns true so that the next one is tried, and a cancel in the row loop returns true with
// *cancelled set.
bool CSegmentedGeostationaryProjectedExporterSource::ExportProduct(CAvailableDataProduct* product, bool* cancelled) {
    product_ = product;
    if (!LoadProductNavigation()) {
        unplaced_.push_back(product->m_strName);  // nothing to place it by: left out, and said
        return true;
    }
    // A plane without its calibration is left out and named, never written as zeros.
    bool calibrate = settings_->calibrated;
    if (calibrate) {
        PrepareCalibration();
        // The local flag is cleared rather than the setting, so the raw plane is still made and
        // later products are still calibrated.
        if (!calibration_ || !calibration_->IsCalibrated()) {
            uncalibrated_.push_back(product->m_strName);
            calibrate = false;
        }
    }
    if (!Reproject()) return false;
    const int32_t rows = pixelGrid_.GetRowCount();
    const int32_t columns = pixelGrid_.GetRowLength();
    CGrid<unsigned short> rawGrid;
    CGrid<double> calibratedGrid;
    rawGrid.SetFolder(GetTempFolder());
    calibratedGrid.SetFolder(GetTempFolder());
    if ((settings_->raw && !rawGrid.Create(columns, false)) ||
        (calibrate && !calibratedGrid.Create(columns, false)))
        return false;
    if (!OpenSegments()) return false;
    // From here on the two pointers serve as switches: a null one means that its plane is not
    // being made.
    unsigned short* raw = rawGrid.GetRowBuffer();
    double* calibrated = calibrate ? calibratedGrid.GetRowBuffer() : nullptr;
    for (int32_t row = 0; row < rows; ++row) {
        if (!PrepareSegmentsForRow(row)) return false;
        const CGridPoint* pixels = pixelGrid_.GetRow(row, true);
        const double* zeniths = calibrated ? zenithGrid_.GetRow(row, true) : nullptr;
        if (!pixels || (calibrated && !zeniths)) return false;
        // The last line and its segment are remembered within a row, so the search runs again only
        // when the line changes; -1 stands for no segment.
        int32_t cachedLine = kNoPixel, number = -1;
        for (int32_t column = 0; column < columns; ++column) {
            const CGridPoint& p = pixels[column];
            uint16_t value = 0, count = 0;
            bool source = false;
            if (p.column != kNoPixel) {
                if (p.line != cachedLine) {
                    cachedLine = p.line;
                    number = FindSegmentForLine(p.line);
                }
                // The number comes from lineRanges_, and OpenSegments gives each entry there a
                // reader too, so the index finds one rather than adding an empty entry.
                if (number >= 0) source = segments_[number]->ReadPixel(p.column, p.line, &value, &count);
            }
            // Count 0 marks a pixel the instrument sent no data for (space among others): no
            // source, whatever the calibration. A real count without a physical value keeps its
            // raw value; only the calibrated plane has nothing for it.
            if (count == kNoDataCount) source = false;
            if (raw) raw[column] = source ? value : CProjectedExporterPlane::kRawFill;
            if (calibrated) {
                double physical = CProjectedExporterPlane::kCalibratedFill;
                // The fill is set again because a refused conversion may have changed the
                // variable. The conversion takes the stored count and the zenith angle of this map
                // pixel, not the inverted value.
                if (!source || !calibration_->ToPhysicalWithZenith(count, zeniths[column], &physical, 0))
                    physical = CProjectedExporterPlane::kCalibratedFill;
                calibrated[column] = physical;
            }
        }
        if ((raw && !rawGrid.AppendRow(false)) || (calibrated && !calibratedGrid.AppendRow(false))) return false;
        // This pass covers the second half: row 500 of 1000 reports 0.75. On a cancel both grids
        // are dropped before a plane is made from them, so nothing half filled reaches the sink.
        if (progress_ && progress_->OnProgress(double(row) / rows * 0.5 + 0.5)) {
            *cancelled = true;
            return true;
        }
    }
    if (raw) {
        CProjectedExporterPlane plane;
        plane.name = StrFormat("%s - raw", product->m_strName.c_str());
        plane.elementKind = CProjectedExporterPlane::kUnsigned16;
        plane.wavelength = product->m_dWavelength;
        // The grid gives up its file here and the plane is marked as its owner; without the
        // hand-over the file would still be tied to a grid that ends with this function.
        plane.gridPath = rawGrid.DetachPath(true);
        plane.ownsFile = true;
        if (!sink_->AddPlane(plane)) return false;
    }
    if (calibrated) {
        // The unit comes from the calibration in use and decides both the plane's name and its
        // unit code, so the two agree.
        const int kind = calibration_->GetUnit();
        CProjectedExporterPlane plane;
        plane.name = StrFormat("%s - %s", product->m_strName.c_str(), GetCalibrationUnitName(kind, false, false).c_str());
        plane.elementKind = CProjectedExporterPlane::kDouble;
        plane.wavelength = product->m_dWavelength;
        plane.unitCode = GetPlaneUnitCode(kind, 0);
        plane.gridPath = calibratedGrid.DetachPath(true);
        plane.ownsFile = true;
        if (!sink_->AddPlane(plane)) return false;
    }
    ReleaseSegments();
    if (progress_) {
        progress_->OnProgress(1.0);
        progress_->NextStep();
    }
    return true;
}

bool CSegmentedGeostationaryProjectedExporterSource::Export(CAvailableDataTime* set,
                                                            CProjectedExporterSettings* settings,
                                                            CCartographicNavigation* navigation,
                                                            CProjectedExporterSink* sink, CAvailableData* tree,
                                                            CExportProgress* progress) {
    // Set before any segment is opened, because OpenSegments passes it to each reader.
    maximumBits_ = 16;
    bool ok = CGeostationaryProjectedExporterSource::Export(set, settings, navigation, sink, tree, progress);
    // The calibrated pass reads a zenith angle for each pixel, so a calibrated export without that
    // grid fails here, before any product is started.
    if (ok && settings->calibrated && !zenithGrid_.HasRowBuffer()) ok = false;
    bool cancelled = false;
    std::string name;
    for (bool more = ok && settings->GetFirstProduct(&name); more && ok && !cancelled;
         more = settings->GetNextProduct(&name)) {
        CAvailableDataProduct* product = nullptr;
        // Without raw or calibrated planes a product has nothing to give.
        if (!settings->raw && !settings->calibrated) break;
        // A product named in the settings but absent from this set is passed over and does not
        // fail the export.
        if (!set->FindProduct(name, &product) || !product) continue;
        ok = ExportProduct(product, &cancelled);
    }
    ReleaseSegments();
    pixelGrid_.Release();
    // The solar grids' files get their row counts for the sink.
    const bool closed = zenithGrid_.CloseFile(true) & azimuthGrid_.CloseFile(true);
    return ok && closed;
}

bool CSegmentedGeostationaryProjectedExporterSource::Preview(CAvailableDataTime* set,
                                                             CProjectedExporterSettings* settings,
                                                             CCartographicNavigation* navigation,
                                                             CExportPreviewTarget* target, CAvailableData* tree,
                                                             CExportProgress* progress) {
    // The preview is an 8-bit picture: wider values keep their most significant bits.
    maximumBits_ = 8;
    product_ = nullptr;
    if (set && settings) set->FindProduct(settings->previewGreyProduct, &product_);
    // The pointer is kept aside and put back after the base's Preview, since ReleaseGrids clears
    // product_. With no product the chain below stops at LoadProductNavigation and the preview
    // fails.
    CAvailableDataProduct* product = product_;
    bool ok = CGeostationaryProjectedExporterSource::Preview(set, settings, navigation, target, tree, progress);
    CTiledImage* image = ok ? target->CreateImage(navigation->GetDisplayWidth(), navigation->GetDisplayHeight(), 8)
                            : nullptr;
    product_ = product;
    // The order matters: Reproject needs the navigation just loaded, and drawing needs both the
    // pixel grid and the open segments. The first failure skips the rest.
    ok = image && LoadProductNavigation() && Reproject() && OpenSegments();
    bool cancelled = false;
    if (ok) {
        if (progress_) progress_->SetText("Creating preview...");
        ok = DrawPreview(*image, &cancelled);
        // Every tile goes back to the image's file, even after a failure half-way.
        if (!image->FlushCache(true, false)) ok = false;
    }
    // A cancelled preview is not enhanced, yet it still returns true unless the flush failed.
    if (ok && !cancelled) {
        if (progress_) progress_->SetText("Enhancing preview...");
        CImageEnhancement enhancement;
        ok = enhancement.Apply(kEnhanceLinear, image);
        if (progress_) progress_->OnProgress(1.0);
    }
    ReleaseSegments();
    pixelGrid_.Release();
    return ok;
}

bool CSegmentedGeostationaryProjectedExporterSource::DrawPreview(CTiledImage& image, bool* cancelled) {
    // The smaller of grid and image sets the bounds, so neither is read or written past its edge
    // when their sizes differ.
    const int32_t rows = std::min(pixelGrid_.GetRowCount(), image.GetHeight());
    const int32_t columns = std::min(pixelGrid_.GetRowLength(), image.GetWidth());
    for (int32_t row = 0; row < rows; ++row) {
        if (!PrepareSegmentsForRow(row)) return false;
        const CGridPoint* pixels = pixelGrid_.GetRow(row, true);
        if (!pixels) return false;
        // Tile access is opened and closed once for each row, and the failure return inside the
        // loop closes it as well.
        image.BeginTileAccess();
        int32_t cachedLine = kNoPixel, number = -1;
        for (int32_t x = 0; x < columns;) {
            CImageTile* tile = image.GetTile(image.GetTileIndex(x, row));
            uint8_t* out = tile && tile->IsCreated() ? tile->GetBitmap().Row(tile->ToTileRow(row)) : nullptr;
            if (!out) {
                image.EndTileAccess(true, false);
                return false;
            }
            // The row is drawn tile by tile, and x then jumps to the tile's end. With tiles 256
            // wide and 600 columns the runs are 0 to 255, 256 to 511 and 512 to 599, and column
            // 520 lands at offset 8 of the third tile.
            const int32_t first = tile->GetRect().left, end = std::min(columns, first + tile->GetWidth());
            for (int32_t column = first; column < end; ++column) {
                const CGridPoint& p = pixels[column];
                // Map pixels without a source are not written, so the tile keeps what it already
                // holds there.
                if (p.column == kNoPixel) continue;
                if (p.line != cachedLine) {
                    cachedLine = p.line;
                    number = FindSegmentForLine(p.line);
                }
                uint16_t value = 0;
                // The null count tells ReadPixel that only the display value is wanted; nothing is
                // calibrated in a preview.
                if (number >= 0 && segments_[number]->ReadPixel(p.column, p.line, &value, nullptr))
                    out[column - first] = uint8_t(value);
            }
            x = end;
        }
        if (!image.EndTileAccess(true, false)) return false;
        if (progress_ && progress_->OnProgress(double(row) / rows * 0.5 + 0.5)) {
            *cancelled = true;
            return true;
        }
    }
    return true;
}

}  // namespace halvarn
