/*
 * Walks the selected product's segments by number, reads each one's data field into a buffer and
 * passes it to deliver. One failure makes the result false for good, whatever succeeds after it.
 */
#include "outputs/segment_data.h"

#include <vector>

#include "presentation/available_data.h"
#include "presentation/data_output.h"
#include "transport/acquired_file.h"

namespace halvarn {

bool DeliverSegmentData(CDataOutput& output, const std::function<bool(const uint8_t*, uint64_t)>& deliver,
                        bool stopOnFailure) {
    CAvailableDataProduct* product = output.GetSelectedProduct(0);
    if (!product) return false;
    bool result = true;
    std::vector<uint8_t> data;
    // Every segment the product's numbering spans: a gap does not hide the segments behind it.
    for (int32_t number = product->m_nFirstSegment; number <= product->m_nLastSegment; ++number) {
        CAcquiredFile* file = CDataOutput::GetSegmentFile(output.GetSelectedSegment(0, number));
        if (!file) continue;
        uint64_t size = 0;
        // The buffer is reused, so the pointer deliver gets holds good only during that call; a
        // caller that keeps the bytes must copy them.
        data.clear();
        if (!file->ReadData(data, size, 1, true)) {
            output.Log("!!! Could not read data from \"" + file->GetPath() + "\"");
            result = false;
            continue;
        }
        if (size == 0 || deliver(data.data(), size)) continue;
        result = false;
        if (stopOnFailure) break;
    }
    return result;
}

}  // namespace halvarn
