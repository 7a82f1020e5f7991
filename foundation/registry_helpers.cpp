/*
 * Wraps the Reg* store calls in typed reads, writes, enumeration and deletion, passing their
 * result codes back to the caller. The flag and integer helpers go through the DWORD pair, and the
 * text read goes through the string one. Those reads also write: when the value cannot be queried,
 * the default is given to the caller and stored under the name, while the binary read changes
 * nothing in the store. A key opened by OpenRegistryKey stays the caller's until CloseRegistryKey.
 */
#include "foundation/registry_helpers.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace halvarn {

long OpenRegistryKey(HKEY parent, std::string_view subKey, HKEY* key, uint32_t* disposition,
                     bool create) {
    if (!key) return kRegInvalidParameter;
    if (create) return RegCreateKey(parent, subKey, key, disposition);
    // Set before the open is tried, so it says "existing" even when the open fails; only the
    // return code tells whether the key can be used.
    if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
    return RegOpenKey(parent, subKey, key);
}

long CloseRegistryKey(HKEY& key, bool keepOpen) {
    if (keepOpen || !key) return kRegSuccess;
    const long rc = RegCloseKey(key);
    // Cleared even when the close fails, so a second call with the same variable does nothing and
    // answers success.
    key = nullptr;
    return rc;
}

// The first query asks only for the size, to learn whether the value is there. On failure the
// caller gets that query's code, not the write's, with the default already in *value: a non-zero
// return still leaves a usable number.
long ReadRegistryDword(HKEY key, std::string_view name, uint32_t* value, uint32_t def) {
    if (!key || !value) return kRegInvalidParameter;
    uint32_t size = 0;
    const long rc = RegQueryValue(key, name, nullptr, nullptr, &size);
    if (rc != kRegSuccess) {
        *value = def;
        WriteRegistryDword(key, name, def);
        return rc;
    }
    // Whatever four-byte read the store allows is taken, whatever the stored type.
    uint32_t read = *value;
    size = sizeof read;
    // The result is not checked: read starts as the caller's number, so a query that fills in
    // nothing leaves that number, not def, and the call still answers success.
    RegQueryValue(key, name, nullptr, &read, &size);
    *value = read;
    return kRegSuccess;
}

long ReadRegistryString(HKEY key, std::string_view name, std::string* value, std::string_view def) {
    if (!key || !value) return kRegInvalidParameter;
    uint32_t size = 0;
    const long rc = RegQueryValue(key, name, nullptr, nullptr, &size);
    if (rc != kRegSuccess) {
        std::string text(def);  // def may view *value itself
        WriteRegistryString(key, name, text);
        *value = std::move(text);
        return rc;
    }
    std::string text(size, '\0');
    if (RegQueryValue(key, name, nullptr, text.data(), &size) == kRegSuccess) {
        // The second query may report another size than the first; the minimum keeps the text from
        // growing past the bytes that were read.
        text.resize(std::min<size_t>(size, text.size()));
        // Four stored bytes "ab\0\0" become "ab"; text stored without a NUL keeps its full length,
        // as std::string ends its own buffer.
        text.resize(std::strlen(text.c_str()));  // cut at the first NUL
        *value = std::move(text);
    }
    return kRegSuccess;
}

long ReadRegistryFlag(HKEY key, std::string_view name, bool& member) {
    // The member's present state is the default, stored as 0 or 1; on reading, any non-zero number
    // counts as true.
    uint32_t v = member ? 1 : 0;
    const long rc = ReadRegistryDword(key, name, &v, v);
    member = v != 0;
    return rc;
}

long ReadRegistryInt(HKEY key, std::string_view name, int32_t& member) {
    // Negative numbers survive the unsigned store: -1 goes out as 0xFFFFFFFF and comes back as -1.
    uint32_t v = uint32_t(member);
    const long rc = ReadRegistryDword(key, name, &v, v);
    member = int32_t(v);
    return rc;
}

long ReadRegistryText(HKEY key, std::string_view name, std::string& member) {
    return ReadRegistryString(key, name, &member, member);
}

// All or nothing: the type must be REG_BINARY and the stored size exactly the one asked for,
// otherwise the buffer is left untouched.
long ReadRegistryBinary(HKEY key, std::string_view name, void* buffer, uint32_t size) {
    if (!key || !buffer) return kRegInvalidParameter;
    uint32_t type = REG_NONE, stored = 0;
    if (RegQueryValue(key, name, &type, nullptr, &stored) != kRegSuccess || type != REG_BINARY ||
        stored != size)
        return kRegInvalidParameter;
    std::string data(size, '\0');
    uint32_t got = size;
    // Type and size are checked again, since the value may have changed between the two queries.
    if (RegQueryValue(key, name, &type, data.data(), &got) != kRegSuccess || got != size ||
        type != REG_BINARY)
        return kRegInvalidParameter;
    std::memcpy(buffer, data.data(), size);
    return kRegSuccess;
}

