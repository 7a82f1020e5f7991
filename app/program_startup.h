#pragma once
// The engine side of the program's start: the one call that enters every library's classes
// in the factories, the per-user temporary folder, the single-instance lock and the set-up
// of an ingester that has never run before.
#include <functional>
#include <string>

namespace halvarn {

class CIngester;

// Every registration of the libraries, once, before the first settings are loaded.
void RegisterProgramClasses();

// The system temporary folder joined with the application name, the user id and a key of the
// folder the single-instance lock guards (the settings store's), made with mode 0700. A folder of that name that is not a folder of this user's own is not used: a
// new unique folder is made instead. Empty when neither can be made.
std::string MakePrivateTemporaryFolder();

// One running program per user's data: an exclusive lock on "Halvarn.lock" beside the
// registry store, whatever the environment's runtime folder. Released when the object goes.
class CSingleInstanceLock {
public:
    CSingleInstanceLock() = default;
    ~CSingleInstanceLock();
    CSingleInstanceLock(const CSingleInstanceLock&) = delete;
    CSingleInstanceLock& operator=(const CSingleInstanceLock&) = delete;

    // False when another process holds the lock. True when this one now holds it, and also
    // when the lock file cannot be made (why tells; Held() is false): the program then runs
    // without the protection.
    bool Acquire(std::string* why = nullptr);
    bool Held() const { return fd_ >= 0; }
    static std::string LockPath();

private:
    int fd_ = -1;
};

// The set-up of an ingester whose settings were never stored. The EUMETCast HRIT ingester
// takes its files from the "Received" folder of the application data (made here); it and the
// MTG FCI, MTG LI, EUMETCast Other and HimawariCast ingesters keep every processed file in the
// session layer's archive by type, so that a first start is useful at once and loses nothing.
// line gets the log line to write. True when the ingester was set up.
bool SetUpNewIngester(CIngester& ingester, int id, bool settingsStored, std::string* line);

}  // namespace halvarn

namespace halvarn {

// Installs the map options that come with the program once, when the user's map-options
// folder does not exist yet or at a first start (firstStart: no settings stored yet), each
// under a name that is free: nothing of the operator's is replaced. Each step is a line
// through log, and so is each map option of the folder that cannot be read. False when
// something failed. A shipped map option without overlay folder gets the installed overlays,
// and one without ".nmf" gets its preview drawn from them.
bool InstallDefaultMapOptions(const std::function<void(const std::string&)>& log, bool firstStart = false);

}  // namespace halvarn
