#pragma once
// The table behind CNavigation::CreateByType: one maker per navigation type id. The classes
// of this library are in it from the start; the mission navigations of higher libraries add
// themselves through an explicit Register...() call of their library (a static initialiser
// in a static library would be dropped by the linker).
#include <memory>

namespace halvarn {

class CNavigation;

using NavigationMaker = std::unique_ptr<CNavigation> (*)();

// False when the id is outside the type table, the maker is null, or the id already has a
// maker (a second registration of the same class is harmless and keeps the first).
bool RegisterNavigationType(int typeId, NavigationMaker maker);
// The maker of a type id, or null.
NavigationMaker FindNavigationMaker(int typeId);

}  // namespace halvarn
