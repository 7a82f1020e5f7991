#pragma once
// A file taken from a source folder is held while its job runs (transport/taken_file_hold.h).
// From before its first parse until its job ends, whatever layer ends it, the held file
// carries an under-way mark: an entry of the same name in "<hold>/.under-way" naming the run
// that marked it and whether a layer works on the file or it waits in a layer's queue. A
// working mark left by another run means the program died while a layer worked on the file,
// which may be what killed it: the file is set aside, not taken blindly again. A file that
// only waited is taken again, as an unmarked one.
#include <string>

namespace halvarn {

// "<folder of the held file>/.under-way/<name>".
std::string UnderWayMarkOf(const std::string& heldPath);
// Marks the held file as under way in this run, worked on or waiting; false when the mark
// cannot be made.
bool MarkUnderWay(const std::string& heldPath, bool working = true);
// Removes the held file's mark (nothing when there is none or the path is empty).
void ClearUnderWay(const std::string& heldPath);

// Removes the part-written marks a run that died while writing one left beside the marks of
// the hold folder (a mark is written aside and renamed into place); this run's are left alone.
void RemoveStaleMarkWrites(const std::string& holdFolder);

enum class UnderWay { kNone, kThisRun, kEarlierRun };
// Whose mark the held file carries: kEarlierRun only for another run's working mark (or one
// that cannot be read); another run's waiting mark counts as none. Something at the mark's
// name that is no mark (a FIFO, a folder, a link, a device, a file that cannot be read)
// counts as kEarlierRun too, as nothing tells otherwise, and *odd (when given) says what it
// is; it is left empty for a mark.
UnderWay UnderWayState(const std::string& heldPath, std::string* odd = nullptr);

}  // namespace halvarn
