#pragma once
// Archive folders: a root folder with rules for filing items into dated, timed or typed
// sub-folders, appending a time to names, and removing items older than a limit. Every item
// and every folder made for it carry the item's own time as their creation stamp, so expiry
// follows the data time and not the moment of archiving.
//
// Safety: an archive whose root is empty, relative, "/" or the home folder archives and
// expires nothing; expiry never follows symbolic links; names taken from received files are
// reduced to one file-name component.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "foundation/settings.h"
#include "foundation/time_ex.h"

namespace halvarn {

class CArchiveStream;

// Registry values (in this order): "Enabled", "Path", "Manage", "Limit", "Append time",
// "Appended time format", "Use local time"; the archive time offset is not stored.
class CManagedArchive : public CSettings {
public:
    CManagedArchive();
    CManagedArchive(const CManagedArchive& other) : CManagedArchive() { CopyFrom(other); }
    CManagedArchive& operator=(const CManagedArchive& other) { CopyFrom(other); return *this; }

    // Copies from a record of the same class, the archive time offset included.
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { ResetValues(true); }
    void ResetValues(bool includeBase);
    // Version 1, the values in table order, then the archive time offset.
    void Serialize(CArchiveStream& stream) override;

    // Files the item at source (copied or moved) under path/GetSubFolder/name; time is the
    // item's time. An empty name takes the source's file name.
    virtual bool Archive(const std::string& source, const CTimeEx& time, const std::string& name, bool copy,
                         bool manage, std::string* archivedPath = nullptr);
    // Why the last Archive failed ("cannot make the folder \"...\": No space left on device").
    const std::string& GetFailure() const { return failure_; }
    // The system's error of that failure (ENOSPC for a full disk); 0 for a refusal of the archive's own.
    int GetFailureError() const { return failureError_; }
    // With keep set, an item archived under the name of one already there with other bytes
    // (the same name delivered again) does not lose that one: it is renamed beside it,
    // "<name>.~1~" (the next number free), and GetReplacedKept says where; items of the same
    // bytes stay one. Off by default: outputs rewrite their own items on purpose. Not copied
    // with the settings; set before each Archive.
    void SetKeepReplaced(bool keep) { keepReplaced_ = keep; }
    const std::string& GetReplacedKept() const { return replacedKept_; }
    virtual std::string GetSubFolder(const std::string& source, const CTimeEx& time);
    virtual CTimeEx GetCutOffTime();

    bool RemoveExpired();
    bool RemoveExpiredFrom(const std::string& folder, const CTimeEx& cutOff, bool* removed = nullptr);
    // How many expired items the management runs since the last call removed; the count
    // starts again at zero.
    int TakeRemovedCount();
    // The same as the log line "Removed N expired items from <archive>", empty when none.
    std::string TakeManagementReport();
    // Removes the program's own temporary files (see IsOwnTemporaryName) left in the
    // archive's folders by an end without clean-up and changed more than a minute before
    // now (UTC seconds); answers how many. Management runs remove them too.
    int RemoveStaleTemporaries(int64_t now);
    bool AppendTime(std::string* path, const CTimeEx& time);

    void SetArchiveTime(int64_t offset) { archiveTimeOffset = offset; }
    void SetEnabled(bool flag) { enabled = flag; }

    // True when path may hold an archive: absolute, not the file-system root and not the
    // home folder.
    static bool IsSafeRoot(const std::string& path);
    // The last component of a name from a received file; empty for ".", ".." or nothing.
    static std::string SafeName(const std::string& name);
    // Current UTC time in whole seconds, from the clock when one is set.
    CTimeEx Now() const;
    // Replaces the system clock (the logger shares its own); not copied with the settings.
    void SetClock(std::function<int64_t()> clock) { clock_ = std::move(clock); }

