/*
 * Keeps one table from navigation type id to the function that makes a default object of that
 * class. Built-in makers are entered when the table is first used, and RegisterNavigationType
 * fills slots still empty. Lookups and registrations share one mutex.
 */
#include "navigation/navigation_factory.h"

#include <array>
#include <mutex>

#include "navigation/cartographic_navigation.h"
#include "navigation/geotiff_navigation.h"
#include "navigation/goes_abi_navigation.h"
#include "navigation/gvar_navigation.h"
#include "navigation/navigation.h"
#include "navigation/sgp4_navigation.h"
#include "navigation/xrit_navigation.h"

namespace halvarn {
namespace {

std::unique_ptr<CNavigation> MakeBase() { return std::make_unique<CNavigation>(); }
std::unique_ptr<CNavigation> MakeXRIT() { return std::make_unique<CXRITNavigation>(); }
std::unique_ptr<CNavigation> MakeCartographic() { return std::make_unique<CCartographicNavigation>(); }
std::unique_ptr<CNavigation> MakeGVAR() { return std::make_unique<CGVARNavigation>(); }
std::unique_ptr<CNavigation> MakeGeoTIFF() { return std::make_unique<CGeoTIFFNavigation>(); }
std::unique_ptr<CNavigation> MakeGOESABI() { return std::make_unique<CGOESABINavigation>(); }
std::unique_ptr<CNavigation> MakeSGP4() { return std::make_unique<CSGP4Navigation>(); }

struct MakerTable {
    std::mutex mutex;
    std::array<NavigationMaker, CNavigation::kTypeCount> makers{};
    MakerTable() {
        // Ids not set here stay null, such as kTypeMSGXRIT, and cannot be created until a maker is
        // registered.
        makers[CNavigation::kTypeNone] = &MakeBase;
        makers[CNavigation::kTypeXRIT] = &MakeXRIT;
        makers[CNavigation::kTypeCartographic] = &MakeCartographic;
        makers[CNavigation::kTypeSGP4] = &MakeSGP4;
        makers[CNavigation::kTypeGVAR] = &MakeGVAR;
        makers[CNavigation::kTypeGeoTIFF] = &MakeGeoTIFF;
        makers[CNavigation::kTypeGOESABI] = &MakeGOESABI;
    }
};

MakerTable& Table() {
    // Built on first use, so registering from another file's static initialiser works whatever the
    // order.
    static MakerTable table;
    return table;
}

// Guards the array index: with kTypeCount 13, ids 0 to 12 pass.
bool KnownId(int typeId) { return typeId >= 0 && typeId < CNavigation::kTypeCount; }

}  // namespace

bool RegisterNavigationType(int typeId, NavigationMaker maker) {
    if (!KnownId(typeId) || !maker) return false;
    MakerTable& table = Table();
    std::lock_guard<std::mutex> hold(table.mutex);
    // Test and store happen under one lock, so the first maker stays and a later one is refused.
    if (table.makers[typeId]) return false;
    table.makers[typeId] = maker;
    return true;
}

NavigationMaker FindNavigationMaker(int typeId) {
    if (!KnownId(typeId)) return nullptr;
    MakerTable& table = Table();
    std::lock_guard<std::mutex> hold(table.mutex);
    // Only the pointer is returned; the maker runs after the lock is released.
    return table.makers[typeId];
}

}  // namespace halvarn
