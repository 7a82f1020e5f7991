#pragma once
// A file taken from a source folder is held while its job runs (transport/taken_file_hold.h).
// From before its first parse until its job ends, whatever layer ends it, the held file
// carries an under-way mark: an entry of the same name in "<hold>/.under-way" naming the run
// that marked it. A mark left by another run means the program died with the file under way,
// and the file may be what killed it: it is set aside, not taken blindly again.
#include <string>

namespace halvarn {

// "<folder of the held file>/.under-way/<name>".
std::string UnderWayMarkOf(const std::string& heldPath);
// Marks the held file as under way in this run; false when the mark cannot be made.
bool MarkUnderWay(const std::string& heldPath);
// Removes the held file's mark (nothing when there is none or the path is empty).
void ClearUnderWay(const std::string& heldPath);

enum class UnderWay { kNone, kThisRun, kEarlierRun };
// Whose mark the held file carries.
UnderWay UnderWayState(const std::string& heldPath);

}  // namespace halvarn
