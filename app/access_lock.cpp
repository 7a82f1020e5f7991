/*
 * Keeps the lock and the level passwords in the registry, opening the key afresh in each call and
 * closing it before returning, so nothing is cached between calls. A stored password text must
 * pass IsPasswordHash before it counts. HasLevelPassword and CheckLevelPassword both rest on
 * LevelHash, so they agree on which levels have a password.
 */
#include "app/access_lock.h"

#include "app/app_settings.h"
#include "app/password_hash.h"
#include "foundation/registry_helpers.h"

namespace halvarn {

namespace {

std::string LevelsKey(std::string_view keyPath) { return std::string(keyPath) + "\\" + kAccessLevelsKey; }

// Turning other numbers away also keeps AccessLevelName's "Unknown" from becoming a value name.
bool HasPassword(int level) { return level == 1 || level == 2; }

// The stored hash of a level; empty when there is none or it is not a hash.
std::string LevelHash(HKEY root, std::string_view keyPath, int level) {
    if (!HasPassword(level)) return {};
    HKEY key = nullptr;
    // Opened without creating, so asking about a password leaves no empty sub-key behind.
    if (OpenRegistryKey(root, LevelsKey(keyPath), &key, nullptr, false) != kRegSuccess) return {};
    std::string hash;
    uint32_t type = REG_NONE;
    if (RegQueryValue(key, AccessLevelName(level), &type, nullptr, nullptr) == kRegSuccess && type == REG_SZ)
        ReadRegistryString(key, AccessLevelName(level), &hash, "");
    CloseRegistryKey(key);
    return IsPasswordHash(hash) ? hash : std::string();
}

}  // namespace

bool ReadLockState(HKEY root, std::string_view keyPath, CLockRecord* record) {
    *record = CLockRecord{};
    HKEY key = nullptr;
    if (OpenRegistryKey(root, keyPath, &key, nullptr, true) != kRegSuccess) return false;
    uint32_t state = kUnlockMarker;
    ReadRegistryDword(key, "State", &state, kUnlockMarker);
    std::string hash;
    ReadRegistryString(key, "State name", &hash, "");
    CloseRegistryKey(key);
    // A State of 1 beside an unusable hash leaves the fresh record unlocked, since there is
    // nothing to check a password against.
    if (IsPasswordHash(hash)) {
        record->passwordHash = hash;
        record->locked = state != kUnlockMarker;
    }
    return true;
}

bool WriteLockState(HKEY root, std::string_view keyPath, const CLockRecord& record) {
    HKEY key = nullptr;
    if (OpenRegistryKey(root, keyPath, &key, nullptr, true) != kRegSuccess) return false;
    const bool ok = WriteRegistryDword(key, "State", record.locked ? 1u : kUnlockMarker) == kRegSuccess &&
                    WriteRegistryString(key, "State name", record.passwordHash) == kRegSuccess;
    CloseRegistryKey(key);
    return ok;
}

bool HasLevelPassword(HKEY root, std::string_view keyPath, int level) {
    return !LevelHash(root, keyPath, level).empty();
}

bool SetLevelPassword(HKEY root, std::string_view keyPath, int level, const std::string& passwordHash) {
    // Checked before the key is opened, so a refused call does not create the sub-key.
    if (!HasPassword(level) || !IsPasswordHash(passwordHash)) return false;
    HKEY key = nullptr;
    if (OpenRegistryKey(root, LevelsKey(keyPath), &key, nullptr, true) != kRegSuccess) return false;
    const bool ok = WriteRegistryString(key, AccessLevelName(level), passwordHash) == kRegSuccess;
    CloseRegistryKey(key);
    return ok;
}

bool CheckLevelPassword(HKEY root, std::string_view keyPath, int level, const std::string& password) {
    const std::string hash = LevelHash(root, keyPath, level);
    // Without a stored hash no password matches, not even an empty one; level 0 therefore fails
    // here too.
    return !hash.empty() && CheckPassword(password, hash);
}

}  // namespace halvarn
