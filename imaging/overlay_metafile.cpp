#include "imaging/overlay_metafile.h"

#include <QPainter>
#include <QRect>

#include <fstream>
#include <iterator>

#include "navigation/painter_draw_target.h"
#include "platform/file_helpers.h"

namespace halvarn {

std::unique_ptr<COverlayMetafile> COverlayMetafile::FromBytes(std::vector<uint8_t> bytes, std::string* reason) {
    auto overlay = std::make_unique<COverlayMetafile>();
    if (!overlay->picture_.Parse(bytes.data(), bytes.size(), reason)) return nullptr;
    overlay->bytes_ = std::move(bytes);
    return overlay;
}

std::unique_ptr<COverlayMetafile> COverlayMetafile::FromFile(const std::string& path, std::string* reason) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (reason) *reason = "cannot open the file";
        return nullptr;
    }
    // Overlays are line drawings of a few megabytes; a larger file is not one.
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || size > (std::streamoff{1} << 30)) {
        if (reason) *reason = "file too large";
        return nullptr;
    }
    in.seekg(0);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        if (reason) *reason = "read error";
        return nullptr;
    }
    return FromBytes(std::move(bytes), reason);
}

bool COverlayMetafile::Save(const std::string& path) const {
    return WriteFileReplacing(path, "OVL", [this](std::FILE* file) {
        return bytes_.empty() || std::fwrite(bytes_.data(), 1, bytes_.size(), file) == bytes_.size();
    });
}

void COverlayMetafile::Play(QPainter& painter, const QRect& destination) const {
    PlayOverlayMetafile(picture_, painter, destination);
}

}  // namespace halvarn
