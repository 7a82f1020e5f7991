#pragma once
// An overlay picture held in memory: the metafile's bytes as read (so it can be saved again
// unchanged) and the parsed records, which every paint replays.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/emf/emf_player.h"

class QPainter;
class QRect;

namespace halvarn {

class COverlayMetafile {
public:
    // An enhanced metafile or a placeable Windows metafile; none when refused.
    static std::unique_ptr<COverlayMetafile> FromBytes(std::vector<uint8_t> bytes, std::string* reason = nullptr);
    static std::unique_ptr<COverlayMetafile> FromFile(const std::string& path, std::string* reason = nullptr);

    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    const CEmfPicture& Picture() const { return picture_; }
    // Writes the bytes to path through a temporary file renamed into place.
    bool Save(const std::string& path) const;
    // The picture's frame stretched over destination.
    void Play(QPainter& painter, const QRect& destination) const;

private:
    std::vector<uint8_t> bytes_;
    CEmfPicture picture_;
};

}  // namespace halvarn
