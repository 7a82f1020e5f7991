/*
 * Carries a record's values between its members, the registry, settings files and other records.
 * Every operation hands a small visitor to the record's own value list, and the visitor decides
 * what happens to each value, so a value listed once takes part in all of them. Nested records are
 * reached through their virtual operations, which keeps overrides in force at each depth. Registry
 * work needs an open key first. File work goes through a byte buffer in memory, which lets a
 * failed load put the record back.
 */
#include "foundation/settings.h"

#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <typeinfo>
#include <vector>

#include "foundation/data_root.h"
#include "foundation/path_utils.h"
#include "foundation/registry_helpers.h"
#include "foundation/scramble.h"
#include "platform/archive_stream.h"
#include "platform/file_helpers.h"
#include "platform/special_folders.h"

namespace halvarn {

namespace {

// Settings files are small; anything larger is not one of ours.
constexpr long kMaxSettingsFile = 64L << 20;

// Uses the listed defaults and ignores the names. The other visitors do the reverse and take the
// member's current value as the fallback, so defaults reach the store only after a reset has put
// them into the members.
class Resetter final : public CSettingsValues {
public:
    void Flag(const char*, bool& m, bool def) override { m = def; }
    void Dword(const char*, uint32_t& m, uint32_t def) override { m = def; }
    void Int(const char*, int32_t& m, int32_t def) override { m = def; }
    void Text(const char*, std::string& m, std::string_view def) override { m = std::string(def); }
    void Secret(const char*, std::string& m, std::string_view def) override { m = std::string(def); }
    void Double(const char*, double& m, double def) override { m = def; }
    void Block(const char*, void* m, uint32_t size, const void* def) override {
        if (def)
            std::memmove(m, def, size);
        else
            std::memset(m, 0, size);
    }
    // SetDefaults is virtual, so a nested record that overrides it also resets whatever it keeps
    // outside its list.
    void Record(const char*, CSettings& r) override { r.SetDefaults(); }
};

// A missing block is written back like the other types, so a first load stores every value.
void LoadBlock(HKEY key, const char* name, void* m, uint32_t size) {
    // Existence is tested first because ReadRegistryBinary answers a missing value and one of the
    // wrong size or type with the same code. A present but unsuitable value therefore leaves both
    // the member and the store as they were.
    if (RegistryValueExists(key, name))
        ReadRegistryBinary(key, name, m, size);
    else
        WriteRegistryBinary(key, name, m, size);
}

// Codes from single values are not collected: a missing value is normal on a first load. ok turns
// false only when a nested record fails, and the walk still goes on to the remaining values.
class Loader final : public CSettingsValues {
public:
    // The key is borrowed. Load opens it and closes it after the walk, so this object must not
    // outlive that call.
    explicit Loader(HKEY key) : key_(key) {}
    bool ok = true;

    void Flag(const char* name, bool& m, bool) override { ReadRegistryFlag(key_, name, m); }
    // m is passed twice: its address receives the result, and its present value, copied as the
    // argument, is the default written back when the value is missing.
    void Dword(const char* name, uint32_t& m, uint32_t) override { ReadRegistryDword(key_, name, &m, m); }
    void Int(const char* name, int32_t& m, int32_t) override { ReadRegistryInt(key_, name, m); }
    void Text(const char* name, std::string& m, std::string_view) override { ReadRegistryText(key_, name, m); }
    void Secret(const char* name, std::string& m, std::string_view) override {
        std::string text;
        // The fallback must be scrambled too, because it is written to the store as it stands and
        // then unscrambled below like a stored text. An empty secret gives the single character 1
        // (sum 0, 0 % 255 + 1), which UnscrambleText refuses as shorter than 2, hence the clear.
        ReadRegistryString(key_, name, &text, ScrambleText(m));
        // A damaged value gives a garbled text, not an error; the lone check character of an
        // empty text holds no character at all.
        if (!UnscrambleText(text) && text.size() < 2) text.clear();
        m = std::move(text);
    }
    void Double(const char* name, double& m, double) override { LoadBlock(key_, name, &m, sizeof m); }
    void Block(const char* name, void* m, uint32_t size, const void*) override {
        LoadBlock(key_, name, m, size);
    }
    void Record(const char* name, CSettings& r) override {
        // No reset is asked for here: when the outer Load wanted one, its SetDefaults has already
        // gone through the nested records. Resetting again would discard values the caller meant
        // to keep as fallbacks.
        if (!r.Load(key_, name, false, nullptr)) ok = false;
    }

private:
    HKEY key_;
};

// Writes the members as they stand, with the same names and registry types that Loader reads. The
// two must change together, or stored values stop being recognised.
class Saver final : public CSettingsValues {
public:
    explicit Saver(HKEY key) : key_(key) {}
    bool ok = true;

