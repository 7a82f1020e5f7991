#pragma once
// CSettings: the base of every persistent configuration record. A record keeps its values as
// plain members and lists each of them once, in DescribeValues: registry name, member and
// default. Loading, saving, copying and resetting all follow that one list, in its order,
// base class first.
//
//   class CMailSettings : public CSettings {
//   public:
//       CMailSettings() { SetDefaults(); }
//       bool enabled; uint32_t port; std::string host, password;
//       CArchiveSettings archive;                     // a nested record, under "\Archive"
//   protected:
//       void DescribeValues(CSettingsValues& v) override {
//           CSettings::DescribeValues(v);            // the base class's values first
//           v.Flag("Enabled", enabled, false);
//           v.Dword("Port", port, 25);
//           v.Text("Host", host, "localhost");
//           v.Secret("Password", password, "");      // stored scrambled
//           v.Record("Archive", archive);
//       }
//   };
//
// Registry types: flags and integers REG_DWORD, texts REG_SZ (no NUL stored), doubles and
// fixed blocks REG_BINARY. List every value unconditionally (the constructor's SetDefaults and
// CopyFrom rely on the whole list). Records that need more (locks, variable sets of
// sub-records, values stored only in some states) override Load/Save/CopyFrom/SetDefaults
// and call their base class's operation. A record whose settings file holds just its listed
// values overrides Serialize with SerializeValues(ar).
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace halvarn {

class CArchiveStream;
class CSettings;

// What a record lists about each of its values. Names are the registry value names (and, for
// nested records, the sub-key names); defaults are what SetDefaults puts back.
class CSettingsValues {
public:
    virtual void Flag(const char* name, bool& member, bool def) = 0;
    virtual void Dword(const char* name, uint32_t& member, uint32_t def) = 0;
    virtual void Int(const char* name, int32_t& member, int32_t def) = 0;
    virtual void Text(const char* name, std::string& member, std::string_view def) = 0;
    // A password or other secret text: scrambled in the registry store; never written to a
    // settings file.
    virtual void Secret(const char* name, std::string& member, std::string_view def) = 0;
    // Stored as an 8-byte REG_BINARY block.
    virtual void Double(const char* name, double& member, double def) = 0;
    // A fixed-size block; def (size bytes) may be null for zeros. A stored block of another
    // size or type is not taken.
    virtual void Block(const char* name, void* member, uint32_t size, const void* def) = 0;
    // A nested record, kept under the owner's key followed by "\" and name.
    virtual void Record(const char* name, CSettings& record) = 0;

protected:
    ~CSettingsValues() = default;

private:
    friend class CSettings;
    bool baseListed_ = false;
};

class CSettings {
public:
    CSettings() = default;
    CSettings(const CSettings&) = default;
    CSettings& operator=(const CSettings&) = delete;
    virtual ~CSettings() = default;

    // Copies every listed value from a record of the same class (nothing for another class).
    virtual CSettings& CopyFrom(const CSettings& other);
    virtual bool IsValid(int) const { return true; }
    // Every listed value back to its default (nested records through their SetDefaults).
    virtual void SetDefaults();
    // Opens (creating) parent\subKey unless openKey is given; with setDefaultsFirst, resets
    // first. Reads every listed value; a missing one keeps the member's value and writes it
    // back, so a first load fills the store with the defaults. False without a key or when
    // a nested record failed. A key handed in stays open.
    // Top-level records: Load(RegCurrentUser(), full path, true, nullptr).
    virtual bool Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey);
    virtual bool Save(HKEY parent, std::string_view subKey, HKEY openKey);
    // The record's settings-file stream; the base writes nothing. SerializeValues streams the
    // listed values in order, for records whose file holds just those.
    virtual void Serialize(CArchiveStream& ar);
    // False for an empty path, a file that cannot be opened, or a damaged or truncated file
    // (the record is then left as it was).
    virtual bool LoadFile(const std::string& path);
    virtual bool SaveFile(const std::string& path);
    // The "Morvane" folder in the user's home directory (not created); empty without a
    // current directory. Subclasses append their own sub-folder.
    virtual std::string GetDefaultFolder() const;

    // The open key when given; else parent\subKey opened (created), or null.
    static HKEY OpenKey(HKEY parent, std::string_view subKey, HKEY openKey);

    // Checks the value list for the usual slips: a DescribeValues override that does not call
    // its base class's, names used twice, empty names. problem (optional) says which.
    bool CheckValueList(std::string* problem = nullptr);

protected:
    // Lists the record's values; overrides call their base class's first.
    virtual void DescribeValues(CSettingsValues& values) { values.baseListed_ = true; }
    void SerializeValues(CArchiveStream& ar);

private:
    void ListValues(CSettingsValues& values);
};

}  // namespace halvarn
