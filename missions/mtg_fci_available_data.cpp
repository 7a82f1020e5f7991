/*
 * Builds the previews of FCI image chunks, drawing chunk after chunk into a bitmap scaled to the
 * channel's whole image. ScalePreview gives the product a navigation spanning all rows, while each
 * chunk brings its own; DrawSegment goes from preview pixel to native position to chunk index
 * through the two. The path getters reuse the names already stored in the product's node, and fall
 * back to the general ones when there are none.
 */
#include "missions/mtg_fci_available_data.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "missions/mtg_fci_navigation.h"
#include "missions/mtg_fci_chunk.h"
#include "navigation/navigation.h"
#include "layers/layer.h"
#include "platform/format.h"
#include "platform/image_kit/dib_bitmap.h"
#include "transport/acquired_file.h"

namespace halvarn {

namespace {

constexpr int32_t kImageData = 0;

}  // namespace

CMTGFCIAvailableData::CMTGFCIAvailableData(const std::string& folder) : CAvailableData("MTG FCI", folder, true) {}

// The member pointer selects which of the node's stored paths to use. Only the part after the last
// separator is returned, so "previews/a.bmp" gives "a.bmp"; an empty result tells the getters to
// use the base class.
std::string CMTGFCIAvailableData::SharedPreviewName(CAcquiredFile* file, CAvailableDataProduct* product,
                                                    std::string CAvailableDataProduct::*path) {
    CAvailableDataProduct* node = nullptr;
    if (!file || !product || file->GetTypeCode(true) != kImageData || !FindProductOfFile(file, *product, &node) ||
        !node || (node->*path).empty())
        return {};
    const std::string& stored = node->*path;
    const size_t cut = stored.find_last_of("/\\:");
    return cut == std::string::npos ? stored : stored.substr(cut + 1);
}

std::string CMTGFCIAvailableData::GetPreviewImagePath(CAcquiredFile* file, CAvailableDataProduct* product, bool stamp) {
    const std::string shared = SharedPreviewName(file, product, &CAvailableDataProduct::m_strPreviewImagePath);
    return shared.empty() ? CAvailableData::GetPreviewImagePath(file, product, stamp) : shared;
}

std::string CMTGFCIAvailableData::GetPreviewNavigationPath(CAcquiredFile* file, CAvailableDataProduct* product,
                                                           bool stamp) {
    const std::string shared = SharedPreviewName(file, product, &CAvailableDataProduct::m_strPreviewNavigationPath);
    return shared.empty() ? CAvailableData::GetPreviewNavigationPath(file, product, stamp) : shared;
}

std::string CMTGFCIAvailableData::GetPreviewOverlayPath(CAcquiredFile* file, CAvailableDataProduct* product,
                                                        bool stamp) {
    const std::string shared = SharedPreviewName(file, product, &CAvailableDataProduct::m_strPreviewOverlayPath);
    return shared.empty() ? CAvailableData::GetPreviewOverlayPath(file, product, stamp) : shared;
}

// The base update gets a copy of the carried value, so the caller's variable is not written here.
// If that update declines, the carried result stands; otherwise the outcome of DrawSegment
// replaces it, even when it is false.
bool CMTGFCIAvailableData::UpdatePreview(CAcquiredFile* file, CNavigation* navigation, CAvailableDataProduct* product,
                                         int flag, int* carried) {
    bool result = carried && *carried;
    if (file) {
        if (file->GetTypeCode(true) != kImageData && !flag) return SkipUnsupportedPreview(file, product);
        if (file->IsImage(true)) {
            int in = result ? 1 : 0;
            if (CAvailableData::UpdatePreview(file, navigation, product, flag, &in))
                result = DrawSegment(file, navigation, product);
        }
    }
    return FinishPreviewUpdate(file, product, result);
}

// The caller owns the returned object. If Initialise fails, the unique_ptr destroys it and null is
// returned.
CNavigation* CMTGFCIAvailableData::CreateNavigation(CAcquiredFile* file, CAvailableDataProduct* product) {
    if (!file || !product || file->GetTypeCode(true) != kImageData) return nullptr;
    std::unique_ptr<CNavigation> navigation = CNavigation::CreateByType(CNavigation::kTypeMTGFCI);
    if (!navigation || !navigation->Initialise(file, product, this)) return nullptr;
    return navigation.release();
}

bool CMTGFCIAvailableData::ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product) {
    if (!file || !product) return false;
    product->m_pNavigation.reset(CreateNavigation(file, product));
    if (!product->m_pNavigation) return true;
    if (auto* fci = dynamic_cast<CMTGFCINavigation*>(product->m_pNavigation.get())) {
        // The preview spans the channel's whole image of this coverage.
        fci->SetRows(1, file->GetImageLines(product->m_strName, true));
        if (CAvailableData::ScalePreview(file, product)) return true;
    }
    // Reached when scaling failed or the navigation is of another class. Navigation and bitmap are
    // dropped together, so neither is left without its counterpart.
    product->m_pNavigation.reset();
    DeletePreviewBitmap();
    return false;
}