    void Flag(const char* name, bool& m, bool) override { WriteRegistryFlag(key_, name, m); }
    void Dword(const char* name, uint32_t& m, uint32_t) override { WriteRegistryDword(key_, name, m); }
    void Int(const char* name, int32_t& m, int32_t) override { WriteRegistryInt(key_, name, m); }
    void Text(const char* name, std::string& m, std::string_view) override {
        WriteRegistryString(key_, name, m);
    }
    void Secret(const char* name, std::string& m, std::string_view) override {
        WriteRegistryString(key_, name, ScrambleText(m));
    }
    void Double(const char* name, double& m, double) override {
        WriteRegistryBinary(key_, name, &m, sizeof m);
    }
    void Block(const char* name, void* m, uint32_t size, const void*) override {
        WriteRegistryBinary(key_, name, m, size);
    }
    void Record(const char* name, CSettings& r) override {
        // The null open key makes the nested record open, and close again, its own sub-key below
        // key_.
        if (!r.Save(key_, name, nullptr)) ok = false;
    }

private:
    HKEY key_;
};

// Copying walks both records' lists: the source's members are collected first, then each of
// the target's values takes the source value of the same name and type. The lists of one
// class normally match entry by entry; the name check keeps a list that depends on the
// record's state from pairing unrelated values.
enum class Kind { kFlag, kDword, kInt, kText, kDouble, kBlock, kRecord };
// Points into the source record and holds no copy, so the record must stay alive and unmoved until
// the Assigner is done. kind tells which type member may be cast back to; size is 0 except for
// blocks.
struct Slot {
    const char* name;
    Kind kind;
    void* member;
    uint32_t size;
};

class Collector final : public CSettingsValues {
public:
    std::vector<Slot> slots;
    void Flag(const char* n, bool& m, bool) override { slots.push_back({n, Kind::kFlag, &m, 0}); }
    void Dword(const char* n, uint32_t& m, uint32_t) override { slots.push_back({n, Kind::kDword, &m, 0}); }
    void Int(const char* n, int32_t& m, int32_t) override { slots.push_back({n, Kind::kInt, &m, 0}); }
    void Text(const char* n, std::string& m, std::string_view) override {
        slots.push_back({n, Kind::kText, &m, 0});
    }
    void Secret(const char* n, std::string& m, std::string_view) override {
        // Shares kText with plain texts, since both are std::string members and copying needs no
        // scrambling. Assigner's Secret relies on this when it forwards to Text.
        slots.push_back({n, Kind::kText, &m, 0});
    }
    void Double(const char* n, double& m, double) override { slots.push_back({n, Kind::kDouble, &m, 0}); }
    void Block(const char* n, void* m, uint32_t size, const void*) override {
        slots.push_back({n, Kind::kBlock, m, size});
    }
    // The pointer stored is exactly a CSettings*, the type Assigner casts back to. A void pointer
    // must return to the type it came from, so a derived pointer must not be stored here.
    void Record(const char* n, CSettings& r) override { slots.push_back({n, Kind::kRecord, &r, 0}); }
};

class Assigner final : public CSettingsValues {
public:
    explicit Assigner(const std::vector<Slot>& from) : from_(from) {}

