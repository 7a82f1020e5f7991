#pragma once
// Where the output job and settings dialogs remember their placement: a sub-key of the
// program's "Sticky" key, named by the kind and " job" or " settings".
#include <string>

namespace halvarn {

inline std::string StickyOutputKey(const std::string& name) {
    return std::string("Software\\Morvane\\Halvarn\\Sticky\\") + name;
}

}  // namespace halvarn
