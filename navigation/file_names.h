#pragma once
// Names the user gives to files of the program's own folders (overlays, map options), and how
// they are found: the names compare ignoring case, the disk does not, so a name resolves to
// the existing file that matches ignoring case (an exact match wins).
#include <string>

namespace halvarn {

// One file-name component: not empty, ".", "..", and without '/' or NUL.
bool IsPlainFileName(const std::string& name);
// A name the user may give a new file: a plain file name without a leading dot or control
// characters.
bool IsSafeUserFileName(const std::string& name);
bool EqualsIgnoringCase(const std::string& a, const std::string& b);
// Case-insensitive ordering (ASCII letters folded).
int CompareIgnoringCase(const std::string& a, const std::string& b);
// The order the lists show names in: ignoring case, with the numbers in them compared by value
// ("Disc 9.5E" before "Disc 45.5E"). A number with a compass letter after it ("75.2W") is an
// angle, west and south negative, so discs run west to east. Names equal that way fall back
// to CompareIgnoringCase.
int CompareNamesInListOrder(const std::string& a, const std::string& b);
// The regular file in the folder whose name equals fileName ignoring case; empty when none.
// With regularOnly false any entry matches (a FIFO, a device, a folder).
std::string FindFileIgnoringCase(const std::string& folder, const std::string& fileName, bool regularOnly = true);

}  // namespace halvarn
