#pragma once
// What the file-writing outputs share: the folder a job writes to, the archive it files into,
// and filing a written file there with the output's log lines and alarm.
#include <string>

#include "foundation/archive_folders.h"

namespace halvarn {

class CDataOutput;
class CDataOutputJob;
class CDataOutputSettings;

// The job's output folder (the settings' default path when the job uses it), made when
// missing; false, refused as a fault of the job's storage (CDataOutput::RefuseUnmadeFolder), when
// it cannot be made.
bool ResolveJobFolder(CDataOutput& output, const CDataOutputJob& job, const CDataOutputSettings& settings,
                      std::string* folder);

// The archive of a job: a copy of the settings' default archive switched by the job's own
// "Enabled" when the job uses the default archive, else a copy of the job's archive.
CDatedArchive JobArchive(const CDataOutputJob& job, const CDataOutputSettings& settings);

// Files a copy of path in the archive under the set's time (managed), logging the outcome; a
// failure is logged and raised as a Critical alarm. statusText, when given, is shown first.
bool ArchiveOutputFile(CDataOutput& output, CDatedArchive& archive, const std::string& path, const CTimeEx& time,
                       int64_t archiveTime, const std::string& statusText);

}  // namespace halvarn
