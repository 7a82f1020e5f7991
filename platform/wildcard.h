#pragma once
// File-name masks with the Windows rules, used wherever names are matched against masks:
// - letters compare without regard to case (ASCII; other bytes compare exactly);
// - '*' matches any run of characters (also none), '?' exactly one character;
// - "*.*" matches every name, also one without a dot, and a mask ending in ".*" matches the
//   name without that ending too ("data.*" matches "data");
// - a mask ending in "." matches names without an extension: its wildcards do not match a
//   dot ("*." matches "README" but not "a.txt"; "a.b." matches "a.b").
// An empty mask matches nothing.
#include <string_view>

namespace halvarn {

bool MatchWildcard(std::string_view mask, std::string_view name);

}  // namespace halvarn
