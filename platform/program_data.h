#pragma once
// The program's read-only data folder ("share/halvarn"): beside the install prefix of the
// running program (prefix/bin/program -> prefix/share/halvarn), or in a build tree the copy
// the build makes at its top (build/tests/x/program -> build/share/halvarn). The first
// folder up from the program's own that holds "share/halvarn" wins; empty when none does.
#include <string>

namespace halvarn {

std::string GetProgramDataFolder();
// A file of that folder ("Help/index.html"); empty when there is no such regular file.
std::string GetProgramDataFile(const std::string& relativePath);

}  // namespace halvarn