    bool enabled;
    std::string path;
    bool manage;
    int32_t limit;
    bool appendTime;
    std::string appendedTimeFormat;
    bool useLocalTime;
    int64_t archiveTimeOffset;

protected:
    void DescribeValues(CSettingsValues& values) override;
    bool RemoveExpiredIn(const std::string& folder, int64_t cutOff, bool* removed);
    int RemoveStaleTemporariesIn(const std::string& folder, int64_t now);
    std::mt19937 random_;
    int removedCount_ = 0;
    std::function<int64_t()> clock_;
    std::string failure_;
    int failureError_ = 0;
    bool keepReplaced_ = false;
    std::string replacedKept_;
};

// What an archiving line adds for GetReplacedKept: nothing when it is empty, else
// " in place of an earlier delivery with other bytes, kept as \"<kept>\"".
std::string ReplacedKeptNote(const std::string& kept);

// Adds "By date", "By time", "Date format", "Time format", "Legacy mode".
class CDatedArchive : public CManagedArchive {
public:
    CDatedArchive();
    CDatedArchive(const CDatedArchive& other) : CDatedArchive() { CopyFrom(other); }
    CDatedArchive& operator=(const CDatedArchive& other) { CopyFrom(other); return *this; }

    void SetDefaults() override { ResetValues(true); }
    void ResetValues(bool includeBase);
    // The managed part, then version 1 and the dated values.
    void Serialize(CArchiveStream& stream) override;
    std::string GetSubFolder(const std::string& source, const CTimeEx& time) override;
    CTimeEx GetCutOffTime() override;

    bool byDate;
    bool byTime;
    std::string dateFormat;
    std::string timeFormat;
    bool legacyMode;

protected:
    void DescribeValues(CSettingsValues& values) override;
};

// Adds "By type"; the current type name is not stored.
class CRawArchive : public CDatedArchive {
public:
    CRawArchive();
    CRawArchive(const CRawArchive& other) : CRawArchive() { CopyFrom(other); }
    CRawArchive& operator=(const CRawArchive& other) { CopyFrom(other); return *this; }

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { ResetValues(true); }
    void ResetValues(bool includeBase);
    std::string GetSubFolder(const std::string& source, const CTimeEx& time) override;
    bool ArchiveByType(const std::string& source, const CTimeEx& time, const std::string& typeName,
                       const std::string& name, bool copy, bool manage, std::string* archivedPath = nullptr);

    bool byType;
    std::string typeName;  // not stored

protected:
    void DescribeValues(CSettingsValues& values) override;
};

class CBufferArchive : public CManagedArchive {
public:
    CBufferArchive() = default;  // keeps the base defaults; owners call SetDefaults
    CBufferArchive(const CBufferArchive& other) : CBufferArchive() { CopyFrom(other); }
    CBufferArchive& operator=(const CBufferArchive& other) { CopyFrom(other); return *this; }
    void SetDefaults() override { ResetValues(true); }
    void ResetValues(bool includeBase);
    CTimeEx GetCutOffTime() override;
};

// A set of archives with one "Enabled" flag.
class CManagedArchiveArray : public CSettings {
public:
    CManagedArchiveArray() = default;
    void SetDefaults() override { enabled = false; }
    virtual bool IsArchiveEnabled(const std::string&) { return false; }
    virtual bool Archive(const std::string&, const std::string&, const CTimeEx&, const std::string&, bool, bool,
                         std::string*) {
        return false;
    }
    bool enabled = false;

protected:
    void DescribeValues(CSettingsValues& values) override;
};

// Named raw archives, each kept under the array's key followed by "" and its name. The
// names are decided by the owner; entries are never discovered from the registry.
class CRawArchiveArray : public CManagedArchiveArray {
public:
    CRawArchiveArray() = default;
    CRawArchiveArray(const CRawArchiveArray& other) : CRawArchiveArray() { CopyFrom(other); }
    CRawArchiveArray& operator=(const CRawArchiveArray& other) { CopyFrom(other); return *this; }

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    // An entry that fails to load is put back to its defaults and makes the result false.
    bool Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) override;
    bool Save(HKEY parent, std::string_view subKey, HKEY openKey) override;
    bool IsArchiveEnabled(const std::string& entry) override;
    bool ArchiveByType(const std::string& entry, const std::string& source, const CTimeEx& time,
                       const std::string& typeName, const std::string& name, bool copy, bool manage,
                       std::string* archivedPath = nullptr);
    void SetArchiveTime(int64_t offset);
    // The entry of that name, added with its defaults when absent.
    CRawArchive& Entry(const std::string& entry);

    std::map<std::string, CRawArchive> entries;
};

}  // namespace halvarn
