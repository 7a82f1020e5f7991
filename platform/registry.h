#pragma once
// The registry store: the per-user key/value tree that every settings record lives in.
// It keeps the Win32 registry semantics that the system relies on (result codes, name rules,
// value types, enumeration order) and persists everything in one SQLite file:
// $HALVARN_REGISTRY, else $XDG_CONFIG_HOME/Morvane/registry.sqlite (~/.config by default),
// mode 0600 (one the user made read-only is read, never written nor set back), only ever a
// regular file of the user's own (never a link's target or a device), each write durable and
// atomic, safe from every thread and a second process. A damaged store is set aside as it is.
//
// Rules:
// - One root, RegCurrentUser(). Key paths are split at '\'; empty components are ignored.
// - Key and value names are case-insensitive and case-preserving, at most 255 characters.
// - Value types: REG_SZ (stored without a terminating NUL: size is the byte count, 0 allowed),
//   REG_DWORD, REG_QWORD, REG_BINARY. Rewriting a value may change its type. A value
//   written as it stands (same type and bytes) commits nothing: no disk write, no flush.
// - Enumeration by index follows a stable order; after a deletion the later indices shift
//   down by one; past the end the result is kRegNoMoreItems. Sub-keys come in name order
//   (compared without regard to ASCII case), values in the order they were first set (a
//   rewrite keeps the value's place and its first spelling).
// - Handles may nest (a key opened below an open key) and be handed on to other threads.
//   A handle names one key: once that key is deleted (through any handle, or by another
//   process) every call on the handle answers kRegFileNotFound, even after a key of the same
//   path is made again; closing it still succeeds. Closed handles are never reused, so a
//   closed handle answers kRegInvalidHandle for good.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvarn {

// Result codes, as the Win32 error numbers.
enum : long {
    kRegSuccess = 0,
    kRegFileNotFound = 2,       // key or value missing
    kRegAccessDenied = 5,       // delete of a key that still has sub-keys; store not writable
    kRegInvalidHandle = 6,      // null or closed key handle
    kRegNotEnoughMemory = 8,
    kRegInvalidParameter = 87,  // null argument, name too long
    kRegMoreData = 234,         // buffer too small: *size holds the size needed
    kRegNoMoreItems = 259,      // enumeration past the end
};

// Value types, with the Win32 numbers.
enum RegType : uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_QWORD = 11,
};

// Dispositions reported by RegCreateKey.
enum : uint32_t { REG_CREATED_NEW_KEY = 1, REG_OPENED_EXISTING_KEY = 2 };

struct RegKeyHandle;               // opaque
using HKEY = RegKeyHandle*;

// The predefined root (never closed; closing it is a no-op that answers kRegSuccess).
HKEY RegCurrentUser();

// Opens parent\subKey, creating every missing key on the way. An empty subKey opens a new
// handle on parent itself. disposition (may be null) gets REG_CREATED_NEW_KEY or
// REG_OPENED_EXISTING_KEY.
long RegCreateKey(HKEY parent, std::string_view subKey, HKEY* result, uint32_t* disposition = nullptr);
// Opens an existing parent\subKey; kRegFileNotFound when absent.
long RegOpenKey(HKEY parent, std::string_view subKey, HKEY* result);
long RegCloseKey(HKEY key);

// Reads a value. type, data and size may each be null. With data null, *size gets the byte
// count. With data given, *size is the buffer size in and the stored size out;
// kRegMoreData when the buffer is too small (nothing copied, *size set to what is needed).
long RegQueryValue(HKEY key, std::string_view name, uint32_t* type, void* data, uint32_t* size);
long RegSetValue(HKEY key, std::string_view name, uint32_t type, const void* data, uint32_t size);
long RegDeleteValue(HKEY key, std::string_view name);

// Deletes parent\subKey; kRegAccessDenied while it has sub-keys; its values go with it.
// An empty subKey deletes parent's own key (the root cannot be deleted: kRegAccessDenied).
long RegDeleteKey(HKEY parent, std::string_view subKey);
// Deletes parent\subKey and everything below it (an empty subKey empties parent of every
// sub-key and value but keeps parent).
long RegDeleteTree(HKEY parent, std::string_view subKey);
// Copies every value and sub-key below source\subKey into dest (merged, values overwritten).
// Copying a key into its own subtree copies the tree as it stood before the call.
long RegCopyTree(HKEY source, std::string_view subKey, HKEY dest);

