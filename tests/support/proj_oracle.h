#pragma once
// PROJ's command-line tool (proj-bin) as an independent oracle of map projections.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvarn::test {

// Runs `proj <arguments>` on the points (x y per point, C locale); one answer per point, none
// where PROJ has no result ("*"). Add "-I" to the arguments for the inverse and "-f %.12f"
// for decimal degrees.
std::vector<std::optional<std::pair<double, double>>> RunProj(const std::string& arguments,
                                                              const std::vector<std::pair<double, double>>& points);

}  // namespace halvarn::test
