#pragma once
// The repeat cycle prologue of an MSG product: the file the calibrations and the navigation
// of the cycle's images read their coefficients and windows from. It is filed in the
// available-data tree as segment 1 of a product of file type 128 with the image's source,
// sub-type and time.
#include <cstdint>
#include <string>

namespace halvarn {

class CAvailableData;
class CSEVIRIPrologue;

// The data file of the cycle's prologue product (SEVIRI cycles name it "PRO", the first
// generation relays the image's own product name); empty when the tree has none.
std::string FindCycleProloguePath(CAvailableData* tree, const std::string& source, const std::string& subType,
                                  int64_t time, const std::string& product = "PRO");

// Opens path as an MSG xRIT file and reads the level 1.5 header record from its data field.
// False with problem (may be null) telling why.
bool ReadCyclePrologue(const std::string& path, CSEVIRIPrologue* prologue, std::string* problem);

// Tells the tree's layer (when there is one) why a cycle went uncalibrated or unshifted.
void LogToTree(CAvailableData* tree, const std::string& text);

}  // namespace halvarn
