#pragma once
// Pass direction codes of polar-orbiter passes and their texts. 4 northbound, 5 southbound;
// 8 to 15 are the direction flags of pass prediction: 8 plus 1 for southbound, 2 for a pass
// east of the station, 4 for an overhead pass.

namespace halvarn {

// "Northbound", "S-W" and so on; "Unknown" or "?-?" for any other code.
const char* GetPassDirectionText(int direction, bool shortForm);
// Northbound passes (4, 8, 10, 12, 14) are received with columns and lines reversed.
bool IsNorthboundPass(int direction);

}  // namespace halvarn
