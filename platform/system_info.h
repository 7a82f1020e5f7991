#pragma once
// What the program tells about itself and the machine: its version (from the generated
// halvarn_version.h), the operating system's text (/etc/os-release and the kernel release),
// and the mount point of the file system that holds a path (/proc/self/mounts).
#include <string>

namespace halvarn {

struct ProgramVersion {
    int major = 0;
    int minor = 0;
    int build = 0;  // the third number of the version
};

ProgramVersion GetProgramVersion();

// The distribution's name from /etc/os-release (NAME, else "Linux"); the short form is its
// first word. Empty when nothing could be read.
std::string GetOSName(bool shortName);
// The kernel release (uname -r), empty when unknown.
std::string GetKernelRelease();

// The mount point of the file system that holds the path (symbolic links resolved, missing
// trailing parts allowed), without a trailing '/' except for "/"; "/" when no listed mount
// holds it (a chroot), empty for a path that cannot be made absolute.
std::string GetMountPoint(const std::string& path);
// Same over the given mounts table (the text of /proc/self/mounts).
std::string GetMountPointFrom(const std::string& mountsText, const std::string& absolutePath);

// Whether the machine or the user's session is being shut down: the system's or the user's
// service manager says "stopping". A SIGTERM then comes from the shutdown, not from a person.
bool SystemIsShuttingDown();
// The same from the state words the managers gave (one per line).
bool ShuttingDownFrom(const std::string& managerStates);

}  // namespace halvarn
