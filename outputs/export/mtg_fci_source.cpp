/*
 * Reads FCI segment pixels for the projected exporters in three steps: Open checks the file's
 * layout and works out the bit reduction, Load brings the values into memory, and ReadPixel looks
 * one up through the navigation. ReadPixel fails while data_ is empty. The source class here only
 * supplies segments of this kind.
 */
#include "outputs/export/mtg_fci_source.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "navigation/navigation.h"
#include "outputs/mtg_fci_segment_pixels.h"
#include "presentation/available_data.h"
#include "transport/acquired_file.h"

namespace halvarn {

bool CMTGFCIProjectedExporterSegment::Open(int32_t number, CAvailableDataProduct* product,
                                           CAvailableDataSegment* segment, int maximumBits) {
    // Clearing path_ first means that a failed Open leaves Load nothing to read; it is set again
    // only after the layout has been accepted.
    path_.clear();
    values_ = 0;
    shift_ = 0;
    mask_ = 0xFFFF;
    loadFailed_ = false;
    CAcquiredFile* file = Attach(number, product, segment);
    if (!file || !navigation_) return false;
    CMTGFCISegmentPixels layout;
    if (!layout.ReadLayout(file->GetPath(), product->m_strName, *navigation_, &message_)) return false;
    path_ = file->GetPath();
    values_ = layout.Columns() * layout.Lines();
    const int significant = layout.SignificantBits();
    // With 12 significant bits and a maximum of 8, kept is 8, shift_ 4 and mask_ 0xFF; with a
    // maximum of 16 they are 12, 0 and 0xFFF.
    const int kept = std::clamp(std::min(maximumBits, significant), 0, 16);
    // A preview keeps the top bits; an export (16 bits) keeps the count as it is.
    shift_ = std::max(significant - maximumBits, 0);
    mask_ = uint16_t((1u << kept) - 1);
    // A chunk holds every channel: the product's own flag tells whether this one is thermal.
    inverted_ = product->m_bThermal != 0;
    return true;
}

bool CMTGFCIProjectedExporterSegment::Load() {
    if (IsLoaded()) return true;
    if (loadFailed_ || path_.empty() || !navigation_ || !product_) return false;
    CMTGFCISegmentPixels pixels;
    // The file is read again whole, with the same checks: it may have changed since Open.
    if (!pixels.Read(path_, product_->m_strName, *navigation_, &message_) || pixels.Count() != values_) {
        // The failure is remembered until the next Open, so a bad file is not read again on each
        // request.
        loadFailed_ = true;
        return false;
    }
    data_ = pixels.TakeValues();
    dataBytes_ = data_.size();
    dataBits_ = 8 * dataBytes_;
    return true;
}

bool CMTGFCIProjectedExporterSegment::ReadPixel(int column, int line, uint16_t* value, uint16_t* count) const {
    if (!value || !navigation_ || data_.empty()) return false;
    int64_t index = 0;
    if (!navigation_->PixelToIndex(column, line, &index) || index < 0 || uint64_t(index) >= values_) return false;
    uint16_t stored = 0;
    std::memcpy(&stored, data_.data() + 2 * size_t(index), sizeof stored);
    // The count is given before reduction and inversion. A stored 0xABC with shift_ 4 and mask_
    // 0xFF gives the value 0xAB, or 0x54 when inverted; without the mask the complement would keep
    // its high bits set.
    if (count) *count = stored;
    const uint16_t reduced = uint16_t(stored >> shift_);
    *value = inverted_ ? uint16_t(~reduced & mask_) : reduced;
    return true;
}

std::unique_ptr<CSegmentedProjectedExporterSegment> CMTGFCIProjectedExporterSource::CreateSegment() {
    return std::unique_ptr<CSegmentedProjectedExporterSegment>(new (std::nothrow) CMTGFCIProjectedExporterSegment);
}

}  // namespace halvarn