long WriteRegistryDword(HKEY key, std::string_view name, uint32_t value) {
    if (!key) return kRegInvalidParameter;
    return RegSetValue(key, name, REG_DWORD, &value, sizeof value);
}

long WriteRegistryFlag(HKEY key, std::string_view name, bool value) {
    return WriteRegistryDword(key, name, value ? 1 : 0);
}

long WriteRegistryInt(HKEY key, std::string_view name, int32_t value) {
    return WriteRegistryDword(key, name, uint32_t(value));
}

long WriteRegistryString(HKEY key, std::string_view name, std::string_view value) {
    if (!key) return kRegInvalidParameter;
    // The length excludes any terminating NUL; ReadRegistryString does not need one.
    return RegSetValue(key, name, REG_SZ, value.data(), uint32_t(value.size()));
}

long WriteRegistryBinary(HKEY key, std::string_view name, const void* data, uint32_t size) {
    if (!key || !data) return kRegInvalidParameter;
    return RegSetValue(key, name, REG_BINARY, data, size);
}

long DeleteRegistryValue(HKEY key, std::string_view name) {
    if (!key) return kRegInvalidParameter;
    return RegDeleteValue(key, name);
}

// Names are compared without regard to case, so a kept "Port" also protects "PORT". An empty list
// removes every value the enumeration yields.
long DeleteRegistryValuesExcept(HKEY key, const std::vector<std::string>& kept) {
    if (!key) return kRegInvalidParameter;
    const auto fold = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    std::vector<std::string> keep;
    for (const std::string& name : kept) keep.push_back(fold(name));
    // Names are gathered first and deleted afterwards, because deleting during the walk would
    // shift the indexes and skip values.
    std::vector<std::string> stale;
    std::string name;
    for (uint32_t index = 0; RegEnumValue(key, index, &name) == kRegSuccess; ++index)
        if (std::find(keep.begin(), keep.end(), fold(name)) == keep.end()) stale.push_back(name);
    long result = kRegSuccess;
    // A failed delete does not stop the others; the last failure is the one returned.
    for (const std::string& gone : stale)
        if (const long deleted = RegDeleteValue(key, gone); deleted != kRegSuccess) result = deleted;
    return result;
}

bool RegistryKeyExists(HKEY parent, std::string_view subKey) {
    HKEY key = nullptr;
    if (OpenRegistryKey(parent, subKey, &key, nullptr, false) != kRegSuccess) return false;
    CloseRegistryKey(key);
    return true;
}

bool RegistryValueExists(HKEY key, std::string_view name) {
    if (!key) return false;
    uint32_t size = 0;
    return RegQueryValue(key, name, nullptr, nullptr, &size) == kRegSuccess;
}

long EnumRegistryKey(HKEY key, uint32_t index, std::string* name) {
    if (!name) return kRegInvalidHandle;
    return RegEnumKey(key, index, name);
}

long EnumRegistryValue(HKEY key, uint32_t index, std::string* name) {
    if (!key || !name) return kRegInvalidHandle;
    return RegEnumValue(key, index, name);
}

long DeleteRegistryTree(HKEY parent, std::string_view subKey) {
    if (!parent) return kRegInvalidParameter;
    HKEY key = nullptr;
    // Opened with create, so a missing key is made and then deleted again rather than reported as
    // an error.
    long rc = OpenRegistryKey(parent, subKey, &key, nullptr, true);
    if (rc != kRegSuccess) return rc;
    // Always the first sub-key: each delete shifts the rest down. A sub-key that cannot be
    // deleted ends the walk (it would be found at index 0 again for ever).
    std::string child;
    while (EnumRegistryKey(key, 0, &child) == kRegSuccess) {
        // Depth first: each sub-key is emptied and removed before its parent. After a failure, the
        // sub-keys already deleted stay deleted.
        rc = DeleteRegistryTree(key, child);
        if (rc != kRegSuccess) {
            CloseRegistryKey(key);
            return rc;
        }
    }
    CloseRegistryKey(key);
    return RegDeleteKey(parent, subKey);
}

}  // namespace halvarn
