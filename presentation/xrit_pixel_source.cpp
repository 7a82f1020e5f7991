/*
 * Opens one xRIT image segment and serves its raw sample counts by line and column. The opener at
 * the end makes a file object of the mission class, asks the class whether it claims the file and
 * passes it to the source. Open then fetches the samples, files the segment and its cycle
 * neighbours in a private tree, and takes navigation and calibration from there. Those two depend
 * on files the tree owns, so the tree must outlive them. Count works on the sample buffer alone.
 */
#include "presentation/xrit_pixel_source.h"

#include <filesystem>
#include <memory>

#include "presentation/available_data.h"
#include "transport/xrit_file.h"

namespace halvarn {

namespace fs = std::filesystem;

namespace {

// The segment number and file type are not compared, so files that hold no image can match a
// segment too.
bool SameCycle(CAcquiredFile& a, CAcquiredFile& b) {
    return a.GetSourceName(true) == b.GetSourceName(true) && a.GetSubtypeName(true) == b.GetSubtypeName(true) &&
           a.GetTime(true) == b.GetTime(true);
}

class CXRITPixelSource : public CPixelSource {
public:
    // Both are base class members, and C++ destroys a derived class's members, tree_ among them,
    // before those of the base. Without the resets they would outlive the tree.
    ~CXRITPixelSource() override {
        // The calibration and navigation go before the tree that owns their file.
        calibration_.reset();
        navigation_.reset();
    }

    // The problem text must be empty on entry, because a non-empty one is read below as a failure.
    bool Open(const TXRITPixelClass& pixelClass, std::unique_ptr<CXRITFile> owned, const std::string& path,
              std::string* problem) {
        CXRITFile* file = owned.get();
        if (file->m_imageStructureHeader.recordLength == 0 || !file->IsImage(true)) {
            *problem = "not an image segment";
            return false;
        }
        // An unset hook counts as "stored as it is". When the hook gives the samples, the read of
        // the data field below is skipped.
        const bool decompressed = pixelClass.decompress && pixelClass.decompress(*file, &data_, problem);
        if (!problem->empty()) return false;
        if (!decompressed && file->IsCompressed(true)) {
            *problem = "compressed (" + file->GetCompressionName(false, false, true) + "), not filed yet";
            return false;
        }
        if (!decompressed) {
            uint64_t size = 0;
            if (!file->ReadData(data_, size, 1, true)) {
                *problem = "its data field cannot be read";
                return false;
            }
            // Cuts the buffer to the reported size but never grows it: 100 reported of 120 bytes
            // keeps 100, while 150 reported keeps 120.
            data_.resize(static_cast<size_t>(std::min<uint64_t>(size, data_.size())));
        }
        bits_ = file->GetBitsPerPixel({}, true);
        littleEndian_ = bits_ == 16 && file->GetByteOrder(true) == 0;
        columns_ = file->GetColumns({}, true);
        lines_ = file->GetLines({}, true);

        tree_.reset(pixelClass.makeTree());
        tree_->SetUpdatePreviews(false);
        tree_->SetRemoveOutdated(false);
        // A bare file name lies in the working folder.
        const fs::path folder = fs::path(path).parent_path();
        // The neighbours go in first, so that they are already in the tree when navigation and
        // calibration are made.
        FileCycle(pixelClass, *file, folder.empty() ? fs::path(".") : folder);
        // Only the segment's own filing reports into this list, so its front is a product of this
        // segment and not of a neighbour.
        std::vector<CAvailableDataProduct*> touched;
        if (!tree_->AddFile(file, &touched) || touched.empty()) {
            *problem = "names no product";
            return false;
        }
        owned.release();  // the tree owns it now
        CAvailableDataProduct* product = touched.front();
        description_ = product->m_strName;
        // A lone segment 1 keeps the bare product name; segment 3 of a product running from 1 to 8
        // gets " segment 3" added.
        if (product->m_nLastSegment > product->m_nFirstSegment || file->GetSegmentNumber(true) > 1)
            description_ += " segment " + std::to_string(file->GetSegmentNumber(true));
        navigation_.reset(tree_->CreateNavigation(file, product));
        calibration_.reset(file->CreateCalibration(true));
        // A calibration that cannot be initialised is dropped and Open still succeeds, so the
        // counts stay readable without it.
        if (calibration_ && !calibration_->InitialiseFromPlane(product, file, tree_.get())) calibration_.reset();
        return true;
    }

    std::string Describe() const override { return description_; }
    int64_t Lines() const override { return lines_; }
    int64_t Columns() const override { return columns_; }
    int Bits() const override { return bits_; }
    bool Count(int64_t line, int64_t column, uint32_t* count) const override {
        if (line < 1 || line > lines_ || column < 1 || column > columns_) return false;
        const uint64_t index = static_cast<uint64_t>((line - 1) * columns_ + (column - 1));
        if (!PackedSample(data_.data(), data_.size(), index, bits_, count)) return false;
        // Stored bytes 34 12 arrive here as 0x3412 and leave as 0x1234.
        if (littleEndian_) *count = ((*count & 0xff) << 8) | (*count >> 8);  // low byte first (UHRIT)
        return true;
    }

private:
    // The other files of the segment's cycle beside it (an MSG cycle's prologue, say).
    void FileCycle(const TXRITPixelClass& pixelClass, CXRITFile& segment, const fs::path& folder) {
        std::error_code ec;
        // A folder that cannot be listed ends the scan quietly, and the segment is then filed
        // without neighbours.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            // The segment itself is skipped, as it is filed separately by Open.
            if (!it->is_regular_file(typeError) || fs::equivalent(it->path(), segment.GetPath(), typeError)) continue;
            std::unique_ptr<CXRITFile> file(pixelClass.makeFile());
            if (!file || !file->Open(it->path().string(), false) || !pixelClass.claims(*file) ||
                !SameCycle(*file, segment))
                continue;
            // Ownership passes on only when the tree accepts the file; a refused one is deleted at
            // the end of the round.
            if (tree_->AddFile(file.get(), nullptr)) file.release();
        }
    }

    std::unique_ptr<CAvailableData> tree_;
    std::vector<uint8_t> data_;
    std::string description_;
    int bits_ = 0;
    bool littleEndian_ = false;
    int64_t columns_ = 0, lines_ = 0;
};

}  // namespace

PixelSourceOpener XRITPixelSourceOpener(TXRITPixelClass pixelClass) {
    // The class is captured by value, so its hooks live as long as the opener. A null result with
    // problem untouched means the file is not of this class; null with a text means it is, but
    // could not be opened.
    return [pixelClass](const std::string& path, std::string* problem) -> std::unique_ptr<CPixelSource> {
        std::unique_ptr<CXRITFile> file(pixelClass.makeFile());
        if (!file || !file->Open(path, false) || !pixelClass.claims(*file)) return nullptr;
        auto source = std::make_unique<CXRITPixelSource>();
        std::string why;
        if (!source->Open(pixelClass, std::move(file), path, &why)) {
            *problem = why.empty() ? "cannot be read" : why;
            return nullptr;
        }
        return source;
    };
}

}  // namespace halvarn
