#pragma once
// The application's names, registry roots and folders.
#include <string>

namespace halvarn {

inline constexpr const char* kApplicationName = "Morvane Halvarn";
inline constexpr const char* kExecutableName = "Halvarn";
// The root of every setting of the program, and the root of the product's earlier name.
inline constexpr const char* kRegistryRoot = "Software\\Morvane\\Halvarn";
inline constexpr const char* kOldRegistryRoot = "Software\\Morvane\\Pellmore";

// The application's folder in the user's application data (not created).
std::string GetApplicationDataFolder();
// The folder a new user's EUMETCast HRIT ingester takes its files from (not created).
std::string GetDefaultReceivedFolder();

}  // namespace halvarn
