#pragma once
// The temporary files exports are written through, and how a start tells the ones this program
// left at a kill or a crash from anyone else's file of a like name. Each temporary is locked
// from the moment its name appears (made unnamed, locked, then linked into its folder), and
// recorded, before it appears, in `.export-temporaries` of the data folder by its device and
// inode. A start removes only a recorded file of that device and inode that no one holds
// locked: never a file by its name alone, nor one another process is writing.
#include <string>

namespace halvarn {

struct CExportTemporary {
    std::string path;    // the temporary's name in its folder
    int fd = -1;         // open for reading and writing, locked while it is written
    std::string record;  // its record, empty when none could be kept
};

// Makes a new temporary file in folder named by the first three characters of prefix, six
// characters and ".tmp", with the given mode. False (errno set) when it cannot be made.
bool MakeExportTemporary(const std::string& folder, const std::string& prefix, unsigned mode, CExportTemporary* made);
// Done with: closes it (its lock goes) and forgets its record. The file itself is the caller's.
void ReleaseExportTemporary(CExportTemporary& made);
// Removes the temporaries this program made in folder that a kill or a crash left there, with
// their records; answers how many went.
int RemoveExportTemporariesLeft(const std::string& folder);

}  // namespace halvarn