bool CMTGFCIAvailableData::DrawSegment(CAcquiredFile* file, CNavigation* navigation, CAvailableDataProduct* product) {
    // Bitmap and navigations are used below without further tests, so this check has to stay
    // first.
    if (!CheckPreviewNavigation(file, navigation, product)) return false;
    CDibBitmap* bitmap = GetPreviewBitmap();
    CNavigation* preview = product->m_pNavigation.get();
    const std::string& channel = product->m_strName;

    const std::shared_ptr<const CMTGFCIChunk> chunk = LoadMTGFCIChunk(file->GetCanonicalName(false, true, true));
    const MTGFCIChunkChannel* counts = chunk ? chunk->Find(channel) : nullptr;
    // A zero upper value must stop here, because the logarithm below has no finite result for it.
    if (!counts || !counts->values || counts->coldRange[1] == 0) return false;
    // The chunk must be no larger than the channel's whole image: the sizes come from outside.
    const auto columns = static_cast<uint64_t>(std::max(0, file->GetColumns(channel, true)));
    const auto lines = static_cast<uint64_t>(std::max(0, file->GetImageLines(channel, true)));
    // Negative sizes were raised to 0 above; cast directly to unsigned they would become huge and
    // let any chunk pass.
    if (counts->x > columns || counts->y > lines) {
        Log(StrFormat("!!! Chunk \"%s\" of %s is %llu x %llu pixels, larger than the channel's %llu x %llu: not drawn",
                      file->GetName().c_str(), channel.c_str(), static_cast<unsigned long long>(counts->x),
                      static_cast<unsigned long long>(counts->y), static_cast<unsigned long long>(columns),
                      static_cast<unsigned long long>(lines)));
        return false;
    }
    // Rounds the base-2 logarithm: 4095 gives 11.9996 + 0.5, cut to 12 bits. On an 8-bit bitmap
    // the shift is then 4, and 4095 >> 4 = 255 fills the range.
    const int bits = static_cast<int>(std::log(static_cast<double>(counts->coldRange[1])) / std::log(2.0) + 0.5);

    // The preview rows this chunk covers.
    int top[2] = {}, bottom[2] = {}, first[2] = {}, last[2] = {};
    // Display row 0 and the row just past the chunk's last one bound the preview rows to visit.
    if (!navigation->DisplayToNative(0, 0, top) || !navigation->DisplayToNative(0, navigation->GetDisplayHeight(), bottom))
        return false;
    preview->NativeToDisplayInt(top[0], top[1], first);
    preview->NativeToDisplayInt(bottom[0], bottom[1], last);
    const int firstLine = std::max(0, first[1]);
    const int lastLine = std::min(last[1], bitmap->Height() - 1);
    const int shift = std::clamp(bits - bitmap->BitsPerPixel(), 0, 16);
    const bool thermal = file->IsThermalChannel(channel, true);
    // Both factors were checked against int sizes, so the product stays below 2^62.
    const auto available = static_cast<int64_t>(counts->x * counts->y);
    for (int line = firstLine; line <= lastLine; ++line) {
        uint8_t* row = bitmap->Row(line);
        if (!row) continue;
        for (int column = 0; column < bitmap->Width(); ++column) {
            int native[2];
            int64_t index = -1;
            // Looking up a source for each preview pixel leaves no gaps when scales differ. Pixels
            // outside this chunk are skipped and keep what earlier chunks drew.
            if (!preview->DisplayToNative(column, line, native) ||
                !navigation->PixelToIndex(native[0], native[1], &index) || index < 0 || index >= available)
                continue;
            auto value = static_cast<uint8_t>(counts->values[static_cast<size_t>(index)] >> shift);
            // Thermal channels are inverted so that low counts appear bright: a scaled value of 1
            // is drawn as 254.
            row[column] = thermal ? static_cast<uint8_t>(255 - value) : value;
        }
    }
    SavePreview(product);
    return true;
}

}  // namespace halvarn
