#pragma once
// Enabled jobs of one presentation layer whose rules give files of the same names in the same
// folder: each would replace the other's files without a word, so the settings page warns.
#include <string>
#include <vector>

namespace halvarn {

class CDataOutputJob;
class CDataOutputSettingsArray;

struct TOutputNameClash {
    std::string first, second;  // the two jobs' titles
    std::string folder;
};

// Jobs clash when they are enabled (with their output kind, file type and the outputs as a
// whole), are of one output kind and write to one folder with name rules that give the same
// names. With only, just the clashes of that job.
std::vector<TOutputNameClash> FindOutputNameClashes(const CDataOutputSettingsArray& outputs,
                                                    const CDataOutputJob* only = nullptr);
// The warning for the clashes; empty without any.
std::string DescribeOutputNameClashes(const std::vector<TOutputNameClash>& clashes);

}  // namespace halvarn