// Enumerates the sub-keys and values of key by index; kRegNoMoreItems past the end.
long RegEnumKey(HKEY key, uint32_t index, std::string* name);
long RegEnumValue(HKEY key, uint32_t index, std::string* name, uint32_t* type = nullptr,
                  std::string* data = nullptr);

// Convenience wrappers over RegQueryValue/RegSetValue for the common types.
long RegGetString(HKEY key, std::string_view name, std::string* value);
long RegGetDword(HKEY key, std::string_view name, uint32_t* value);
long RegSetString(HKEY key, std::string_view name, std::string_view value);
long RegSetDword(HKEY key, std::string_view name, uint32_t value);

// The file the store lives in (as chosen by HALVARN_REGISTRY / XDG_CONFIG_HOME).
std::string RegStorePath();

// Closes the store's file (at shutdown); open handles stay valid and the next call opens the
// file again.
void RegCloseStore();

// Many writes in a row (an Apply's settings, the settings every page saves as the program
// closes): while one of these lives, the store's calls share one transaction; its end commits
// and syncs it, so that a slow disk costs one wait instead of one per call, and the store keeps
// the writes made in it together or none of them (a full disk, a crash of the program meanwhile:
// it then holds what it held before).
class RegDeferredSync {
public:
    RegDeferredSync();
    ~RegDeferredSync();
    RegDeferredSync(const RegDeferredSync&) = delete;
    RegDeferredSync& operator=(const RegDeferredSync&) = delete;
    // Ends the deferral now (the destructor then does nothing). Answers what the store could
    // not keep of it, as the head of a sentence ("The settings store \"PATH\" could not save
    // 1 changed setting (database or disk is full)"), for the caller to say in its own
    // words; empty when it kept everything (and from an inner deferral). It counts the settings
    // lost (a value, a key made or deleted), not the writes. The loss is still noted for the
    // next start, unless a later write of the same settings is kept.
    std::string End();

private:
    bool ended_ = false;
};

// Writes that keep no setting the operator made, only where a window was left (its placement,
// the page last shown, the sizes of its panes). While one of these lives, a write of this
// thread that the store cannot keep is no lost setting: not counted in a loss, not said as one,
// not noted for the next start; RegTakeStoreRemarks says it once a run, as a plain line.
class RegPlacementWrites {
public:
    RegPlacementWrites();
    ~RegPlacementWrites();
    RegPlacementWrites(const RegPlacementWrites&) = delete;
    RegPlacementWrites& operator=(const RegPlacementWrites&) = delete;
};

// For tools that only look: while set, the store is opened read-only and left exactly as it
// is (nothing created beside it, no mode changed, no lock taken while it has no writer), so
// another user's readable store can be read too; every write answers kRegAccessDenied.
void RegSetStoreReadOnly(bool readOnly);

// Why the store could not be opened or read last ("not a settings store", "a symbolic link,
// not the store itself", "owned by another user", or SQLite's reason); empty when it could.
std::string RegStoreError();

// What opening the store met that the operator must hear of, each said once a run: a store
// that cannot be used, one that cannot be written (read-only: its settings are used, changes
// are not saved), a damaged one set aside untouched under a new name before a new store takes
// its place. Whole sentences naming the store ("The settings store \"PATH\" is damaged (...):
// it is kept as \"PATH.damaged\", and the program starts anew with default settings"). Taken:
// a later call answers only what came since. Settings it could not save are said here too
// (and, from a note beside the store, by the next start while it still lacks them).
std::vector<std::string> RegTakeStoreNotices();

// What keeps the settings this run wrote from being saved, as the end of a sentence naming the
// store: "could not save 3 changed settings (database or disk is full): it still holds those
// settings as they were before" while it lacks settings it could not keep, why it is not
// written ("is read-only"), or "could not keep where windows were left (database or disk is
// full)" when it refused those since it last kept a write; empty while it holds every setting
// written. A save asked for then is only tried.
std::string RegUnsavedSettingsReason();
// The count of settings this run wrote that the store still lacks: the count the next start
// says unless a later save keeps them.
int64_t RegUnsavedSettingsCount();

// Plain lines for the log, each once a run (placements the store could not keep); taken.
std::vector<std::string> RegTakeStoreRemarks();

}  // namespace halvarn
