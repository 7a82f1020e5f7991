#include "app/program_startup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "app/app_names.h"
#include "foundation/path_utils.h"
#include "foundation/registry_helpers.h"
#include "missions/mission_classes.h"
#include "missions/msg_xrit_file.h"
#include "navigation/ahrpt_file.h"
#include "navigation/dmsp_file.h"
#include "navigation/map_options.h"
#include "navigation/polar_orbiter_file.h"
#include "outputs/binary_output.h"
#include "outputs/export/mission_projected_outputs.h"
#include "outputs/database_output.h"
#include "outputs/email_output.h"
#include "outputs/mtg_fci_tolma_image_output.h"
#include "outputs/pgm_output.h"
#include "outputs/saf_netcdf_tolma_image_output.h"
#include "outputs/serial_output.h"
#include "outputs/tcpip_output.h"
#include "outputs/tolma_chart_output.h"
#include "outputs/tolma_image_output.h"
#include "outputs/xrit_tolma_image_output.h"
#include "pipeline/ingester.h"
#include "pipeline/secure_websocket_transport.h"
#include "platform/file_helpers.h"
#include "platform/format.h"
#include "platform/registry.h"
#include "platform/special_folders.h"
#include "platform/wildcard.h"
#include "session/session_layer_settings.h"
#include "transport/transport_layer_settings.h"

namespace halvarn {

void RegisterProgramClasses() {
    RegisterMSGXRITFileClasses();
    RegisterCOMSXRITClasses();
    RegisterGOESLRITClasses();
    RegisterMTGFCIClasses();
    RegisterMTGLIClasses();
    RegisterJMAXRITClasses();
    RegisterElectroXRITClasses();
    RegisterEUMETCastSAFClasses();
    RegisterBinaryOutputs();
    RegisterDatabaseOutputs();
    RegisterTolmaImageOutputs();
    RegisterXRITTolmaImageOutputs();
    RegisterEUMETCastSAFTolmaImageOutputs();
    RegisterMTGFCITolmaImageOutputs();
    RegisterTolmaChartOutputs();
    RegisterEmailOutputs();
    RegisterPGMOutputs();
    RegisterSerialOutputs();
    RegisterTCPIPOutputs();
    RegisterProjectedOutputs();
    RegisterOrbitalD300Receiver();
    RegisterPolarOrbiterFileClasses();
    RegisterAHRPTFileClass();
    RegisterDMSPFileClass();
}

namespace {

// A folder of this user's own, not a link, with mode 0700 set.
bool IsPrivateFolder(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    return (st.st_mode & 0777) == 0700 || chmod(path.c_str(), 0700) == 0;
}

}  // namespace

std::string MakePrivateTemporaryFolder() {
    std::string base = GetTemporaryFolder();
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // Keyed by the data the single-instance lock guards as well as by the user: an instance
    // with other settings folders under the same account runs beside this one and must never
    // reach its working files.
    std::error_code ec;
    std::string guarded = std::filesystem::path(CSingleInstanceLock::LockPath()).parent_path().string();
    if (const std::filesystem::path canonical = std::filesystem::weakly_canonical(guarded, ec); !ec)
        guarded = canonical.string();
    const uLong key = crc32(0L, reinterpret_cast<const Bytef*>(guarded.data()), static_cast<uInt>(guarded.size()));
    const std::string path = base + "/" + kApplicationName + "-" + std::to_string(geteuid()) + "-" +
                             StrFormat("%08lx", static_cast<unsigned long>(key));
    if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
        if (IsPrivateFolder(path)) return path;
    std::string pattern = path + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data())) return buffer.data();
    return {};
}

CSingleInstanceLock::~CSingleInstanceLock() {
    if (fd_ >= 0) close(fd_);
}