    void Flag(const char* n, bool& m, bool) override {
        if (auto* s = Find(n, Kind::kFlag, 0)) m = *static_cast<bool*>(s);
    }
    void Dword(const char* n, uint32_t& m, uint32_t) override {
        if (auto* s = Find(n, Kind::kDword, 0)) m = *static_cast<uint32_t*>(s);
    }
    void Int(const char* n, int32_t& m, int32_t) override {
        if (auto* s = Find(n, Kind::kInt, 0)) m = *static_cast<int32_t*>(s);
    }
    void Text(const char* n, std::string& m, std::string_view) override {
        if (auto* s = Find(n, Kind::kText, 0); s && s != &m) m = *static_cast<std::string*>(s);
    }
    void Secret(const char* n, std::string& m, std::string_view def) override { Text(n, m, def); }
    void Double(const char* n, double& m, double) override {
        if (auto* s = Find(n, Kind::kDouble, 0)) m = *static_cast<double*>(s);
    }
    void Block(const char* n, void* m, uint32_t size, const void*) override {
        // Find has matched the size as well, so both blocks hold size bytes. A block whose size
        // differs is left alone.
        if (auto* s = Find(n, Kind::kBlock, size)) std::memmove(m, s, size);
    }
    void Record(const char* n, CSettings& r) override {
        // The nested CopyFrom compares dynamic types again, so a nested record of another class
        // keeps its values.
        if (auto* s = Find(n, Kind::kRecord, 0)) r.CopyFrom(*static_cast<CSettings*>(s));
    }

private:
    static bool Matches(const Slot& s, const char* name, Kind kind, uint32_t size) {
        return s.kind == kind && s.size == size && s.name && name && std::strcmp(s.name, name) == 0;
    }
    // next_ expects the lists to run in step, which makes the usual copy one comparison a value.
    // Otherwise the whole list is searched and the position resumes after the hit: with source A,
    // B, C and target A, C, A matches slot 0, C misses slot 1, is found at 2, and next_ becomes 3.
    void* Find(const char* name, Kind kind, uint32_t size) {
        if (next_ < from_.size() && Matches(from_[next_], name, kind, size)) return from_[next_++].member;
        for (size_t i = 0; i < from_.size(); ++i)
            if (Matches(from_[i], name, kind, size)) {
                next_ = i + 1;
                return from_[i].member;
            }
        // Null means the source has no such value, and each caller then keeps the target's own.
        return nullptr;
    }
    const std::vector<Slot>& from_;
    size_t next_ = 0;
};

// Set while LoadFile keeps or restores its in-memory copy of the record.
thread_local bool t_snapshot = false;

// A thread-wide flag is used because Serialize takes only the stream, and nested records build
// their own Streamer. The destructor clears the flag when Serialize throws too. It sets false
// instead of the earlier value, so scopes must not be nested.
class SnapshotScope {
public:
    SnapshotScope() { t_snapshot = true; }
    ~SnapshotScope() { t_snapshot = false; }
    SnapshotScope(const SnapshotScope&) = delete;
    SnapshotScope& operator=(const SnapshotScope&) = delete;
};

// Names are not written, so position alone identifies a value. Reordering, inserting or retyping a
// list entry changes the format of existing files.
class Streamer final : public CSettingsValues {
public:
    explicit Streamer(CArchiveStream& ar) : ar_(ar) {}

