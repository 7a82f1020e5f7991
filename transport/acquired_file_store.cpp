// Saved acquired-file objects (class code + object stream) and the factory of file classes.
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <set>

#include "foundation/path_utils.h"
#include "platform/archive_stream.h"
#include "platform/file_helpers.h"
#include "transport/acquired_file.h"
#include "transport/xrit_file.h"

namespace halvarn {

// One routine serves both directions, so the field order here must be the same when storing and
// when loading. The class code is not part of this data: WriteAcquiredFile puts it in front, and
// ReadAcquiredFile has taken it off before calling here.
void CAcquiredFile::Serialize(CArchiveStream& ar) {
    if (ar.IsStoring()) {
        ar << static_cast<int32_t>(kStreamVersion) << m_strName << m_nDataTime << m_nArchiveTime << m_nByteOrder;
        return;
    }
    // Done before the first read, so it happens even if the stream then throws part way through.
    ClearCache(false);
    int32_t version = 0;
    ar >> version >> m_strName >> m_nDataTime >> m_nArchiveTime;
    m_bDataTimeKnown = true;
    // A version 1 stream has no byte order. Reading one anyway would consume bytes that belong to
    // whatever follows, so the field is set to -1 and marked unknown instead.
    if (version >= 2) {
        ar >> m_nByteOrder;
        m_bByteOrderKnown = true;
    } else {
        m_nByteOrder = -1;
        m_bByteOrderKnown = false;
    }
}

namespace {

// The codes the factory makes, and the classes registered for them.
const std::set<int32_t>& FactoryCodes() {
    // This set gates both RegisterAcquiredFileClass and CreateAcquiredFile. A new class code must
    // be added here first, or it can be neither registered nor made, whatever the switch in
    // CreateAcquiredFile says.
    static const std::set<int32_t> codes = {CAcquiredFile::kPlainFile,       CAcquiredFile::kEUMETCastSAFFile,
                                            CAcquiredFile::kXRITFile,        CAcquiredFile::kMSGXRITFile,
                                            CAcquiredFile::kEUMETCastUNSFile, CAcquiredFile::kGOESLRITFile,
                                            CAcquiredFile::kJMAXRITFile,     CAcquiredFile::kPolarOrbiterFile,
                                            CAcquiredFile::kAHRPTFile,       CAcquiredFile::kDMSPFile};
    return codes;
}

// The mutex guards the map and is held for lookups and changes, but not while a maker runs.
struct MakerTable {
    std::mutex mutex;
    std::map<int32_t, AcquiredFileMaker> makers;
};

MakerTable& Makers() {
    // A function-local static is built on first use, so registrations made during static
    // initialisation of another source file still find a constructed table.
    static MakerTable table;
    return table;
}

// Kept apart from MakerTable because these makers take a service number.
struct ServiceMakerTable {
    std::mutex mutex;
    std::map<int32_t, ServiceFileMaker> makers;
};

ServiceMakerTable& ServiceMakers() {
    static ServiceMakerTable table;
    return table;
}

// A plain file that carries another class's code (the SAF file until its class is registered).
class CPlainStandInFile : public CAcquiredFile {
public:
    explicit CPlainStandInFile(int32_t code) { SetClassCode(code); }
};

}  // namespace

// Refuses a code outside FactoryCodes and an empty maker. Registering a code a second time
// replaces the earlier maker.
bool RegisterAcquiredFileClass(int32_t classCode, AcquiredFileMaker maker) {
    if (!FactoryCodes().count(classCode) || !maker) return false;
    MakerTable& table = Makers();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.makers[classCode] = std::move(maker);
    return true;
}

// An unregistered code is ignored. Afterwards CreateAcquiredFile falls back to its built-in choice
// for the code. A creation that copied the maker beforehand may still run it after this returns.
void UnregisterAcquiredFileClass(int32_t classCode) {
    MakerTable& table = Makers();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.makers.erase(classCode);
}

// Unlike RegisterAcquiredFileClass, this takes a code without checking it against FactoryCodes.
bool RegisterServiceFileClass(int32_t classCode, ServiceFileMaker maker) {
    if (!maker) return false;
    ServiceMakerTable& table = ServiceMakers();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.makers[classCode] = std::move(maker);
    return true;
}

void UnregisterServiceFileClass(int32_t classCode) {
    ServiceMakerTable& table = ServiceMakers();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.makers.erase(classCode);
}

// There is no built-in fallback here: a code without a registered maker gives nullptr, as does
// running out of memory. Other exceptions from the maker reach the caller.
CAcquiredFile* CreateServiceFile(int32_t classCode, int32_t service) {
    ServiceFileMaker maker;
    {
        ServiceMakerTable& table = ServiceMakers();
        std::lock_guard<std::mutex> lock(table.mutex);
        auto it = table.makers.find(classCode);
        if (it == table.makers.end()) return nullptr;
        // Copied so that the maker runs after the lock is released. A maker that used this table
        // itself would otherwise lock the same non-recursive mutex twice.
        maker = it->second;
    }
    try {
        return maker(service);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// A registered maker wins over the built-in classes, so a higher layer can replace even the plain
// file. The caller owns the result.
CAcquiredFile* CreateAcquiredFile(int32_t classCode) {
    if (!FactoryCodes().count(classCode)) return nullptr;
    AcquiredFileMaker maker;
    {
        MakerTable& table = Makers();
        std::lock_guard<std::mutex> lock(table.mutex);
        auto it = table.makers.find(classCode);
        if (it != table.makers.end()) maker = it->second;
    }
    try {
        if (maker) return maker();
        switch (classCode) {
            case CAcquiredFile::kPlainFile: return new CAcquiredFile();
            case CAcquiredFile::kXRITFile: return new CXRITFile();
            case CAcquiredFile::kEUMETCastSAFFile: return new CPlainStandInFile(classCode);
            // The polar-orbiter classes live above transport; without their registration
            // there is nothing that could read them.
            case CAcquiredFile::kPolarOrbiterFile:
            case CAcquiredFile::kAHRPTFile:
            case CAcquiredFile::kDMSPFile: return nullptr;
            // FactoryCodes has already turned away unknown codes, so only the MSG, EUMETCast UNS,
            // GOES LRIT and JMA xRIT codes get here.
            default: return new CXRITStandInFile(classCode);
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Consumes the code, leaving the stream at the object's own data. The result -1 stands for a
// storing stream or a failed read, so it cannot serve as a real class code.
int32_t ReadAcquiredFileClassCode(CArchiveStream& ar) {
    if (!ar.IsLoading()) return -1;
    try {
        int32_t code = -1;
        ar >> code;
        return code;
    } catch (const CArchiveException&) {
        return -1;
    }
}

int32_t ReadAcquiredFileClassCodeFromPath(const std::string& path) {
    std::FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (!file) return -1;
    int32_t code = -1;
    {
        // The archive works on the open FILE, so its scope ends before fclose.
        CArchiveStream ar(file, CArchiveStream::kLoad);
        code = ReadAcquiredFileClassCode(ar);
    }
    std::fclose(file);
    return code;
}

// An expectedCode of 0 accepts any class. With another value a mismatch is found before an object
// is made. The caller owns the returned object.
CAcquiredFile* ReadAcquiredFile(CArchiveStream& ar, int32_t expectedCode) {
    const int32_t code = ReadAcquiredFileClassCode(ar);
    if (code == -1 || (expectedCode != 0 && code != expectedCode)) return nullptr;
    CAcquiredFile* file = CreateAcquiredFile(code);
    if (!file) return nullptr;
    try {
        file->Serialize(ar);
    } catch (const CArchiveException&) {
        delete file;
        return nullptr;
    }
    return file;
}

CAcquiredFile* LoadAcquiredFile(const std::string& path, int32_t expectedCode) {
    std::FILE* stream = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (!stream) return nullptr;
    CAcquiredFile* file = nullptr;
    {
        CArchiveStream ar(stream, CArchiveStream::kLoad, 4096);
        file = ReadAcquiredFile(ar, expectedCode);
    }
    std::fclose(stream);
    if (!file) return nullptr;
    std::string folder;
    if (GetFolderPath(path, folder) && !folder.empty()) {
        // The stored name is one component; anything else is not followed out of the folder.
        const std::string name = file->GetName();
        if (name.empty()) {
            file->SetPath({});
        } else if (CAcquiredFile::IsSafeFileName(name)) {
            file->SetPath(CAcquiredFile::InFolderOf(path, name));
        } else {
            delete file;
            return nullptr;
        }
    }
    return file;
}

// Returns false for a loading stream or a failed write; after a failure the stream may already
// hold the code and part of the object.
bool WriteAcquiredFile(CArchiveStream& ar, CAcquiredFile& file) {
    if (!ar.IsStoring()) return false;
    try {
        ar << file.GetClassCode();
        file.Serialize(ar);
    } catch (const CArchiveException&) {
        return false;
    }
    return true;
}

// The object is serialised to memory first, so a failure there leaves the disk untouched. The
// bytes then go to a temporary file in the target's folder, which is moved over the target only
// once it is completely written.
bool SaveAcquiredFile(const std::string& path, CAcquiredFile& file) {
    if (path.empty()) return false;
    std::vector<uint8_t> bytes;
    {
        CArchiveStream ar(&bytes, CArchiveStream::kStore);
        if (!WriteAcquiredFile(ar, file)) return false;
        ar.Flush();
    }
    std::string temp;
    std::string folder;
    GetFolderPath(path, folder);
    if (!CreateTempFile(folder, "INF", temp)) return false;
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    bool ok = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // Buffered data may fail to reach the disk only at fclose, so its result counts. It stands
    // before "&& ok" so that the file is closed even after a failed write.
    if (out) ok = std::fclose(out) == 0 && ok;
    ok = ok && MoveFilePath(temp, path, true);
    if (!ok) std::remove(temp.c_str());
    return ok;
}

}  // namespace halvarn