std::string CSingleInstanceLock::LockPath() {
    // Beside the registry store: the instance guards the user's data, which is the same for a
    // desktop session, a cron job and an ssh login whatever their runtime folders are.
    const std::filesystem::path store(RegStorePath());
    std::string folder = store.parent_path().string();
    if (folder.empty()) folder = ".";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder + "/" + kExecutableName + ".lock";
}

bool CSingleInstanceLock::Acquire(std::string* why) {
    if (fd_ >= 0) return true;
    const std::string path = LockPath();
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        // Without a lock file the program runs unprotected rather than not at all.
        if (why) *why = "cannot open \"" + path + "\": " + std::strerror(errno);
        return true;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (why) *why = "another instance holds \"" + path + "\"";
        close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

namespace {

// A new user's ingesters that take files from a folder keep every processed file: it goes
// to the session layer's archive by type, since the working folder is emptied at the next
// start.
bool KeepsReceivedFilesByDefault(int id) {
    switch (id) {
        case 2: case 3: case 12: case 13: case 18: case 19: return true;
        default: return false;
    }
}

// folder gets the archive folder of the first type.
bool ArchiveByType(CIngester& ingester, std::string* folder) {
    CLayer* session = ingester.GetSessionLayer();
    if (!session) return false;
    std::unique_ptr<CLayerSettings> record = session->NewSettings();
    auto* archive = dynamic_cast<CSessionLayerSettings*>(record.get());
    if (!archive || !session->GetSettingsIfChanged(archive, false)) return false;
    archive->outputArchive.enabled = true;
    for (auto& [type, entry] : archive->outputArchive.entries) {
        entry.enabled = true;
        if (entry.path.empty()) ResolveFolder(GetApplicationDataFolder(), "Archive/" + type, &entry.path, false);
        if (folder && folder->empty()) *folder = entry.path;
    }
    return session->ApplySettings(archive);
}

}  // namespace

bool SetUpNewIngester(CIngester& ingester, int id, bool settingsStored, std::string* line) {
    if (settingsStored || !KeepsReceivedFilesByDefault(id) || !ingester.GetTransportLayer()) return false;
    if (id != 2) {
        std::string archive;
        if (!ArchiveByType(ingester, &archive)) return false;
        if (line) *line = "Every processed file is kept in the archive by type (\"" + archive + "\")";
        return true;
    }
    CLayer* layer = ingester.GetTransportLayer();
    std::unique_ptr<CLayerSettings> record = layer->NewSettings();
    auto* settings = dynamic_cast<CTransportLayerSettings*>(record.get());
    if (!settings || !layer->GetSettingsIfChanged(settings, false)) return false;
    const std::string folder = GetDefaultReceivedFolder();
    ResolveFolder(folder, "", nullptr, true);
    settings->sourcePath = folder;
    settings->lookForFiles = true;
    if (!layer->ApplySettings(settings)) return false;
    ArchiveByType(ingester, nullptr);
    if (line)
        *line = "Put the received EUMETCast HRIT files into \"" + folder +
                "\" (the source folder of this ingester); they are taken from there once started.";
    return true;
}

}  // namespace halvarn

namespace halvarn {

namespace {

std::string FoldCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A shipped map option names no overlay folder, since where the program is installed is known
// only when it is read, and comes without its preview: that is drawn from the installation's
// overlays.
bool CompleteInstalledMapOption(const std::string& title) { return !GetMapOptionPreviewPath(title, "").empty(); }

// One line for each map option of the folder that cannot be read (a FIFO, a link to a
// device, a file too large, zero-filled or cut short): it is offered nowhere.
void SayUnusableMapOptions(const std::string& folder, const std::function<void(const std::string&)>& log) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> found;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!MatchWildcard("*.crd", name) || it->is_directory(ec)) continue;
        found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    for (const fs::path& path : found) {
        CReprojectionDefinition option;
        if (std::string why; !option.LoadFile(path.string(), &why))
            log(StrFormat("!!! Map option \"%s\" cannot be used: \"%s\" is %s", path.stem().c_str(), path.c_str(),
                          why.c_str()));
    }
}

