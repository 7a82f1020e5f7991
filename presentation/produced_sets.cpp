#include "presentation/produced_sets.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "foundation/data_root.h"
#include "platform/file_helpers.h"
#include "platform/format.h"
#include "transport/taken_file_hold.h"

namespace halvarn {

namespace {

constexpr const char* kFolder = ".produced-sets";
constexpr const char* kMagic = "HVPRODUCED 1\n";
// A record of more jobs than any ingester has was not written by the program.
constexpr uint64_t kMaxBytes = 1 << 20;

// The file's name: a digest of the key (FNV-1a, 64 bits), never the key's own text.
std::string NameOf(const std::string& key) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : key) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return StrFormat("%016llx", static_cast<unsigned long long>(hash));
}

// Fields are separated by tabs: a name holding a tab or a line break is not recorded.
bool Plain(const std::string& text) { return text.find_first_of("\t\n") == std::string::npos; }

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t at = 0;
    for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) fields.push_back(line.substr(at, tab - at));
    fields.push_back(line.substr(at));
    return fields;
}

bool Number(const std::string& text, long long* value) {
    if (text.empty() || text.size() > 20) return false;
    size_t used = 0;
    try {
        *value = std::stoll(text, &used);
    } catch (...) {
        return false;
    }
    return used == text.size();
}

// A record's temporary that has not changed for this long was left by a writer that died
// (a record is written in a moment); a younger one may be another layer's write under way.
constexpr int64_t kStaleTemporarySeconds = 60;

// Deletes the temporaries of records that a kill left in the folder: only the program's own,
// regular files of this account's, and only stale ones.
void SweepStaleTemporaries(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const int fd = ::dirfd(dir);
    const int64_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st{};
        if (!IsOwnTemporaryName(entry->d_name) || ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (now - static_cast<int64_t>(st.st_mtim.tv_sec) > kStaleTemporarySeconds) ::unlinkat(fd, entry->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace

// After the magic line, a set per job, "S\t<type>\t<output>\t<job>\t<time>\t<service>\t<sub-type>",
// each followed by its products, "P\t<name>\t<sequence number>", and its owed sets, "O\t<time>";
// false for anything else.
bool CProducedSets::Decode(const std::string& text, std::map<Key, Entry>* record) {
    if (text.compare(0, std::strlen(kMagic), kMagic) != 0) return false;
    size_t at = std::strlen(kMagic);
    Entry* last = nullptr;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) return false;
        const std::vector<std::string> fields = Fields(text.substr(at, end - at));
        at = end + 1;
        long long n[4] = {};
        if (fields.size() == 7 && fields[0] == "S") {
            for (int i = 0; i < 4; ++i)
                if (!Number(fields[i + 1], &n[i])) return false;
            last = &(*record)[{static_cast<int32_t>(n[0]), static_cast<int32_t>(n[1]), static_cast<int32_t>(n[2])}];
            *last = {n[3], fields[5], fields[6], {}, {}};
        } else if (fields.size() == 3 && fields[0] == "P" && last && Number(fields[2], &n[0])) {
            last->products[fields[1]] = static_cast<int32_t>(n[0]);
        } else if (fields.size() == 2 && fields[0] == "O" && last && Number(fields[1], &n[0])) {
            last->owed.insert(n[0]);
        } else {
            return false;
        }
    }
    return true;
}

std::string CProducedSets::Folder() {
    const std::string root = GetDataRootFolder();
    return root.empty() ? root : root + "/" + kFolder;
}

bool CProducedSets::Open(const std::string& key, std::string* why) {
    m_strPath.clear();
    const std::string root = GetDataRootFolder();
    if (root.empty()) {
        *why = "there is no data folder";
        return false;
    }
    std::error_code error;
    std::filesystem::create_directories(root, error);
    const int fd = OpenOwnFolder(root, kFolder, why);
    if (fd < 0) return false;
    ::close(fd);
    SweepStaleTemporaries(root + "/" + kFolder);
    const std::string path = root + "/" + kFolder + "/" + NameOf(key);
    std::string text, refusal;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
        // Nothing produced yet.
    } else if (std::FILE* file = OpenRegularFileForReading(path, &refusal, kMaxBytes)) {
        char buffer[65536];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
        const bool failed = std::ferror(file);
        std::fclose(file);
        std::map<Key, Entry> read;
        if (failed || !Decode(text, &read)) {
            const std::string aside = SetFileAside(path);
            if (aside.empty()) {
                // Kept as it is: the record is written nowhere rather than over it.
                *why = StrFormat("\"%s\" is no record of produced sets and cannot be set aside: %s", path.c_str(),
                                 std::strerror(errno));
                return false;
            }
            *why = StrFormat("\"%s\" is no record of produced sets - set aside as \"%s\"", path.c_str(), aside.c_str());
        } else {
            // What this run noted before the file could be read stays.
            for (auto& [k, set] : read)
                if (set.time > Last(k)) m_last[k] = std::move(set);
        }
    } else {
        *why = StrFormat("\"%s\" cannot be read: %s", path.c_str(), refusal.c_str());
        return false;
    }
    m_strPath = path;
    return true;
}

