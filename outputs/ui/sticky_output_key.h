#pragma once
// Where the output dialogs remember their placement: a sub-key of the program's "Sticky" key.
#include <string>

namespace halvarn {

inline std::string StickyOutputKey(const std::string& name) {
    return std::string("Software\\Morvane\\Halvarn\\Sticky\\") + name;
}

}  // namespace halvarn
