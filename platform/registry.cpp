/*
 * Keeps a registry-like tree of keys and values in an SQL database. A public call on a key turns
 * its handle into a row id through HandleTable and folds the names it is given; the work then runs
 * inside Transact, with false for reading and true for writing, where the key's existence is
 * checked, since it may have gone meanwhile. Results are gathered in locals and handed to the
 * caller only after the transaction succeeded. Most writes also tell regdb which setting they
 * touch, through a target string filled in within the transaction.
 */
#include "platform/registry.h"


#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/registry_db.h"
#include "platform/special_folders.h"

namespace halvarn {

using regdb::Statement;
using regdb::Transact;

namespace {

constexpr size_t kMaxNameLength = 255;
constexpr int64_t kRootId = 1;
constexpr int64_t kNoKey = 0;

// Handles are numbers that are never reused, so a closed handle stays invalid for good.
// A handle names a key by its row id: a handle whose key was deleted (through any handle or
// process) answers kRegFileNotFound from then on, even when a key of the same path is made
// again.
const uintptr_t kRootHandle = 0x80000001u;

// Maps open handles to row ids. The mutex guards next_ and handles_, so handles may be opened and
// closed from several threads.
class HandleTable {
public:
    HKEY Add(int64_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counts up in steps of 16 and so gives 0x10010, 0x10020 and so on; being multiples of 16,
        // these cannot equal the odd kRootHandle.
        next_ += 16;
        handles_.emplace(next_, id);
        return reinterpret_cast<HKEY>(next_);
    }
    bool Remove(HKEY key) {
        std::lock_guard<std::mutex> lock(mutex_);
        return handles_.erase(reinterpret_cast<uintptr_t>(key)) != 0;
    }
    // The key id of a handle, kNoKey for null, closed or unknown handles.
    int64_t Find(HKEY key) {
        const auto value = reinterpret_cast<uintptr_t>(key);
        if (value == kRootHandle) return kRootId;
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = handles_.find(value);
        return it == handles_.end() ? kNoKey : it->second;
    }

private:
    std::mutex mutex_;
    uintptr_t next_ = 0x10000;
    std::unordered_map<uintptr_t, int64_t> handles_;
};

HandleTable& Handles() {
    // Never deleted, so calls made while static objects are destroyed at exit still find the
    // table.
    static HandleTable* table = new HandleTable;
    return *table;
}

// display keeps the spelling a key was given; fold is what look-ups compare.
struct Name {
    std::string display;
    std::string fold;
};

// Only ASCII letters are folded: "App" and "APP" are one name, while names that differ in the case
// of an accented letter stay distinct.
std::string Fold(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

// Splits a key path at '\' (empty parts ignored); false when a part is too long.
bool SplitPath(std::string_view path, std::vector<Name>* parts) {
    size_t start = 0;
    // An empty path gives one empty part, which is dropped, so parts stays empty and the path
    // names the parent itself. "Software\App\" gives Software and App.
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        // The limit counts bytes, not characters. Earlier parts may already be in the list when
        // this fails.
        if (part.size() > kMaxNameLength) return false;
        if (!part.empty()) parts->push_back({std::string(part), Fold(part)});
        start = end + 1;
    }
    return true;
}

bool KeyExists(int64_t id) {
    if (id == kRootId) return true;
    Statement q("SELECT 1 FROM keys WHERE id = ?");
    return q.Bind(1, id).Step();
}

int64_t FindChild(int64_t parent, const std::string& fold) {
    Statement q("SELECT id FROM keys WHERE parent = ? AND fold = ?");
    q.Bind(1, parent).BindText(2, fold);
    return q.Step() ? q.Int(0) : kNoKey;
}

// Does not look for a key of the same name: callers ask FindChild first, in the same transaction.
// The id must be read before another insert.
int64_t AddChild(int64_t parent, const Name& name) {
    Statement q("INSERT INTO keys(parent, name, fold) VALUES(?, ?, ?)");
    q.Bind(1, parent).BindText(2, name.display).BindText(3, name.fold).Step();
    return regdb::LastInsertId();
}

// The key below start along parts, kNoKey when start or any part is missing.
int64_t Resolve(int64_t start, const std::vector<Name>& parts) {
    // A handle can outlive its key, so start is checked too. With no parts, start itself is the
    // answer.
    if (!KeyExists(start)) return kNoKey;
    int64_t id = start;
    for (const Name& part : parts) {
        id = FindChild(id, part.fold);
        if (id == kNoKey) break;
    }
    return id;
}

bool HasSubKeys(int64_t id) {
    Statement q("SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
    return q.Bind(1, id).Step();
}

// Deletes the sub-keys and values below id; the key itself too when withKey.
void DeleteBelow(int64_t id, bool withKey) {
    // Values go first, because this statement finds the sub-tree through the rows of keys that the
    // next one deletes. It begins with id itself, whereas the next begins with its children, so
    // the key's own row is left.
    Statement values(
        "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id)"
        " DELETE FROM vals WHERE key IN sub");
    values.Bind(1, id).Step();
    Statement keys(
        "WITH RECURSIVE sub(id) AS (SELECT id FROM keys WHERE parent = ?1"
        " UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id)"
        " DELETE FROM keys WHERE id IN sub");
    keys.Bind(1, id).Step();
    if (withKey && id != kRootId) {
        Statement self("DELETE FROM keys WHERE id = ?");
        self.Bind(1, id).Step();
    }
}

void PutValue(int64_t key, std::string_view name, std::string_view fold, uint32_t type, const void* data,
              size_t size) {
    // A value written as it stands changes nothing: no page is touched, so the commit has
    // nothing to flush (saving a record whose settings did not change costs no disk writes).
    {
        Statement same("SELECT 1 FROM vals WHERE key = ? AND fold = ? AND type = ? AND data = ?");
        same.Bind(1, key).BindText(2, fold).Bind(3, type).BindBlob(4, data, size);
        if (same.Step()) return;
    }
    // On a conflict only type and data change, so an existing value keeps the spelling of its name
    // and its place in the seq order that RegEnumValue follows.
    Statement q(
        "INSERT INTO vals(key, name, fold, type, data) VALUES(?, ?, ?, ?, ?)"
        " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
    q.Bind(1, key).BindText(2, name).BindText(3, fold).Bind(4, type).BindBlob(5, data, size).Step();
}

// A key's values and sub-keys as they stand, read before a copy writes anything, so that a
// copy into the source's own subtree copies the tree as it was.
struct Snapshot {
    struct Value {
        std::string name, fold, data;
        uint32_t type;
    };
    Name name;
    std::vector<Value> values;
    std::vector<Snapshot> children;
};

void TakeSnapshot(int64_t id, Snapshot* node) {
    {
        Statement q("SELECT name, fold, type, data FROM vals WHERE key = ? ORDER BY seq");
        q.Bind(1, id);
        while (q.Step()) node->values.push_back({q.Text(0), q.Text(1), q.Blob(3), static_cast<uint32_t>(q.Int(2))});
    }
    std::vector<int64_t> ids;
    {
        Statement q("SELECT id, name, fold FROM keys WHERE parent = ? ORDER BY fold");
        q.Bind(1, id);
        while (q.Step()) {
            ids.push_back(q.Int(0));
            node->children.push_back(Snapshot{Name{q.Text(1), q.Text(2)}, {}, {}});
        }
    }
    // Runs after the queries above are closed and the children are all in place: growing the
    // vector later would invalidate the pointers passed here. ids[i] belongs to children[i].
    for (size_t i = 0; i < ids.size(); ++i) TakeSnapshot(ids[i], &node->children[i]);
}

// Writes a snapshot into key to: values overwritten, missing sub-keys made.
void WriteSnapshot(const Snapshot& node, int64_t to) {
    for (const auto& v : node.values) PutValue(to, v.name, v.fold, v.type, v.data.data(), v.data.size());
    for (const Snapshot& child : node.children) {
        // A sub-key already at the target is merged into: values the snapshot lacks stay as they
        // are.
        int64_t target = FindChild(to, child.name.fold);
        if (target == kNoKey) target = AddChild(to, child.name);
        WriteSnapshot(child, target);
    }
}

bool ValidName(std::string_view name) { return name.size() <= kMaxNameLength; }

// A key's path from the root, folded ("\\a\\b"): what names the settings a write sets, whatever
// row the key has (a lost write gives the rows of the keys it made back). Read in the write's
// transaction.
std::string KeyPath(int64_t id) {
    std::string path;
    // Climbs from the key to the root, putting each name in front: "\app" becomes "\software\app".
    // The root itself gives an empty path.
    while (id != kRootId) {
        Statement q("SELECT parent, fold FROM keys WHERE id = ?");
        if (!q.Bind(1, id).Step()) break;
        path.insert(0, "\\" + q.Text(1));
        id = q.Int(0);
    }
    return path;
}

// Works from the parts alone below parent, so it can name keys that are not made yet, as
// RegCreateKey needs.
std::string KeyPath(int64_t parent, const std::vector<Name>& parts) {
    std::string path = KeyPath(parent);
    for (const Name& part : parts) path += "\\" + part.fold;
    return path;
}

// The key behind parent and the parts of subKey below it.
long ParentAndPath(HKEY parent, std::string_view subKey, int64_t* parentId, std::vector<Name>* parts) {
    *parentId = Handles().Find(parent);
    if (*parentId == kNoKey) return kRegInvalidHandle;
    return SplitPath(subKey, parts) ? kRegSuccess : kRegInvalidParameter;
}

// A new handle on key id in *result.
long AddHandle(int64_t id, HKEY* result) {
    try {
        *result = Handles().Add(id);
    } catch (const std::bad_alloc&) {
        return kRegNotEnoughMemory;
    }
    return kRegSuccess;
}

}  // namespace

HKEY RegCurrentUser() { return reinterpret_cast<HKEY>(kRootHandle); }

// Opens the key at subKey, making each missing key on the way. Should only the last two of three
// parts be missing, two rows are added and the disposition says created, though the first part was
// there. *result is null after any failure past the first check.
long RegCreateKey(HKEY parent, std::string_view subKey, HKEY* result, uint32_t* disposition) {
    if (!result) return kRegInvalidParameter;
    *result = nullptr;
    int64_t parentId = kNoKey;
    std::vector<Name> parts;
    if (const long rc = ParentAndPath(parent, subKey, &parentId, &parts); rc != kRegSuccess) return rc;
    int64_t id = kNoKey;
    bool created = false;
    // A key that is there is opened by a read: a store that is only read opens it too.
    long rc = Transact(false, [&] {
        id = Resolve(parentId, parts);
        return id == kNoKey ? kRegFileNotFound : kRegSuccess;
    });
    std::string target;
    // Any failure of the read leads here, not only a missing key; the outcome of this transaction
    // then counts.
    if (rc != kRegSuccess) rc = Transact(true, [&] {
        created = false;
        // Missing parts below the parent are made, but a deleted parent is not.
        if (!KeyExists(parentId)) return kRegFileNotFound;
        target = regdb::KeyMadeTarget(KeyPath(parentId, parts));
        id = parentId;
        for (const Name& part : parts) {
            // Looked up again, since another process may have made some of these keys after the
            // read above.
            int64_t child = FindChild(id, part.fold);
            if (child == kNoKey) {
                child = AddChild(id, part);
                created = true;
            }
            id = child;
        }
        return kRegSuccess;
    }, &target);
    if (rc == kRegSuccess) rc = AddHandle(id, result);
    if (rc != kRegSuccess) return rc;
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return kRegSuccess;
}

// Never makes a key. The handle is added only after the read succeeded, so a failure leaves
// nothing to close.
long RegOpenKey(HKEY parent, std::string_view subKey, HKEY* result) {
    if (!result) return kRegInvalidParameter;
    *result = nullptr;
    int64_t parentId = kNoKey;
    std::vector<Name> parts;
    if (const long rc = ParentAndPath(parent, subKey, &parentId, &parts); rc != kRegSuccess) return rc;
    int64_t id = kNoKey;
    long rc = Transact(false, [&] {
        id = Resolve(parentId, parts);
        return id == kNoKey ? kRegFileNotFound : kRegSuccess;
    });
    return rc == kRegSuccess ? AddHandle(id, result) : rc;
}

long RegCloseKey(HKEY key) {
    if (reinterpret_cast<uintptr_t>(key) == kRootHandle) return kRegSuccess;
    return Handles().Remove(key) ? kRegSuccess : kRegInvalidHandle;
}

// With data null this asks for the size and type only. Otherwise *size is the room on entry and
// the stored size on return: 10 stored bytes against a *size of 4 set it to 10, copy nothing and
// give kRegMoreData. *type is set in that case too.
long RegQueryValue(HKEY key, std::string_view name, uint32_t* type, void* data, uint32_t* size) {
    const int64_t id = Handles().Find(key);
    if (id == kNoKey) return kRegInvalidHandle;
    if (data && !size) return kRegInvalidParameter;
    if (!ValidName(name)) return kRegInvalidParameter;
    const std::string fold = Fold(name);
    uint32_t storedType = REG_NONE;
    std::string stored;
    long rc = Transact(false, [&] {
        if (!KeyExists(id)) return kRegFileNotFound;
        Statement q("SELECT type, data FROM vals WHERE key = ? AND fold = ?");
        q.Bind(1, id).BindText(2, fold);
        if (!q.Step()) return kRegFileNotFound;
        storedType = static_cast<uint32_t>(q.Int(0));
        stored = q.Blob(1);
        return kRegSuccess;
    });
    if (rc != kRegSuccess) return rc;
    if (type) *type = storedType;
    const auto needed = static_cast<uint32_t>(stored.size());
    if (data) {
        if (*size < needed) {
            *size = needed;
            return kRegMoreData;
        }
        if (needed) std::memcpy(data, stored.data(), needed);
    }
    if (size) *size = needed;
    return kRegSuccess;
}

long RegSetValue(HKEY key, std::string_view name, uint32_t type, const void* data, uint32_t size) {
    const int64_t id = Handles().Find(key);
    if (id == kNoKey) return kRegInvalidHandle;
    // Null data is allowed for an empty value only.
    if ((!data && size) || !ValidName(name)) return kRegInvalidParameter;
    const std::string fold = Fold(name);
    std::string target;
    return Transact(true, [&] {
        if (!KeyExists(id)) return kRegFileNotFound;
        target = regdb::ValueTarget(KeyPath(id), fold);
        PutValue(id, name, fold, type, data, size);
        return kRegSuccess;
    }, &target);
}

long RegDeleteValue(HKEY key, std::string_view name) {
    const int64_t id = Handles().Find(key);
    if (id == kNoKey) return kRegInvalidHandle;
    if (!ValidName(name)) return kRegInvalidParameter;
    const std::string fold = Fold(name);
    std::string target;
    return Transact(true, [&] {
        if (!KeyExists(id)) return kRegFileNotFound;
        target = regdb::ValueTarget(KeyPath(id), fold);
        Statement q("DELETE FROM vals WHERE key = ? AND fold = ?");
        q.Bind(1, id).BindText(2, fold).Step();
        return regdb::Changes() ? kRegSuccess : kRegFileNotFound;
    }, &target);
}

long RegDeleteKey(HKEY parent, std::string_view subKey) {
    int64_t parentId = kNoKey;
    std::vector<Name> parts;
    if (const long rc = ParentAndPath(parent, subKey, &parentId, &parts); rc != kRegSuccess) return rc;
    std::string target;
    return Transact(true, [&] {
        const int64_t id = Resolve(parentId, parts);
        if (id == kNoKey) return kRegFileNotFound;
        // A key with sub-keys is left alone; RegDeleteTree takes those. An empty subKey names the
        // parent's own key, which is then deleted like any other unless it is the root.
        if (id == kRootId || HasSubKeys(id)) return kRegAccessDenied;
        target = regdb::KeyDeletedTarget(KeyPath(id));
        DeleteBelow(id, true);
        return kRegSuccess;
    }, &target);
}

long RegDeleteTree(HKEY parent, std::string_view subKey) {
    int64_t parentId = kNoKey;
    std::vector<Name> parts;
    if (const long rc = ParentAndPath(parent, subKey, &parentId, &parts); rc != kRegSuccess) return rc;
    std::string target;
    return Transact(true, [&] {
        const int64_t id = Resolve(parentId, parts);
        if (id == kNoKey) return kRegFileNotFound;
        target = regdb::KeyDeletedTarget(KeyPath(id));
        // With an empty subKey the key is emptied but stays, so its handles go on working; with a
        // path the named key goes as well.
        DeleteBelow(id, !parts.empty());
        return kRegSuccess;
    }, &target);
}

// Copies what is in the source key, not the key itself: its values and sub-keys land directly in
// dest, whose other content stays.
long RegCopyTree(HKEY source, std::string_view subKey, HKEY dest) {
    const int64_t sourceId = Handles().Find(source);
    const int64_t destId = Handles().Find(dest);
    if (sourceId == kNoKey || destId == kNoKey) return kRegInvalidHandle;
    std::vector<Name> parts;
    if (!SplitPath(subKey, &parts)) return kRegInvalidParameter;
    return Transact(true, [&] {
        const int64_t from = Resolve(sourceId, parts);
        if (from == kNoKey || !KeyExists(destId)) return kRegFileNotFound;
        Snapshot tree;
        TakeSnapshot(from, &tree);
        WriteSnapshot(tree, destId);
        return kRegSuccess;
    });
}

// index counts in the order of the folded names. Deleting key 0 moves the former key 1 to 0, so a
// loop that deletes as it goes should keep asking for 0.
long RegEnumKey(HKEY key, uint32_t index, std::string* name) {
    const int64_t id = Handles().Find(key);
    if (id == kNoKey) return kRegInvalidHandle;
    if (!name) return kRegInvalidParameter;
    std::string found;
    long rc = Transact(false, [&] {
        if (!KeyExists(id)) return kRegFileNotFound;
        Statement q("SELECT name FROM keys WHERE parent = ? ORDER BY fold LIMIT 1 OFFSET ?");
        q.Bind(1, id).Bind(2, index);
        if (!q.Step()) return kRegNoMoreItems;
        found = q.Text(0);
        return kRegSuccess;
    });
    if (rc == kRegSuccess) *name = std::move(found);
    return rc;
}

long RegEnumValue(HKEY key, uint32_t index, std::string* name, uint32_t* type, std::string* data) {
    const int64_t id = Handles().Find(key);
    if (id == kNoKey) return kRegInvalidHandle;
    if (!name) return kRegInvalidParameter;
    std::string foundName, foundData;
    uint32_t foundType = REG_NONE;
    long rc = Transact(false, [&] {
        if (!KeyExists(id)) return kRegFileNotFound;
        Statement q("SELECT name, type, data FROM vals WHERE key = ? ORDER BY seq LIMIT 1 OFFSET ?");
        q.Bind(1, id).Bind(2, index);
        if (!q.Step()) return kRegNoMoreItems;
        foundName = q.Text(0);
        foundType = static_cast<uint32_t>(q.Int(1));
        foundData = q.Blob(2);
        return kRegSuccess;
    });
    if (rc != kRegSuccess) return rc;
    *name = std::move(foundName);
    if (type) *type = foundType;
    if (data) *data = std::move(foundData);
    return kRegSuccess;
}

// The bytes are returned as stored, whatever their type: no terminator is added or removed.
long RegGetString(HKEY key, std::string_view name, std::string* value) {
    if (!value) return kRegInvalidParameter;
    uint32_t size = 0;
    long rc = RegQueryValue(key, name, nullptr, nullptr, &size);
    // The value may grow between the two reads (another thread or process): ask again.
    while (rc == kRegSuccess || rc == kRegMoreData) {
        // Even for size 0, data() is not null, so the query below compares sizes instead of merely
        // asking for one. On kRegMoreData it has put the new size in size, and the loop comes back
        // with a larger buffer.
        std::string buffer(size, '\0');
        rc = RegQueryValue(key, name, nullptr, buffer.data(), &size);
        if (rc == kRegSuccess) {
            buffer.resize(size);
            *value = std::move(buffer);
            break;
        }
    }
    return rc;
}

// The type is not checked. A value of more than 4 bytes gives kRegMoreData; a shorter one is
// filled up with zeros, so the bytes 05 01 read as 261.
long RegGetDword(HKEY key, std::string_view name, uint32_t* value) {
    if (!value) return kRegInvalidParameter;
    unsigned char bytes[4] = {};
    uint32_t size = sizeof bytes;
    long rc = RegQueryValue(key, name, nullptr, bytes, &size);
    if (rc == kRegSuccess) {
        *value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                 static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    }
    return rc;
}

long RegSetString(HKEY key, std::string_view name, std::string_view value) {
    return RegSetValue(key, name, REG_SZ, value.data(), static_cast<uint32_t>(value.size()));
}

long RegSetDword(HKEY key, std::string_view name, uint32_t value) {
    // Least significant byte first on every machine, as RegGetDword reads it: 0x01020304 is stored
    // as 04 03 02 01.
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    return RegSetValue(key, name, REG_DWORD, bytes, sizeof bytes);
}

void RegCloseStore() { regdb::Shutdown(); }

// Deferring lasts until End or, without it, the destructor; ended_ keeps the two from both turning
// it off.
RegDeferredSync::RegDeferredSync() { regdb::DeferSync(true); }
RegDeferredSync::~RegDeferredSync() {
    if (!ended_) regdb::DeferSync(false);
}

// Only End hands back regdb's text, so a caller who wants it must not leave the work to the
// destructor. A second call gives an empty string.
std::string RegDeferredSync::End() {
    if (ended_) return {};
    ended_ = true;
    return regdb::DeferSync(false, true);
}

RegPlacementWrites::RegPlacementWrites() { regdb::KeepPlacements(true); }
RegPlacementWrites::~RegPlacementWrites() { regdb::KeepPlacements(false); }

void RegSetStoreReadOnly(bool readOnly) { regdb::UseReadOnly(readOnly); }

std::string RegStoreError() { return regdb::LastError(); }

std::vector<std::string> RegTakeStoreNotices() { return regdb::TakeNotices(); }

std::vector<std::string> RegTakeStoreRemarks() { return regdb::TakeRemarks(); }

std::string RegUnsavedSettingsReason() { return regdb::UnsavedReason(); }

int64_t RegUnsavedSettingsCount() { return regdb::UnsavedCount(); }

std::string RegStorePath() {
    // An empty variable counts as unset.
    if (const char* path = std::getenv("HALVARN_REGISTRY"); path && *path) return path;
    return GetConfigFolder() + "/Morvane/registry.sqlite";
}

}  // namespace halvarn
