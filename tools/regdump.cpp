// halvarn-regdump: prints the registry store, or one key of it, as an indented tree.
//
//   halvarn-regdump [--file PATH] [KEY\PATH]
//
// Each key is a line of its own; its values follow, indented one step further, as
//   "name" REG_TYPE value
// with texts quoted (control characters escaped), DWORDs and QWORDs in decimal and hex, and
// binary data in hex. The unnamed value is shown as (Default). It only reads: the store is
// opened read-only and left exactly as it was.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/format.h"
#include "platform/registry.h"

namespace halvarn {
namespace {

std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            out += StrFormat("\\x%02x", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string Hex(const std::string& data) {
    std::string out;
    for (size_t i = 0; i < data.size(); ++i) {
        if (i) out += ' ';
        out += StrFormat("%02x", static_cast<unsigned char>(data[i]));
    }
    return out;
}

uint64_t LittleEndian(const std::string& data) {
    uint64_t value = 0;
    for (size_t i = 0; i < data.size() && i < 8; ++i) value |= static_cast<uint64_t>(static_cast<unsigned char>(data[i])) << (8 * i);
    return value;
}

std::string ValueText(uint32_t type, const std::string& data) {
    switch (type) {
        case REG_SZ:
            return "REG_SZ " + Quote(data);
        case REG_DWORD:
            if (data.size() == 4) {
                const auto v = static_cast<unsigned long long>(LittleEndian(data));
                return StrFormat("REG_DWORD %llu (0x%08llx)", v, v);
            }
            break;
        case REG_QWORD:
            if (data.size() == 8) {
                const auto v = static_cast<unsigned long long>(LittleEndian(data));
                return StrFormat("REG_QWORD %llu (0x%016llx)", v, v);
            }
            break;
        case REG_BINARY:
            return StrFormat("REG_BINARY (%zu bytes) ", data.size()) + Hex(data);
        default:
            return StrFormat("REG_%u (%zu bytes) ", type, data.size()) + Hex(data);
    }
    // A DWORD or QWORD of an odd size is shown as it is stored.
    return StrFormat("%s (%zu bytes) ", type == REG_DWORD ? "REG_DWORD" : "REG_QWORD", data.size()) + Hex(data);
}

// Prints the values and sub-keys of key, indented by depth steps; false on a store error.
bool Dump(HKEY key, int depth) {
    const std::string indent(2 * depth, ' ');
    std::string name, data;
    uint32_t type = 0;
    long rc;
    for (uint32_t i = 0; (rc = RegEnumValue(key, i, &name, &type, &data)) == kRegSuccess; ++i) {
        std::printf("%s%s %s\n", indent.c_str(), name.empty() ? "(Default)" : Quote(name).c_str(),
                    ValueText(type, data).c_str());
    }
    if (rc != kRegNoMoreItems) return false;
    for (uint32_t i = 0; (rc = RegEnumKey(key, i, &name)) == kRegSuccess; ++i) {
        std::printf("%s%s\n", indent.c_str(), name.c_str());
        HKEY sub = nullptr;
        if (RegOpenKey(key, name, &sub) != kRegSuccess) return false;
        const bool ok = Dump(sub, depth + 1);
        RegCloseKey(sub);
        if (!ok) return false;
    }
    return rc == kRegNoMoreItems;
}

int Usage() {
    std::fprintf(stderr, "usage: halvarn-regdump [--file PATH] [KEY\\PATH]\n");
    return 1;
}

int Main(int argc, char** argv) {
    std::string keyPath;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--file") == 0 && i + 1 < argc) {
            setenv("HALVARN_REGISTRY", argv[++i], 1);
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 || argv[i][0] == '-' ||
                   !keyPath.empty()) {
            return Usage();
        } else {
            keyPath = argv[i];
        }
    }
    // Looking leaves the store as it is: nothing made, no mode changed, another user's store
    // read as it stands.
    RegSetStoreReadOnly(true);
    const std::string path = RegStorePath();
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "halvarn-regdump: no registry store at %s\n", path.c_str());
        return 1;
    }
    HKEY key = nullptr;
    const long rc = RegOpenKey(RegCurrentUser(), keyPath, &key);
    if (rc == kRegFileNotFound) {
        std::fprintf(stderr, "halvarn-regdump: %s: no such key\n", keyPath.empty() ? "(root)" : keyPath.c_str());
        return 1;
    }
    if (rc != kRegSuccess) {
        std::fprintf(stderr, "halvarn-regdump: %s: %s\n", path.c_str(), RegStoreError().c_str());
        return 2;
    }
    std::printf("%s\n", keyPath.empty() ? "HKEY_CURRENT_USER" : keyPath.c_str());
    const bool ok = Dump(key, 1);
    RegCloseKey(key);
    if (!ok) {
        std::fprintf(stderr, "halvarn-regdump: cannot read the store %s: %s\n", path.c_str(), RegStoreError().c_str());
        return 2;
    }
    return 0;
}

}  // namespace
}  // namespace halvarn

int main(int argc, char** argv) { return halvarn::Main(argc, argv); }