// Written into the user's map-options folder once every shipped map option is in it.
constexpr const char* kInstalledMark = ".installed";

bool SameFileBytes(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(b, ec)) ||
        std::filesystem::file_size(a, ec) != std::filesystem::file_size(b, ec) || ec)
        return false;
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::istreambuf_iterator<char> end;
    return std::equal(std::istreambuf_iterator<char>(x), end, std::istreambuf_iterator<char>(y), end);
}

// Copies from to the free name to through a temporary of its own beside it, renamed into place
// only once whole and never over anything: a kill leaves no cut-short file under the name.
bool InstallFileWhole(const std::filesystem::path& from, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    const fs::path temp = to.parent_path() / ("." + to.filename().string() + ".installing");
    std::error_code ec;
    // What a kill left of an earlier try (only a regular file, as this writes it).
    if (fs::is_regular_file(fs::symlink_status(temp, ec))) fs::remove(temp, ec);
    if (!fs::copy_file(from, temp, fs::copy_options::none, ec) || ec) return false;
    if (RenameNoReplaceAt(AT_FDCWD, temp.string(), AT_FDCWD, to.string())) return true;
    fs::remove(temp, ec);
    return false;
}

// The temporaries the installation writes (the mark, a preview drawn for a map option):
// the program's own kind, and the prefixed kind earlier builds wrote ("INS" the mark, "nmf"
// a preview), each a regular file of this account's with the six characters mkstemp picks.
bool IsInstallTemporary(const std::string& name, const struct stat& st) {
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) return false;
    if (IsOwnTemporaryName(name)) return true;
    if (name.size() != 13 || name.compare(9, 4, ".tmp") != 0 ||
        (name.compare(0, 3, "INS") != 0 && name.compare(0, 3, "nmf") != 0))
        return false;
    return std::all_of(name.begin() + 3, name.begin() + 9,
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

void RemoveLeftInstallTemporaries(const std::string& folder) {
    RemoveTemporariesLeftByADeath(folder, IsInstallTemporary);
}

// Under the program's key: an installation that did not end in the mark (a map option that
// could not be copied), for the next start to finish whatever else the store holds.
constexpr const char* kUnfinishedValue = "Default map options unfinished";

// The store holds a completed run of the program (one that closed), and no installation left
// unfinished: the folder without the mark is an earlier build's, which wrote none.
bool InstalledByAnEarlierBuild() {
    HKEY key = nullptr;
    if (OpenRegistryKey(RegCurrentUser(), kRegistryRoot, &key, nullptr, false) != kRegSuccess) return false;
    uint32_t firstRun = 1;
    const bool closed = RegGetDword(key, "First run", &firstRun) == kRegSuccess && firstRun == 0;
    const bool unfinished = RegistryValueExists(key, kUnfinishedValue);
    CloseRegistryKey(key);
    return closed && !unfinished;
}

void NoteUnfinished(bool unfinished) {
    HKEY key = nullptr;
    if (OpenRegistryKey(RegCurrentUser(), kRegistryRoot, &key, nullptr, unfinished) != kRegSuccess) return;
    if (unfinished) RegSetDword(key, kUnfinishedValue, 1);
    else if (RegistryValueExists(key, kUnfinishedValue)) DeleteRegistryValue(key, kUnfinishedValue);
    CloseRegistryKey(key);
}

bool WriteInstalledMark(const std::string& folder) {
    return WriteFileReplacing((std::filesystem::path(folder) / kInstalledMark).string(), kOwnTemporaryPrefix,
                              [](std::FILE* out) {
                                  return std::fputs("The default map options were installed whole.\n", out) >= 0;
                              });
}

}  // namespace

