#pragma once
// What each output job of a presentation layer has produced: the last set it finished (its
// service, sub-type and data time, and the sequence numbers of its products), by (file type
// code, output-type id, job id). Kept on disk, so that neither a
// stop nor a close nor a kill lets a job produce (or send) a set a second time when its files
// come through again: one file in a private folder (0700) of the data root,
// ".produced-sets/<hash>", the hash naming the ingester and its working folder. The file is
// rewritten aside and renamed into place at every change, so a reader sees the old record or
// the new one, never a part of one. Without an open file the record lives in memory only.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>

namespace halvarn {

class CProducedSets {
public:
    using Key = std::tuple<int32_t, int32_t, int32_t>;  // file type code, output-type id, job id
    struct Entry {
        int64_t time = 0;
        std::string service, subType;
        std::map<std::string, int32_t> products;
        // Older sets the job passed over while a fault of the station's storage held their
        // files: still owed, produced once their files are back.
        std::set<int64_t> owed;
    };

    // Opens (making the folders when absent) the record of this key and reads what it holds;
    // false with *why when it cannot be used (the record then stays in memory only). A file
    // that is no record is set aside as "<file>.set-aside" (".set-aside.1" ... beside earlier
    // ones) and named in *why, the record starting empty; one that cannot be set aside is left
    // as it is and the record kept in memory only. Temporaries a killed write left in the
    // folder go.
    bool Open(const std::string& key, std::string* why);
    bool IsOpen() const { return !m_strPath.empty(); }
    // The folder of the records ("<data root>/.produced-sets"); empty without a data root.
    static std::string Folder();
    const std::string& Path() const { return m_strPath; }

    // The last set the job produced; null when none is known.
    const Entry* Find(const Key& key) const;
    // The data time the job produced last (0: none).
    int64_t Last(const Key& key) const;
    // The same as it stood at the last MarkStart: what the job produced before this start.
    int64_t LastBeforeStart(const Key& key) const;
    // The job produced this set: kept unless it holds a later one; an owed set is paid, and the
    // held sets it passes over become owed. False when the file could not be written (the
    // memory holds it still).
    bool Note(const Key& key, const Entry& set);
    // The sets (service, data time) whose files a fault of the station's storage holds now.
    void SetHeldSets(std::set<std::pair<std::string, int64_t>> held) { m_held = std::move(held); }
    // Whether the job owes this older set (see Entry::owed).
    bool IsOwed(const Key& key, int64_t time) const;
    // Forgets the jobs of one output that are no longer among its jobs (deleted or edited).
    void KeepOnly(int32_t fileTypeCode, int32_t outputTypeId, const std::set<int32_t>& jobIds);
    // A start of the layer: LastBeforeStart answers from here on what Last answers now.
    void MarkStart();

    // The record's text and back; Decode is false (with *record partly filled) for a text
    // that is no record.
    static std::string Encode(const std::map<Key, Entry>& record);
    static bool Decode(const std::string& text, std::map<Key, Entry>* record);

private:
    bool Write();

    std::string m_strPath;
    std::map<Key, Entry> m_last;
    std::map<Key, int64_t> m_atStart;
    std::set<std::pair<std::string, int64_t>> m_held;
};

}  // namespace halvarn