const CProducedSets::Entry* CProducedSets::Find(const Key& key) const {
    const auto it = m_last.find(key);
    return it == m_last.end() ? nullptr : &it->second;
}

int64_t CProducedSets::Last(const Key& key) const {
    const Entry* set = Find(key);
    return set ? set->time : 0;
}

int64_t CProducedSets::LastBeforeStart(const Key& key) const {
    const auto it = m_atStart.find(key);
    return it == m_atStart.end() ? 0 : it->second;
}

void CProducedSets::MarkStart() {
    m_atStart.clear();
    for (const auto& [key, set] : m_last) m_atStart[key] = set.time;
}

bool CProducedSets::Note(const Key& key, const Entry& set) {
    Entry& kept = m_last[key];
    const bool paid = kept.owed.erase(set.time) > 0;
    if (set.time < kept.time) return paid ? Write() : true;
    std::set<int64_t> owed = std::move(kept.owed);
    for (const auto& [service, time] : m_held)
        if (time > kept.time && time < set.time && service == set.service) owed.insert(time);
    // A few at most: what stays held for days is no longer waited for.
    constexpr size_t kMostOwed = 64;
    while (owed.size() > kMostOwed) owed.erase(owed.begin());
    kept = set;
    kept.owed = std::move(owed);
    return Write();
}

bool CProducedSets::IsOwed(const Key& key, int64_t time) const {
    const Entry* set = Find(key);
    return set && set->owed.count(time);
}

void CProducedSets::KeepOnly(int32_t fileTypeCode, int32_t outputTypeId, const std::set<int32_t>& jobIds) {
    bool changed = false;
    for (auto it = m_last.begin(); it != m_last.end();) {
        const auto& [type, output, job] = it->first;
        if (type == fileTypeCode && output == outputTypeId && !jobIds.count(job)) {
            it = m_last.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    if (changed) Write();
}

std::string CProducedSets::Encode(const std::map<Key, Entry>& record) {
    std::string text = kMagic;
    for (const auto& [key, set] : record) {
        const auto& [type, output, job] = key;
        const bool plain = Plain(set.service) && Plain(set.subType);
        text += StrFormat("S\t%d\t%d\t%d\t%lld\t%s\t%s\n", type, output, job, static_cast<long long>(set.time),
                          plain ? set.service.c_str() : "", plain ? set.subType.c_str() : "");
        for (const auto& [name, sequence] : set.products)
            if (plain && Plain(name) && !name.empty()) text += StrFormat("P\t%s\t%d\n", name.c_str(), sequence);
        for (const int64_t time : set.owed) text += StrFormat("O\t%lld\n", static_cast<long long>(time));
    }
    return text;
}

bool CProducedSets::Write() {
    if (m_strPath.empty()) return true;
    const std::string text = Encode(m_last);
    return WriteFileReplacing(m_strPath, kOwnTemporaryPrefix, [&text](std::FILE* out) {
        return std::fwrite(text.data(), 1, text.size(), out) == text.size();
    });
}

}  // namespace halvarn
