/*
 * Files delivered items in sub-folders of a configured root and removes them once their stamp is
 * older than a cut-off. Archive checks the root, sweeps it if asked, gets the sub-folder from the
 * virtual GetSubFolder, writes the item under a temporary name and renames it into place. Derived
 * classes supply the sub-folder, the cut-off time and their own defaults. Expiry goes by stamps,
 * of folders too, so adding or removing entries must leave a folder's stamp as it was. Failure
 * text, type name and removed count are plain members: one object takes one call at a time.
 */
#include "foundation/archive_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <typeinfo>
#include <vector>

#include "foundation/file_stamp.h"
#include "foundation/path_utils.h"
#include "platform/archive_stream.h"
#include "platform/file_helpers.h"
#include "platform/format.h"

namespace halvarn {

namespace fs = std::filesystem;

namespace {

// A temporary of the program's own that has not changed for a minute: its writer is gone.
// The status change time counts, which no copy of times from a source can set back.
bool IsStaleTemporary(const std::string& name, const struct stat& st, int64_t now) {
    return S_ISREG(st.st_mode) && IsOwnTemporaryName(name) && now - static_cast<int64_t>(st.st_ctim.tv_sec) > 60;
}

// A lone "/" survives, so that IsSafeRoot can still recognise the root of the disk: "//" becomes
// "/", and "/data/" becomes "/data".
std::string TrimTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::string Join(const std::string& folder, const std::string& name) {
    if (name.empty()) return folder;
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace

// ---- CManagedArchive --------------------------------------------------------------------

std::string ReplacedKeptNote(const std::string& kept) {
    // The note starts with a space, to be appended to a log line; when nothing was kept aside it
    // adds nothing.
    if (kept.empty()) return {};
    return StrFormat(" in place of an earlier delivery with other bytes, kept as \"%s\"", kept.c_str());
}

// A virtual call in a constructor reaches this class's own version, so each derived constructor
// has to lay its own defaults over these.
CManagedArchive::CManagedArchive() : random_(static_cast<unsigned>(std::time(nullptr))) {
    ResetValues(false);
}

void CManagedArchive::ResetValues(bool) {
    enabled = false;
    path.clear();
    manage = true;
    limit = 0;
    appendTime = false;
    appendedTimeFormat = " [%H-%M]";
    useLocalTime = false;
    archiveTimeOffset = 0;
}

// archiveTimeOffset is not listed, so CopyFrom and Serialize each have to carry it themselves.
void CManagedArchive::DescribeValues(CSettingsValues& v) {
    CSettings::DescribeValues(v);
    v.Flag("Enabled", enabled, false);
    v.Text("Path", path, "");
    v.Flag("Manage", manage, true);
    v.Int("Limit", limit, 0);
    v.Flag("Append time", appendTime, false);
    v.Text("Appended time format", appendedTimeFormat, " [%H-%M]");
    v.Flag("Use local time", useLocalTime, false);
}

CSettings& CManagedArchive::CopyFrom(const CSettings& other) {
    CSettings::CopyFrom(other);  // the listed values, for a record of the same class
    // The exact class is compared, as for the listed values: a derived archive copied into a plain
    // one does not bring its offset.
    if (auto* o = dynamic_cast<const CManagedArchive*>(&other); o != nullptr && o != this &&
                                                                typeid(*o) == typeid(*this)) {
        archiveTimeOffset = o->archiveTimeOffset;
    }
    return *this;
}

// The fields have no names in the stream, so both branches must keep the same order. A derived
// class writes its part, with a version of its own, after this one.
void CManagedArchive::Serialize(CArchiveStream& stream) {
    if (stream.IsStoring()) {
        stream << int32_t{1} << enabled << path << manage << limit << appendTime << appendedTimeFormat
               << useLocalTime << archiveTimeOffset;
    } else {
        int32_t version = 0;  // read, not checked
        stream >> version >> enabled >> path >> manage >> limit >> appendTime >> appendedTimeFormat >>
            useLocalTime >> archiveTimeOffset;
    }
}

// A clock set by the owner replaces the system time here, and with it the time that cut-offs and
// sweeps of expired items count from.
CTimeEx CManagedArchive::Now() const {
    if (clock_) return CTimeEx(clock_());
    return CTimeEx::GetCurrentTime();
}

// Guards the recursive removal: a relative path, the disk's root and the home folder itself are
// refused, while folders below home pass. Links and ".." are resolved first, so "/var/.." counts
// as "/". If resolving fails, the path is tidied as text alone.
bool CManagedArchive::IsSafeRoot(const std::string& root) {
    if (root.empty() || root[0] != '/') return false;
    std::error_code ec;
    fs::path normal = fs::weakly_canonical(fs::path(root), ec);
    if (ec) normal = fs::path(root).lexically_normal();
    std::string text = TrimTrailingSlashes(normal.string());
    if (text == "/") return false;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        fs::path homePath = fs::weakly_canonical(fs::path(home), ec);
        if (ec) homePath = fs::path(home).lexically_normal();
        if (TrimTrailingSlashes(homePath.string()) == text) return false;
    }
    return true;
}

// Cuts at either kind of slash, as names may come from another system: "../in\a.txt" gives
// "a.txt". A name ending in a slash, "." and ".." give an empty result, which the callers take as
// no name.
std::string CManagedArchive::SafeName(const std::string& name) {
    std::string last = name;
    size_t cut = last.find_last_of("/\\");
    if (cut != std::string::npos) last = last.substr(cut + 1);
    if (last == "." || last == "..") return {};
    return last;
}

std::string CManagedArchive::GetSubFolder(const std::string&, const CTimeEx&) { return {}; }

// The base class does not use limit: whatever is stamped before this second has expired. Classes
// that keep items for a while override this.
CTimeEx CManagedArchive::GetCutOffTime() { return Now(); }

// Puts the time between name and extension: "/in/a.txt" at 14:05 becomes "/in/a [14-05].txt". With
// appendTime off the path stays as it is, which counts as success.
bool CManagedArchive::AppendTime(std::string* itemPath, const CTimeEx& itemTime) {
    if (itemPath == nullptr) return false;
    if (!appendTime) return true;
    size_t nameStart = itemPath->find_last_of('/');
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    size_t dot = itemPath->find_last_of('.');
    std::string extension, rest = *itemPath;
    // A dot in a folder's name is no extension: in "/in.d/a" the dot lies before the name, so the
    // time goes at the end.
    if (dot != std::string::npos && dot >= nameStart) {
        extension = itemPath->substr(dot);
        rest = itemPath->substr(0, dot);
    }
    CTimeEx time = itemTime;
    // The offset is in seconds and the result is formatted as UTC, so 14:05 with an offset of 3600
    // reads 15-05. The file's stamp stays unshifted.
    if (useLocalTime) time += archiveTimeOffset;
    *itemPath = rest + time.FormatUTC(appendedTimeFormat.c_str()) + extension;
    return true;
}

bool CManagedArchive::Archive(const std::string& source, const CTimeEx& time, const std::string& name,
                              bool copy, bool manageNow, std::string* archivedPath) {
    failure_.clear();
    failureError_ = 0;
    replacedKept_.clear();
    auto fail = [this](std::string why) {
        failure_ = std::move(why);
        return false;
    };
    if (!enabled) return fail("the archive is not enabled");
    if (!IsSafeRoot(path)) return fail(StrFormat("\"%s\" is not an archive folder", path.c_str()));
    // The sweep comes before the sub-folders are made, as it may remove emptied ones, and before
    // the item is placed, so that an item older than the cut-off is not removed by its own
    // delivery. Its failure does not stop the delivery.
    if (manage && manageNow) RemoveExpiredFrom(path, GetCutOffTime());

    std::string itemName = name;
    if (itemName.empty()) GetFileName(source, itemName);
    itemName = SafeName(itemName);
    if (itemName.empty()) return fail("the item has no usable name");
    std::string sub = GetSubFolder(source, time);
    for (char& c : sub) {
        // A format such as "%Y\%m" thus gives nested folders, and the check for ".." below sees
        // each part.
        if (c == '\\') c = '/';
    }
    // Folders that exist already keep their stamps although entries are added below them.
    std::vector<std::unique_ptr<FolderStampKeeper>> kept;
    std::string walk = TrimTrailingSlashes(path);
    // The keepers are made before anything is added and live until Archive returns. Were a
    // folder's stamp to move to now with each delivery, RemoveExpiredIn would take the folder for
    // a young one and skip the expired items in it.
    if (fs::is_directory(walk)) kept.push_back(std::make_unique<FolderStampKeeper>(walk));
    size_t start = 0;
    while (start < sub.size()) {
        size_t slash = sub.find('/', start);
        std::string part = sub.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        start = slash == std::string::npos ? sub.size() : slash + 1;
        if (part.empty()) continue;
        // Refused rather than skipped, since the formats come from settings and ".." would lead
        // out of the archive.
        if (part == "." || part == "..") return fail(StrFormat("its sub-folder \"%s\" is not usable", sub.c_str()));
        walk = Join(walk, part);
        if (fs::is_directory(walk)) kept.push_back(std::make_unique<FolderStampKeeper>(walk));
    }

    // Reads errno, so it must be called right after the call that failed, before any other can
    // change it.
    auto failed = [this, &fail](const char* what, const std::string& at) {
        failureError_ = errno;
        return fail(StrFormat("%s \"%s\": %s", what, at.c_str(), std::strerror(failureError_)));
    };
    std::string folder, target, tempFolder, temp;
    if (!ResolveFolder(path, sub, &folder, true, &time)) return failed("cannot make the folder", folder);
    if (!ResolveFolder(folder, itemName, &target, true, &time)) return failed("cannot make the folder", folder);
    ResolveFolder(path, sub, &tempFolder, false);
    // A temporary name of the program's own, which management knows to sweep after a crash.
    if (!MakeTempFileName(tempFolder, kOwnTemporaryPrefix, temp)) return failed("cannot make a file in", tempFolder);

    // The item is written under the temporary name in its own sub-folder, so a half-copied file
    // never shows under the final name and the last step is a rename within one folder.
    bool placed = copy ? CopyFilePath(source, temp, false) : MoveFilePath(source, temp, true);
    if (!placed) {
        // The failure is noted before the unlink, which could overwrite errno.
        failed(copy ? "cannot copy the item into" : "cannot move the item into", tempFolder);
        unlink(temp.c_str());
        return false;
    }
    // A moved file keeps its own mode: an archived file gets the mode of any file the user
    // writes, never a received file's set-id, sticky, execute or world-write bits. (A copy has
    // it already; the moved item is kept even should this fail.)
    struct stat placedStat {};
    // chmod follows links, so a moved link is left out here; otherwise the mode of the file it
    // points to would change.
    if (!copy && lstat(temp.c_str(), &placedStat) == 0 && S_ISREG(placedStat.st_mode))
        chmod(temp.c_str(), static_cast<mode_t>(NewFileMode()));
    // The time is added before the check for an earlier item, so that the check looks at the final
    // name.
    AppendTime(&target, time);
    // A later delivery of the name with other bytes: the earlier one stays beside it, numbered.
    struct stat existing {};
    // An earlier file with the same bytes is simply replaced, with no numbered copy.
    if (keepReplaced_ && lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
        !SameFileContents(temp, target)) {
        // Takes the first free number: with "a.txt.~1~" there already, the earlier item becomes
        // "a.txt.~2~". The rename itself refuses a taken name, so no other writer can slip in
        // between a test and the rename. An error other than a taken name ends the search.
        for (int n = 1; n < 1000 && replacedKept_.empty(); ++n) {
            const std::string beside = StrFormat("%s.~%d~", target.c_str(), n);
            if (RenameNoReplaceAt(AT_FDCWD, target, AT_FDCWD, beside))
                replacedKept_ = beside;
            else if (errno != EEXIST)
                break;
        }
        if (replacedKept_.empty()) {
            failed("cannot keep the item of that name aside", target);
            unlink(temp.c_str());
            return false;
        }
    }
    if (!MoveFilePath(temp, target, true)) return failed("cannot rename the item to", target);
    // The stamp is what expiry reads later. If it cannot be set the result is false, yet the item
    // is in place and archivedPath still names it.
    bool ok = SetFileStamp(target, time.GetTime());
    if (!ok) failed("cannot set the time of", target);
    if (archivedPath != nullptr) *archivedPath = target;
    return ok;
}

// The count runs on over several sweeps until it is taken. It covers expired entries removed by
// unlink, not folders or stale temporaries.
int CManagedArchive::TakeRemovedCount() {
    const int count = removedCount_;
    removedCount_ = 0;
    return count;
}

std::string CManagedArchive::TakeManagementReport() {
    // This empties the count too, so a TakeRemovedCount right after it returns 0.
    const int removed = TakeRemovedCount();
    if (removed <= 0) return {};
    return "Removed " + std::to_string(removed) + (removed == 1 ? " expired item" : " expired items") + " from \"" +
           path + "\"";
}

// Works with manage off as well: these are leftovers of the program, not items a user chose to
// keep.
int CManagedArchive::RemoveStaleTemporaries(int64_t now) {
    if (!enabled || !IsSafeRoot(path)) return 0;
    struct stat st{};
    // The trailing slash has to go first: lstat of "link/" would follow the link, and a root that
    // is a link would pass as a folder.
    const std::string root = TrimTrailingSlashes(path);
    if (lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    return RemoveStaleTemporariesIn(root, now);
}

// Lists the names before removing anything, so the folder does not change while it is read. Links
// to folders are not entered, and a folder that cannot be read counts as 0.
int CManagedArchive::RemoveStaleTemporariesIn(const std::string& folder, int64_t now) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return 0;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        std::string n = entry->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(dir);
    int removed = 0;
    FolderStampKeeper keep(folder);
    for (const std::string& n : names) {
        const std::string full = Join(folder, n);
        struct stat st{};
        if (lstat(full.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            removed += RemoveStaleTemporariesIn(full, now);
        } else if (IsStaleTemporary(n, st, now) && unlink(full.c_str()) == 0) {
            ++removed;
        }
    }
    return removed;
}

bool CManagedArchive::RemoveExpired() {
    // Having nothing to manage is not a failure.
    if (!enabled || !manage) return true;
    return RemoveExpiredFrom(path, GetCutOffTime());
}

// Clears the caller's flag before the checks, so it holds a valid answer on an early return too.
// RemoveExpiredIn does not check its folder, so a sweep has to start here.
bool CManagedArchive::RemoveExpiredFrom(const std::string& folder, const CTimeEx& cutOff, bool* removed) {
    if (removed != nullptr) *removed = false;
    // Never sweep the current folder, the whole disk or the home folder.
    if (!IsSafeRoot(folder)) return false;
    struct stat st{};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return RemoveExpiredIn(TrimTrailingSlashes(folder), cutOff.GetTime(), removed);
}

// Works from the bottom up: a sub-folder is emptied first and, if nothing is left in it, removed,
// which the flag tells the parent. False means that something could not be read or removed; the
// rest is still swept.
bool CManagedArchive::RemoveExpiredIn(const std::string& folder, int64_t cutOff, bool* removed) {
    bool dummy = false;
    bool& gone = removed != nullptr ? *removed : dummy;
    gone = false;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        std::string n = entry->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(dir);

    bool ok = true;
    // Counts down as entries go; 0 means that each one listed is gone.
    size_t remaining = names.size();
    {
        // The block ends the keeper's life before the folder itself may be removed below.
        FolderStampKeeper keep(folder);
        const int64_t now = Now().GetTime();
        for (const std::string& n : names) {
            std::string full = Join(folder, n);
            struct stat st{};
            int64_t created = 0;
            // A temporary goes by its own rule: it is young while being written, whatever
            // the time it was given.
            if (lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && IsOwnTemporaryName(n)) {
                // A temporary that stays keeps the count above 0, so the folder is not removed
                // under a writer still at work.
                if (IsStaleTemporary(n, st, now) && unlink(full.c_str()) == 0) --remaining;
                continue;
            }
            if (lstat(full.c_str(), &st) != 0 || !GetFileStamp(full, &created)) {
                // An entry with no readable stamp is left alone, and its folder stays with it.
                ok = false;
                continue;
            }
            // An item stamped exactly at the cut-off stays. A folder younger than the cut-off is
            // not entered, so older items in it wait until the folder's own stamp has expired.
            if (created >= cutOff) continue;
            if (S_ISDIR(st.st_mode)) {  // lstat: a link to a folder is not a folder here
                bool subRemoved = false;
                if (!RemoveExpiredIn(full, cutOff, &subRemoved)) ok = false;
                if (subRemoved) --remaining;
            } else if (unlink(full.c_str()) == 0) {
                --remaining;
                ++removedCount_;
            } else {
                ok = false;
            }
        }
    }
    // The archive's root stays even when empty. Should a new entry have arrived since the listing,
    // rmdir refuses the folder and nothing is lost.
    if (ok && remaining == 0 && folder != TrimTrailingSlashes(path)) {
        if (rmdir(folder.c_str()) == 0) {
            gone = true;
        } else {
            ok = false;
        }
    }
    return ok;
}

// ---- CDatedArchive ----------------------------------------------------------------------

CDatedArchive::CDatedArchive() { ResetValues(false); }

// The constructor passes false, as the base constructor has set its own values by then. With true
// the base goes first, since its limit of 0 must not overwrite the 1 set here.
void CDatedArchive::ResetValues(bool includeBase) {
    if (includeBase) CManagedArchive::ResetValues(true);
    limit = 1;
    byDate = true;
    byTime = true;
    dateFormat = "%Y-%m-%d";
    timeFormat = "%H-%M";
    legacyMode = false;
}

void CDatedArchive::DescribeValues(CSettingsValues& v) {
    CManagedArchive::DescribeValues(v);
    v.Flag("By date", byDate, true);
    v.Flag("By time", byTime, true);
    v.Text("Date format", dateFormat, "%Y-%m-%d");
    v.Text("Time format", timeFormat, "%H-%M");
    v.Flag("Legacy mode", legacyMode, false);
}

void CDatedArchive::Serialize(CArchiveStream& stream) {
    CManagedArchive::Serialize(stream);
    if (stream.IsStoring()) {
        stream << int32_t{1} << byDate << byTime << dateFormat << timeFormat << legacyMode;
    } else {
        // This class's own version, apart from the one the base has just read; it is not checked
        // either.
        int32_t version = 0;
        stream >> version >> byDate >> byTime >> dateFormat >> timeFormat >> legacyMode;
    }
}

std::string CDatedArchive::GetSubFolder(const std::string&, const CTimeEx& itemTime) {
    if (legacyMode) {
        // The legacy names depend on the limit. A Wednesday, 1 May, goes to "3 Wednesday" with a
        // limit of 7, to "Day 01" with 31, and to "05 May/Day 01" with 90 or with manage off. They
        // use UTC, whatever useLocalTime says.
        if (manage && limit >= 1 && limit <= 7) return itemTime.FormatUTC("%w %A");
        if (manage && limit >= 8 && limit <= 31) return itemTime.FormatUTC("Day %d");
        return itemTime.FormatUTC("%m %B/Day %d");
    }
    CTimeEx time = itemTime;
    // Shifts the date as well as the time: 23:30 with an offset of 3600 goes to the next day's
    // folder, under "00-30".
    if (useLocalTime) time += archiveTimeOffset;
    std::string sub;
    if (byDate) sub += time.FormatUTC(dateFormat.c_str());
    if (byTime) {
        if (!sub.empty()) sub += "/";
        sub += time.FormatUTC(timeFormat.c_str());
    }
    // Empty when both byDate and byTime are off; the item then goes straight into the archive's
    // root.
    return sub;
}

// The limit counts days. It is widened before multiplying, as a plain int would overflow from
// 24856 days on. A limit of 0 puts the cut-off at now.
CTimeEx CDatedArchive::GetCutOffTime() { return Now() - static_cast<int64_t>(limit) * 86400; }

// ---- CRawArchive ------------------------------------------------------------------------

CRawArchive::CRawArchive() { ResetValues(false); }

void CRawArchive::ResetValues(bool includeBase) {
    if (includeBase) CDatedArchive::ResetValues(true);
    byType = true;
    typeName.clear();
    appendTime = false;
}

void CRawArchive::DescribeValues(CSettingsValues& v) {
    CDatedArchive::DescribeValues(v);
    v.Flag("By type", byType, true);
}

CSettings& CRawArchive::CopyFrom(const CSettings& other) {
    CDatedArchive::CopyFrom(other);
    // The type name is no listed value but what the last ArchiveByType left, so it is copied by
    // hand.
    if (auto* o = dynamic_cast<const CRawArchive*>(&other); o != nullptr && o != this) typeName = o->typeName;
    return *this;
}

std::string CRawArchive::GetSubFolder(const std::string& source, const CTimeEx& time) {
    std::string sub = CDatedArchive::GetSubFolder(source, time);
    // The type name comes from a received file: one folder name, no way up or out.
    std::string type = SafeName(typeName);
    if (!byType || type.empty()) return sub;
    // The type comes above the date, so each type has a dated tree of its own. A type of ".." is
    // empty by now and adds no folder.
    return sub.empty() ? type : type + "/" + sub;
}

bool CRawArchive::ArchiveByType(const std::string& source, const CTimeEx& time, const std::string& type,
                                const std::string& name, bool copy, bool manageNow, std::string* archivedPath) {
    // Must be set before Archive, which reaches it through GetSubFolder. It stays set, so a later
    // plain Archive files under the same type.
    typeName = type;
    return Archive(source, time, name, copy, manageNow, archivedPath);
}

// ---- CBufferArchive ---------------------------------------------------------------------

void CBufferArchive::ResetValues(bool includeBase) {
    if (includeBase) CManagedArchive::ResetValues(true);
    enabled = false;
    appendTime = false;
    // The limit counts hours here, not days; GetCutOffTime below multiplies by 3600.
    limit = 1;
}

CTimeEx CBufferArchive::GetCutOffTime() { return Now() - static_cast<int64_t>(limit) * 3600; }

// ---- CRawArchiveArray -------------------------------------------------------------------

void CManagedArchiveArray::DescribeValues(CSettingsValues& v) {
    CSettings::DescribeValues(v);
    v.Flag("Enabled", enabled, false);
}

CSettings& CRawArchiveArray::CopyFrom(const CSettings& other) {
    auto* o = dynamic_cast<const CRawArchiveArray*>(&other);
    if (o == nullptr || o == this) return *this;
    enabled = o->enabled;
    // Replaces the whole set: entries the other array lacks are gone afterwards. The base copy is
    // not called, so a value newly listed for arrays has to be added here.
    entries = o->entries;
    return *this;
}

bool CRawArchiveArray::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) {
    if (!CSettings::Load(parent, subKey, setDefaultsFirst, openKey)) return false;
    bool ok = true;
    // Reads just the entries that exist already, each from a sub-key of its name, so they must be
    // made through Entry before loading. One that fails gets its defaults, and the others are
    // still read.
    for (auto& [name, archive] : entries) {
        if (!archive.Load(parent, std::string(subKey) + "\\" + name, false, nullptr)) {
            archive.SetDefaults();
            ok = false;
        }
    }
    return ok;
}

bool CRawArchiveArray::Save(HKEY parent, std::string_view subKey, HKEY openKey) {
    if (!CSettings::Save(parent, subKey, openKey)) return false;
    bool ok = true;
    for (auto& [name, archive] : entries) {
        // A failed entry does not stop the others from being saved; the result still tells of it.
        if (!archive.Save(parent, std::string(subKey) + "\\" + name, nullptr)) ok = false;
    }
    return ok;
}

void CRawArchiveArray::SetDefaults() {
    enabled = false;
    // The entries themselves stay, with their names, so a later Load still knows which to read.
    for (auto& [name, archive] : entries) archive.SetDefaults();
}

// An unknown name makes a new entry, disabled by default, and so does merely asking
// IsArchiveEnabled. Save then writes it with the rest.
CRawArchive& CRawArchiveArray::Entry(const std::string& entry) { return entries[entry]; }

bool CRawArchiveArray::IsArchiveEnabled(const std::string& entry) { return Entry(entry).enabled; }

bool CRawArchiveArray::ArchiveByType(const std::string& entry, const std::string& source, const CTimeEx& time,
                                     const std::string& type, const std::string& name, bool copy,
                                     bool manageNow, std::string* archivedPath) {
    // With the whole array off there is nothing to do, which is success, and archivedPath is left
    // untouched. A single disabled entry, by contrast, makes Archive return false.
    if (!enabled) return true;
    return Entry(entry).ArchiveByType(source, time, type, name, copy, manageNow, archivedPath);
}

void CRawArchiveArray::SetArchiveTime(int64_t offset) {
    // Reaches the entries present now; one made later starts with an offset of 0 until this is
    // called again.
    for (auto& [name, archive] : entries) archive.SetArchiveTime(offset);
}

}  // namespace halvarn
