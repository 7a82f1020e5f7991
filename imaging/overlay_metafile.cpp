/*
 * Loads overlay pictures from memory or a file, saves them and replays them. FromFile reads the
 * whole file and hands it to FromBytes, so both ways in share one parser and one set of refusals.
 * Play uses the parsed records and Save the raw bytes.
 */
#include "imaging/overlay_metafile.h"

#include <QPainter>
#include <QRect>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "navigation/painter_draw_target.h"
#include "platform/file_helpers.h"

namespace halvarn {

std::unique_ptr<COverlayMetafile> COverlayMetafile::FromBytes(std::vector<uint8_t> bytes, std::string* reason) {
    auto overlay = std::make_unique<COverlayMetafile>();
    // Parsed before the move below, which empties the local vector.
    if (!overlay->picture_.Parse(bytes.data(), bytes.size(), reason)) return nullptr;
    overlay->bytes_ = std::move(bytes);
    return overlay;
}

std::unique_ptr<COverlayMetafile> COverlayMetafile::FromFile(const std::string& path, std::string* reason) {
    std::string why;
    // Overlays are line drawings of a few megabytes; a larger file is not one.
    constexpr uint64_t kMaxFile = uint64_t{1} << 30;
    std::FILE* opened = OpenRegularFileForReading(path, &why, kMaxFile);
    if (!opened) {
        if (reason) *reason = "cannot open the file: " + why;
        return nullptr;
    }
    // Closes the file on every return from here on.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(opened, std::fclose);
    struct stat st{};
    // Asks the open file, not the path, so the size belongs to the file being read even if the
    // path is replaced meanwhile.
    if (::fstat(::fileno(file.get()), &st) != 0) {
        if (reason) *reason = "cannot open the file: " + std::string(std::strerror(errno));
        return nullptr;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    // An empty file skips the read and is left to the parser to judge.
    if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        if (reason) *reason = "read error";
        return nullptr;
    }
    return FromBytes(std::move(bytes), reason);
}

bool COverlayMetafile::Save(const std::string& path) const {
    return WriteFileReplacing(path, "OVL", [this](std::FILE* file) {
        // A short write returns false, so WriteFileReplacing learns that the contents are
        // incomplete.
        return bytes_.empty() || std::fwrite(bytes_.data(), 1, bytes_.size(), file) == bytes_.size();
    });
}

void COverlayMetafile::Play(QPainter& painter, const QRect& destination) const {
    PlayOverlayMetafile(picture_, painter, destination);
}

}  // namespace halvarn