    void Flag(const char*, bool& m, bool) override { Both(m); }
    void Dword(const char*, uint32_t& m, uint32_t) override { Both(m); }
    void Int(const char*, int32_t& m, int32_t) override { Both(m); }
    void Text(const char*, std::string& m, std::string_view) override { Both(m); }
    // Secrets stay in the user's own store: a settings file (an export) gets the scrambled
    // empty text in their place, and reading one back keeps the record's secret unless the
    // file carries a real one.
    void Secret(const char*, std::string& m, std::string_view) override {
        if (t_snapshot) {
            Both(m);  // LoadFile's in-memory copy of the record keeps everything
        } else if (ar_.IsStoring()) {
            // Something must be written here to keep the values after it aligned. The
            // one-character text fails UnscrambleText on reading, so the record's secret stays.
            ar_ << ScrambleText(std::string());
        } else {
            std::string text;
            ar_ >> text;
            if (UnscrambleText(text) && !text.empty()) m = std::move(text);
        }
    }
    void Double(const char*, double& m, double) override { Both(m); }
    void Block(const char*, void* m, uint32_t size, const void*) override {
        if (ar_.IsStoring())
            ar_.Write(m, size);
        else
            ar_.Read(m, size);
    }
    // Goes through the virtual Serialize, whose base version does nothing: a nested record adds
    // data only if its class overrides it.
    void Record(const char*, CSettings& r) override { r.Serialize(ar_); }

private:
    template <class T>
    void Both(T& m) {
        if (ar_.IsStoring())
            ar_ << m;
        else
            ar_ >> m;
    }
    CArchiveStream& ar_;
};

// Touches no member; it only gathers names. Values and records have separate sets because a value
// and a sub-key may share a name under one key.
class Checker final : public CSettingsValues {
public:
    std::string problem;
    void Flag(const char* n, bool&, bool) override { Name(n); }
    void Dword(const char* n, uint32_t&, uint32_t) override { Name(n); }
    void Int(const char* n, int32_t&, int32_t) override { Name(n); }
    void Text(const char* n, std::string&, std::string_view) override { Name(n); }
    void Secret(const char* n, std::string&, std::string_view) override { Name(n); }
    void Double(const char* n, double&, double) override { Name(n); }
    void Block(const char* n, void* m, uint32_t size, const void*) override {
        Name(n);
        if (!m || size == 0) Fail(std::string("block \"") + n + "\" has no storage");
    }
    void Record(const char* n, CSettings& r) override {
        // A backslash would turn the name into a path of several keys instead of one direct
        // sub-key.
        if (!n || !*n || std::strchr(n, '\\')) {
            Fail(std::string("nested record named \"") + (n ? n : "") + "\"");
            return;
        }
        // Registry names ignore case, so "Archive" and "ARCHIVE" would be the same sub-key. Lower
        // folds only A to Z.
        if (!records_.insert(Lower(n)).second) Fail(std::string("sub-key \"") + n + "\" used twice");
        std::string inner;
        // Recursion puts the record's name in front, so a slip two levels down reads like "Outer:
        // Inner: value ...".
        if (!r.CheckValueList(&inner)) Fail(std::string(n) + ": " + inner);
    }

private:
    static std::string Lower(const char* n) {
        std::string s(n);
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return s;
    }
    void Name(const char* n) {
        if (!n || !*n)
            Fail("a value without a name");
        else if (!values_.insert(Lower(n)).second)
            Fail(std::string("value \"") + n + "\" listed twice");
    }
    void Fail(const std::string& what) {
        // Keeps the first problem only; later ones may just follow from it.
        if (problem.empty()) problem = what;
    }
    std::set<std::string> values_, records_;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

// The flag lives in the visitor and is set only by CSettings::DescribeValues, so it shows whether
// the chain of overrides reached the base. The assert vanishes in builds with NDEBUG.
void CSettings::ListValues(CSettingsValues& values) {
    values.baseListed_ = false;
    DescribeValues(values);
    assert(values.baseListed_ && "a DescribeValues override must call its base class's first");
}

CSettings& CSettings::CopyFrom(const CSettings& other) {
    // Dynamic types must be equal: copying between a base and a derived record does nothing, as
    // their lists need not agree.
    if (&other == this || typeid(other) != typeid(*this)) return *this;
    Collector source;
    // Listing is non-const because most visitors write through the references. Collector only
    // takes addresses, so the source is not changed.
    const_cast<CSettings&>(other).ListValues(source);
    Assigner target(source.slots);
    ListValues(target);
    return *this;
}

void CSettings::SetDefaults() {
    Resetter resetter;
    ListValues(resetter);
}

HKEY CSettings::OpenKey(HKEY parent, std::string_view subKey, HKEY openKey) {
    // A key handed in wins, and parent and subKey are then ignored. Otherwise the caller owns the
    // returned key and must close it.
    if (openKey) return openKey;
    if (!parent || subKey.empty()) return nullptr;
    HKEY key = nullptr;
    if (OpenRegistryKey(parent, subKey, &key, nullptr, true) != kRegSuccess) return nullptr;
    return key;
}

bool CSettings::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    // The key comes before the reset, so a failed open leaves the record untouched.
    if (!key) return false;
    if (setDefaultsFirst) SetDefaults();
    Loader loader(key);
    ListValues(loader);
    CloseRegistryKey(key, openKey != nullptr);
    return loader.ok;
}

bool CSettings::Save(HKEY parent, std::string_view subKey, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    Saver saver(key);
    ListValues(saver);
    CloseRegistryKey(key, openKey != nullptr);
    return saver.ok;
}

void CSettings::Serialize(CArchiveStream&) {}

void CSettings::SerializeValues(CArchiveStream& ar) {
    Streamer streamer(ar);
    ListValues(streamer);
}

bool CSettings::CheckValueList(std::string* problem) {
    Checker checker;
    DescribeValues(checker);  // not ListValues: a broken chain is reported, not asserted
    if (!checker.baseListed_ && checker.problem.empty())
        checker.problem = "a DescribeValues override does not call its base class's";
    if (problem) *problem = checker.problem;
    return checker.problem.empty();
}

bool CSettings::LoadFile(const std::string& path) {
    if (path.empty()) return false;
    File file(OpenRegularFileForReading(path));
    if (!file) return false;
    // Refuse a file that a SaveFile is still writing.
    if (flock(fileno(file.get()), LOCK_SH | LOCK_NB) != 0) return false;
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return false;
    const long size = std::ftell(file.get());
    // ftell answers -1 on failure, which must not reach the size_t conversion below. A file of
    // exactly 67108864 bytes still passes.
    if (size < 0 || size > kMaxSettingsFile || std::fseek(file.get(), 0, SEEK_SET) != 0) return false;
    std::vector<uint8_t> data(static_cast<size_t>(size));
    if (size > 0 && std::fread(data.data(), 1, data.size(), file.get()) != data.size()) return false;
    // Closing also drops the shared lock; from here on only the copy in memory is used.
    file.reset();

    // A damaged file must not leave the record half loaded: keep what it holds now and put
    // it back when the file cannot be read to the end.
    std::vector<uint8_t> before;
    try {
        SnapshotScope scope;
        CArchiveStream keep(&before, CArchiveStream::kStore);
        Serialize(keep);
        // Flushed so that before holds the complete copy ahead of any change to the record.
        keep.Flush();
    } catch (const std::exception&) {
        return false;
    }
    try {
        // Runs outside the snapshot scope, so secrets follow the rules for files and an exported
        // placeholder does not wipe them.
        CArchiveStream in(&data, CArchiveStream::kLoad);
        Serialize(in);
        return true;
    } catch (const std::exception&) {
    }
    try {
        SnapshotScope scope;
        CArchiveStream back(&before, CArchiveStream::kLoad);
        Serialize(back);
    } catch (const std::exception&) {
    }
    return false;
}

bool CSettings::SaveFile(const std::string& path) {
    if (path.empty()) return false;
    // The record is streamed to memory before the file is opened, so an exception from Serialize
    // leaves an existing file as it was.
    std::vector<uint8_t> data;
    try {
        CArchiveStream out(&data, CArchiveStream::kStore);
        Serialize(out);
        out.Flush();
    } catch (const std::exception&) {
        return false;
    }
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    flock(fileno(file.get()), LOCK_EX);
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), file.get()) != data.size()) return false;
    if (std::fflush(file.get()) != 0) return false;
    // Released from the smart pointer so that fclose's result counts; FileCloser would discard it,
    // and with it an error reported only on closing.
    return std::fclose(file.release()) == 0;
}

std::string GetDataRootFolder() {
    const std::string appData = GetAppDataFolder();
    // Without an application data folder the answer is empty, which callers must check before
    // appending a sub-folder.
    if (appData.empty()) return {};
    std::string folder;
    ResolveFolder(appData, "Morvane/Pellmore", &folder, false);  // not created; the text either way
    return folder;
}

std::string CSettings::GetDefaultFolder() const { return GetDataRootFolder(); }

}  // namespace halvarn
