/*
 * Keeps the link constants in one static table, reached by position or by key. Both lookups return
 * pointers into it, which stay valid while the program runs and must not be deleted.
 */
#include "pipeline/ccsds_data_link_constants.h"

namespace halvarn {

namespace {

// The values follow the member order of CCSDSLinkConstants. For goes-lrit the buffer size is 18362
// * 15 = 275430 bytes.
constexpr CCSDSLinkConstants kLinks[] = {
    {"goes-lrit", "GOES LRIT", CCSDSFrameKind::kXRIT, 1020, 6, 18362, 15, 16, 3, 2},
    {"goes-hrit", "GOES HRIT", CCSDSFrameKind::kXRIT, 1020, 27, 57937, 15, 16, 7, 2},
    {"electro-lrit", "Electro-L LRIT", CCSDSFrameKind::kXRIT, 1020, 16, 18375, 15, 16, 3, 2},
    {"electro-hrit", "Electro-L HRIT", CCSDSFrameKind::kXRIT, 1020, 17, 143750, 15, 128, 1, 3},
    {"gk2a-lrit", "GK-2A LRIT", CCSDSFrameKind::kXRIT, 1020, 32, 8000, 15, 32, 7, 2},
    {"gk2a-hrit", "GK-2A HRIT", CCSDSFrameKind::kXRIT, 1020, 33, 393216, 15, 512, 1, 3},
    {"gk2a-uhrit", "GK-2A UHRIT", CCSDSFrameKind::kUHRIT, 2044, 34, 4063232, 5, 512, 11, 201},
};

}  // namespace

// Counting up from 0 until null visits the whole table.
const CCSDSLinkConstants* GetCCSDSLink(int index) {
    if (index < 0 || index >= static_cast<int>(sizeof(kLinks) / sizeof(kLinks[0]))) return nullptr;
    return &kLinks[index];
}

const CCSDSLinkConstants* FindCCSDSLink(const std::string& key) {
    for (const auto& link : kLinks)
        if (key == link.key) return &link;
    return nullptr;
}

}  // namespace halvarn
