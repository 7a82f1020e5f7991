/*
 * Stores named map options as files and finds them again by name. ResolveCompanion turns a name
 * into a path for loading, saving and previews, and LoadFile and SaveFile pass the file through
 * Serialize, the one routine for both directions. Loading works on a copy that replaces the object
 * only once the file has been read and its map checked. The folder functions keep no state between
 * calls, so each call looks at the disk afresh.
 */
#include "navigation/map_options.h"

#include <sys/file.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "foundation/path_utils.h"
#include "navigation/file_names.h"
#include "platform/archive_stream.h"
#include "platform/file_helpers.h"
#include "platform/program_data.h"
#include "platform/special_folders.h"

namespace halvarn {
namespace {

constexpr const char* kExtension = ".crd";

// A map the exports and the manager can draw: sizes a raster can have, a real pixel size.
void CheckMap(const CCartographicNavigation& map) {
    // Both ends count: 1 and 32000 pass, 0 and 32001 do not.
    const bool sizes = map.width >= 1 && map.width <= CReprojectionDefinition::kMaxSize && map.height >= 1 &&
                       map.height <= CReprojectionDefinition::kMaxSize;
    // Written as !(size > 0) so that NaN, for which the comparison is false, is refused too;
    // isfinite then stops infinity, which is above 0.
    if (!sizes || !(map.pixelSize > 0) || !std::isfinite(map.pixelSize))
        throw CArchiveException(CArchiveException::kBadFormat, "map size out of range");
}

// The name is checked before the folder is asked for, so an unsafe name creates nothing on disk.
// The result need not exist as a file: for "Europe" it is the stored "EUROPE.crd" when the folder
// has that, otherwise the folder with "Europe.crd" added, ready for a save.
std::string ResolveCompanion(const std::string& name, const std::string& baseFolder, const std::string& extension,
                             bool create) {
    if (!IsSafeUserFileName(name)) return {};
    const std::string folder = GetMapOptionsFolder(baseFolder, create, nullptr);
    if (folder.empty()) return {};
    const std::string found = FindFileIgnoringCase(folder, name + extension);
    return found.empty() ? folder + "/" + name + extension : found;
}

}  // namespace

CReprojectionDefinition::CReprojectionDefinition() { ResetValues(true); }

CReprojectionDefinition::CReprojectionDefinition(const CReprojectionDefinition& other) {
    ResetValues(true);
    CopyFrom(other);
}

CReprojectionDefinition::~CReprojectionDefinition() = default;

CReprojectionDefinition& CReprojectionDefinition::CopyFrom(const CReprojectionDefinition& other) {
    if (&other == this) return *this;
    navigation.CopyFrom(other.navigation);
    overlays.CopyFrom(other.overlays);
    centreOnStation = other.centreOnStation;
    return *this;
}

void CReprojectionDefinition::ResetValues(bool) {
    navigation.Reset();
    overlays.SetDefaults();
    centreOnStation = 0;
}

// The stored order is version, a reserved zero, navigation, overlays, then the station switch.
// Both branches must keep it, since loading finds these parts by position alone.
void CReprojectionDefinition::Serialize(CArchiveStream& ar) {
    if (ar.IsStoring()) {
        ar << kFormatVersion << int32_t{0};
        navigation.Serialize(ar);
        overlays.Serialize(ar);
        ar << centreOnStation;
        return;
    }
    int32_t version = 0, reserved = 0;
    ar >> version >> reserved;
    // Every map option ever written has a version; zeros are a damaged or foreign file.
    if (version < 1) throw CArchiveException(CArchiveException::kBadFormat, "no map option version");
    // The type id at the front picks the class to build, so the whole navigation is read before
    // its type is compared. One of another type is dropped: navigation stays as it was and the
    // stream stands at the overlays.
    const std::unique_ptr<CNavigation> read = CNavigation::CreateFromArchive(ar);
    if (!read) {
        navigation.Reset();
    } else if (read->IsSameType(&navigation)) {
        // The matching type id is what makes the cast valid. The check comes before the copy, so a
        // map out of range raises with navigation still unchanged.
        CheckMap(static_cast<const CCartographicNavigation&>(*read));
        navigation.CopyFrom(*read);
    }
    overlays.Serialize(ar);
    centreOnStation = 0;
    // Files of versions 1 and 2 end after the overlays and keep the 0 set above; from version 3 on
    // the switch is stored.
    if (version >= 3) ar >> centreOnStation;
}

bool CReprojectionDefinition::LoadFile(const std::string& path, std::string* why) {
    std::FILE* file = OpenRegularFileForReading(path, why, kMaxFileBytes);
    if (!file) return false;
    bool loaded = false;
    // A file a writer holds is refused; what is read goes into a copy, kept only when whole.
    if (flock(fileno(file), LOCK_SH | LOCK_NB) == 0) {
        try {
            // Starts from the present values, because Serialize leaves navigation alone when the
            // file holds one of another type.
            CReprojectionDefinition read(*this);
            CArchiveStream ar(file, CArchiveStream::kLoad, 4096);
            read.Serialize(ar);
            if (read.overlays.folder.empty()) read.overlays.folder = COverlays::GetDefaultOverlayFolder();
            CopyFrom(read);
            loaded = true;
        } catch (const CArchiveException&) {
            if (why) *why = "not a map option file";
        } catch (const std::bad_alloc&) {
            if (why) *why = "out of memory";
        }
    } else if (why) {
        *why = "being written";
    }
    // Closing also gives up the shared lock, so it follows the last read, and the refused and
    // damaged cases pass through here as well.
    std::fclose(file);
    return loaded;
}

bool CReprojectionDefinition::SaveFile(const std::string& path) const {
    CReprojectionDefinition copy(*this);  // Serialize is shared with loading, so not const
    return WriteFileReplacing(path, "CRD", [&copy](std::FILE* file) {
        try {
            CArchiveStream ar(file, CArchiveStream::kStore, 4096);
            copy.Serialize(ar);
            // Pushes out the last buffered bytes inside the try block, while an exception can
            // still be turned into a false result.
            ar.Flush();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    });
}

bool CReprojectionDefinition::LoadByName(const std::string& name, const std::string& baseFolder, std::string* path,
                                         std::string* why) {
    const std::string file = GetMapOptionPath(name, baseFolder, true, true);
    // Handed out before loading, so the caller can name the file even when reading it fails; an
    // unsafe name gives an empty path.
    if (path) *path = file;
    if (file.empty() && why) *why = "no such map option";
    return !file.empty() && LoadFile(file, why);
}

bool CReprojectionDefinition::SaveByName(const std::string& name, const std::string& baseFolder,
                                         std::string* path) const {
    // Resolves to an existing file first: saving "europe" beside "Europe.crd" replaces that file
    // under its old spelling instead of adding a second one.
    const std::string file = GetMapOptionPath(name, baseFolder, true, true);
    if (path) *path = file;
    return !file.empty() && SaveFile(file);
}

std::string GetMapOptionsFolder(const std::string& baseFolder, bool create, int* exists) {
    // Set first, so that the early return below also leaves a defined answer.
    if (exists) *exists = 0;
    std::string folder = baseFolder;
    if (folder.empty()) {
        const std::string appData = GetAppDataFolder();
        if (appData.empty()) return {};
        folder = appData + "/Morvane/Common";
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Trailing slashes are gone by now: "/srv/maps//" becomes "/srv/maps/Map options". The path is
    // returned even when the folder is not there; only exists tells the difference.
    folder += "/Map options";
    const bool present = ResolveFolder(folder, std::string(), nullptr, create);
    if (exists) *exists = present ? 1 : 0;
    return folder;
}

std::string GetMapOptionPath(const std::string& name, const std::string& baseFolder, bool withExtension, bool create) {
    const std::string file = ResolveCompanion(name, baseFolder, kExtension, create);
    if (file.empty() || withExtension) return file;
    // The four characters of ".crd" are cut from the resolved file, so the stored spelling of the
    // name survives: "EUROPE.CRD" gives "EUROPE".
    return file.substr(0, file.size() - 4);
}

std::string GetMapOptionCompanionPath(const std::string& name, const std::string& baseFolder,
                                      const std::string& extension) {
    // Passes false for create, so asking for a companion does not request a new folder.
    return ResolveCompanion(name, baseFolder, extension, false);
}

std::string GetMapOptionPreviewPath(const std::string& name, const std::string& baseFolder) {
    const std::string path = GetMapOptionCompanionPath(name, baseFolder, ".nmf");
    if (path.empty()) return {};
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) return path;
    CReprojectionDefinition option;
    if (!option.LoadByName(name, baseFolder, nullptr)) return {};
    return option.overlays.SaveMetafile(path, &option.navigation, 16) ? path : std::string();
}

std::string GetDefaultMapOptionsSource() {
    const std::string data = GetProgramDataFolder();
    if (data.empty()) return {};
    const std::string folder = data + "/Map options";
    std::error_code error;
    return std::filesystem::is_directory(folder, error) ? folder : std::string();
}

std::vector<std::string> ListMapOptions(const std::string& baseFolder, bool create) {
    std::vector<std::string> names;
    const std::string folder = GetMapOptionsFolder(baseFolder, create, nullptr);
    if (folder.empty()) return names;
    namespace fs = std::filesystem;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string file = it->path().filename().string();
        // A file called just ".crd" has no name and is skipped; the size test also keeps size() -
        // 4 from wrapping below zero.
        if (file.size() <= 4 || !EqualsIgnoringCase(file.substr(file.size() - 4), kExtension)) continue;
        // An error here skips this entry only, since increment sets error anew before the loop
        // tests it.
        if (!it->is_regular_file(error)) continue;
        InsertSorted(names, file.substr(0, file.size() - 4), 0);
    }
    return names;
}

int InsertSorted(std::vector<std::string>& list, const std::string& text, int start) {
    // A negative start counts as 0. Entries before start are not compared, so the list is expected
    // to be in order already.
    size_t at = static_cast<size_t>(std::max(start, 0));
    while (at < list.size() && CompareNamesInListOrder(list[at], text) <= 0) ++at;
    // Matters when start lies past the end: 9 in a list of 3 becomes 3, and the text is appended.
    at = std::min(at, list.size());
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), text);
    return static_cast<int>(at);
}

}  // namespace halvarn
