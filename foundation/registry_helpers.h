#pragma once
// Registry helpers on which every settings record rests (also used directly for window
// placements and the application's own keys). Results are the store's Win32 error codes
// (kRegSuccess = 0) unless stated otherwise.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace halvarn {

// create true: opens or creates parent\subKey (disposition filled by the store); false: opens
// an existing key (disposition, when given, is REG_OPENED_EXISTING_KEY). 87 without key.
long OpenRegistryKey(HKEY parent, std::string_view subKey, HKEY* key, uint32_t* disposition,
                     bool create);
// Closes key and nulls it, unless keepOpen is set or the key is null (then 0).
long CloseRegistryKey(HKEY& key, bool keepOpen = false);

// A missing value: the output gets the default, which is written back, and the lookup's
// code (2) is answered. 87 for a null key or output.
long ReadRegistryDword(HKEY key, std::string_view name, uint32_t* value, uint32_t def);
// As above; a present text is cut at its first NUL.
long ReadRegistryString(HKEY key, std::string_view name, std::string* value, std::string_view def);
// Typed reads of a record member: the member's current value is the default (written back
// when the value is missing). Flags and integers are REG_DWORD; a text read that fails after
// the lookup leaves the member as it was.
long ReadRegistryFlag(HKEY key, std::string_view name, bool& member);
long ReadRegistryInt(HKEY key, std::string_view name, int32_t& member);
long ReadRegistryText(HKEY key, std::string_view name, std::string& member);
// Fills buffer only when the value is REG_BINARY of exactly size bytes; otherwise 87 with the
// buffer untouched and nothing written back.
long ReadRegistryBinary(HKEY key, std::string_view name, void* buffer, uint32_t size);

long WriteRegistryDword(HKEY key, std::string_view name, uint32_t value);
long WriteRegistryFlag(HKEY key, std::string_view name, bool value);     // REG_DWORD 1 or 0
long WriteRegistryInt(HKEY key, std::string_view name, int32_t value);   // REG_DWORD, two's complement
long WriteRegistryString(HKEY key, std::string_view name, std::string_view value);  // no NUL stored
long WriteRegistryBinary(HKEY key, std::string_view name, const void* data, uint32_t size);
long DeleteRegistryValue(HKEY key, std::string_view name);
// Deletes every value of key not named in kept (names compared ignoring case): a list stored
// one value a member is written over in place and loses only what went, so that saving it as
// it stands changes nothing. The first failure's code, or 0.
long DeleteRegistryValuesExcept(HKEY key, const std::vector<std::string>& kept);

bool RegistryKeyExists(HKEY parent, std::string_view subKey);
bool RegistryValueExists(HKEY key, std::string_view name);

// 6 without a key or an output; kRegNoMoreItems past the end.
long EnumRegistryKey(HKEY key, uint32_t index, std::string* name);
long EnumRegistryValue(HKEY key, uint32_t index, std::string* name);

// Deletes parent\subKey with everything below it, depth first (an absent key is created
// first, then removed). Stops at the first sub-key that cannot be deleted and answers the
// failure; 0 when the whole tree is gone.
long DeleteRegistryTree(HKEY parent, std::string_view subKey);

}  // namespace halvarn
