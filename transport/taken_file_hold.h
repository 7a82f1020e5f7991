#pragma once
// A file taken from a watched source folder is first renamed into a hold folder inside that
// source folder, and the layers work on a copy of it in their (temporary) working folder. The
// held file is deleted only once the file is safe — archived, or taken in by the last layer —
// or refused on purpose. A start moves whatever is left in the hold folder back into the
// source folder, so a crash, a kill or a stop with files under way loses none of them: at
// worst a file is processed twice.
#include <string>

namespace halvarn {

// "<source>/.taken".
std::string HoldFolderOf(const std::string& sourceFolder);

// Moves the file into the hold folder of its folder and copies it to workingPath. True with
// *held naming the held file; false (errno set) with the file back where it was.
bool TakeIntoHold(const std::string& from, const std::string& workingPath, std::string* held);

// Deletes the held file and empties the path (nothing when it is empty).
void ReleaseHeld(std::string& held);

// Moves every file of the hold folder back into the source folder (replacing a file of the
// same name there); answers how many were moved, *failed how many could not be.
int RestoreHeldFiles(const std::string& sourceFolder, int* failed);

}  // namespace halvarn
