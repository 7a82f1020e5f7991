#pragma once
// The two guards of the operator's settings, as kept in the registry store.
//
// The access lock: "State" (REG_DWORD) is 1 when locked and kUnlockMarker when unlocked; any
// other value reads as locked. "State name" (REG_SZ) holds the salted hash of the lock's
// password; a text that is not such a hash (empty, edited by hand) reads as unlocked.
//
// The access levels' passwords: chosen by the operator on first use, kept as salted hashes in
// the sub-key "Access levels", one value per level named by the level ("Advanced", "Engineer").
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace halvarn {

inline constexpr uint32_t kUnlockMarker = 0x4B4C4E55;  // "UNLK"
inline constexpr const char* kAccessLevelsKey = "Access levels";

// The lock as the main window holds it: never the password itself.
struct CLockRecord {
    bool locked = false;
    std::string passwordHash;
};

// Opens or creates the key. Missing values are written back with their defaults (unlocked,
// empty name). False (and the record unlocked, without a hash) when the key cannot be opened.
bool ReadLockState(HKEY root, std::string_view keyPath, CLockRecord* record);
// False when the key cannot be opened or a value cannot be written.
bool WriteLockState(HKEY root, std::string_view keyPath, const CLockRecord& record);

// Whether the level (1 or 2) has a password; a stored text that is not a hash counts as none.
bool HasLevelPassword(HKEY root, std::string_view keyPath, int level);
// Stores the hash of a newly chosen password; false when it could not be written.
bool SetLevelPassword(HKEY root, std::string_view keyPath, int level, const std::string& passwordHash);
bool CheckLevelPassword(HKEY root, std::string_view keyPath, int level, const std::string& password);

}  // namespace halvarn