bool InstallDefaultMapOptions(const std::function<void(const std::string&)>& log, bool firstStart) {
    namespace fs = std::filesystem;
    int exists = 0;
    const std::string folder = GetMapOptionsFolder("", false, &exists);
    if (exists) {
        RemoveLeftInstallTemporaries(folder);
        SayUnusableMapOptions(folder, log);
    }
    // Installed once: later starts leave the folder as the operator keeps it. A folder without
    // the mark is an installation a kill or a full disk cut short: it is finished. Only a first
    // start can be cut short, though: after a run that closed, the folder is an earlier
    // build's, complete as it is, unless the store says an installation failed.
    std::error_code ec;
    const bool complete = exists && fs::symlink_status(fs::path(folder) / kInstalledMark, ec).type() != fs::file_type::not_found;
    if (complete && !firstStart) return true;
    if (exists && !complete && !firstStart && InstalledByAnEarlierBuild()) {
        if (!WriteInstalledMark(folder))
            log(StrFormat("!!! The map options folder cannot be marked installed: %s - the next start tries again",
                          std::strerror(errno)));
        return true;
    }
    // The installation ships no map options of its own: there is nothing to install, and that
    // is no fault.
    const std::string source = GetDefaultMapOptionsSource();
    if (source.empty()) return true;
    log(exists && !complete && !firstStart ? "Finishing the installation of default map options, which was cut short"
                                           : "Installing default map options");
    const std::string destination = GetMapOptionsFolder("", true, &exists);
    if (!exists) {
        log("!!! Failed to install default map options because the destination path could not be created");
        NoteUnfinished(true);
        return false;
    }
    if (!fs::is_directory(source, ec)) {
        log(StrFormat("!!! Failed to install default map options because the source path \"%s\" does not exist",
                      source.c_str()));
        NoteUnfinished(true);
        return false;
    }
    // A name already there, of whatever kind and case, is the operator's, unless it is a shipped
    // map option's own file, whole, which an installation cut short left without the rest.
    std::set<std::string> taken;
    for (fs::directory_iterator it(destination, ec), end; !ec && it != end; it.increment(ec))
        taken.insert(FoldCase(it->path().filename().string()));
    const auto isTaken = [&](const fs::path& name) { return taken.count(FoldCase(name.filename().string())) != 0; };
    bool ok = true;
    for (const auto& entry : fs::directory_iterator(source, ec)) {
        const fs::path crd = entry.path();
        if (!entry.is_regular_file() || !MatchWildcard("*.crd", crd.filename().string())) continue;
        const std::string title = crd.stem().string();
        const fs::path to = fs::path(destination) / title;
        const fs::path nmf = crd.parent_path() / (title + ".nmf");
        const fs::path msk = crd.parent_path() / (title + ".msk");
        const bool ours = isTaken(crd) && SameFileBytes(crd, to.string() + ".crd");
        if (isTaken(crd) && !ours) continue;
        // Each file only where its name is free: never over one of the operator's.
        bool copied = false;
        const auto install = [&](const fs::path& from, const std::string& ext) {
            const fs::path at = to.string() + ext;
            if (isTaken(at)) return true;
            copied = true;
            return InstallFileWhole(from, at);
        };
        bool done = install(crd, ".crd") &&
                    (fs::exists(nmf, ec) ? install(nmf, ".nmf") : CompleteInstalledMapOption(title));
        if (done && fs::exists(msk, ec)) done = install(msk, ".msk");
        if (done && !copied && ours) continue;  // installed whole before
        if (done) {
            log(StrFormat("Installed default map option \"%s\"", title.c_str()));
        } else {
            log(StrFormat("!!! Failed to install default map option \"%s\"", title.c_str()));
            ok = false;
        }
    }
    if (ok && !WriteInstalledMark(destination)) {
        log(StrFormat("!!! The installation of default map options cannot be marked complete: %s - the next start "
                      "finishes it",
                      std::strerror(errno)));
        ok = false;
    }
    NoteUnfinished(!ok);
    return ok;
}

}  // namespace halvarn
