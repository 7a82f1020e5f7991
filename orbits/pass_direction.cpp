/*
 * Maps a numeric pass direction to a constant text or a northbound answer, without any state.
 */
#include "orbits/pass_direction.h"

namespace halvarn {

const char* GetPassDirectionText(int direction, bool shortForm) {
    switch (direction) {
        case 4: return shortForm ? "N" : "Northbound";
        case 5: return shortForm ? "S" : "Southbound";
        case 8: return shortForm ? "N-W" : "Northbound, to West";
        case 9: return shortForm ? "S-W" : "Southbound, to West";
        case 10: return shortForm ? "N-E" : "Northbound, to East";
        case 11: return shortForm ? "S-E" : "Southbound, to East";
        // The overhead flag 4 hides the east flag 2, so 14 (8 + 4 + 2) reads the same as 12.
        case 12:
        case 14: return shortForm ? "N-O" : "Northbound, Overhead";
        case 13:
        case 15: return shortForm ? "S-O" : "Southbound, Overhead";
        default: return shortForm ? "?-?" : "Unknown";
    }
}

bool IsNorthboundPass(int direction) {
    // False also covers codes outside the table, such as 0, so it does not prove a southbound
    // pass.
    return direction == 4 || direction == 8 || direction == 10 || direction == 12 || direction == 14;
}

}  // namespace halvarn
