/*
 * Finds pairs of enabled output jobs whose files would replace each other and words them as a
 * message. Jobs switched on at all levels are reduced to a normalised folder and a text key of
 * their naming rules; two clash when both agree and the output type is the same. Settings are
 * compared, not files on disk.
 */
#include "presentation/output_name_clashes.h"

#include <filesystem>

#include "presentation/output_settings.h"

namespace halvarn {
namespace {

struct TNamedJob {
    const CDataOutputJob* job;
    int32_t outputTypeId;
    std::string folder;
    std::string names;  // what the job's names are made of
};

std::string Folder(const CDataOutputJob& job, const CDataOutputSettings& settings) {
    // Only the text is normalised: "/data/./out/" and "/data/out" come out equal, but a symbolic
    // link and its target stay different. The loop is needed because lexically_normal keeps a
    // trailing slash; it spares the root "/".
    std::string folder = std::filesystem::path(job.useDefaultPath ? settings.defaultPath : job.path)
                             .lexically_normal()
                             .string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// The parts of the name rules that tell names apart (as CDataOutput::BuildOutputName uses
// them); the stream name follows the service.
std::string NameRule(const CDataOutputJob& job) {
    // A newline ends each part, so "ab" with "c" differs from "a" with "bc". The first part names
    // the branch, which keeps a job name apart from a fixed name of the same text.
    std::string rule;
    auto add = [&rule](const std::string& part) {
        rule += part;
        rule += '\n';
    };
    if (job.buildAutomatically) {
        add("built");
        add(job.includeStream || job.includeService ? job.service : "");
        add(job.includeStream ? "stream" : "");
        add(job.includeService ? "service" : "");
        add(job.includeSubType ? job.subType : "-");
        add(job.includeProducts ? job.JoinProducts("-") : "-");
        add(job.includeTime ? job.timeFormat : "-");
    } else if (job.useJobName) {
        add("job");
        add(job.name.empty() ? "Untitled" : job.name);
    } else if (job.useOriginalName) {
        add("original");
        add(job.service);
        add(job.subType);
        add(job.GetProduct(0));
    } else {
        add("fixed");
        add(job.fileName.empty() ? "Untitled" : job.fileName);
    }
    // From here "a:b", "a/b" and "a-b" count as one name.
    for (char& c : rule)
        if (c == ':' || c == '/' || c == '\\') c = '-';
    return rule;
}

}  // namespace

std::vector<TOutputNameClash> FindOutputNameClashes(const CDataOutputSettingsArray& outputs,
                                                    const CDataOutputJob* only) {
    std::vector<TOutputNameClash> clashes;
    if (!outputs.enabled) return clashes;
    std::vector<TNamedJob> jobs;
    // Jobs of all file type codes go into one list, so clashes across types are found too.
    for (int32_t code : outputs.TypeCodes()) {
        const CDataOutputSettingsType* type = outputs.FindType(code);
        if (!type || !type->enabled) continue;
        for (int32_t id : type->OutputIds()) {
            const CDataOutputSettings* settings = type->FindOutput(id);
            if (!settings || !settings->enabled) continue;
            for (const auto& job : settings->jobs)
                if (job->enabled) jobs.push_back({job.get(), id, Folder(*job, *settings), NameRule(*job)});
        }
    }
    // Starting j after i meets a pair once; three jobs with equal names give three clashes.
    for (size_t i = 0; i < jobs.size(); ++i)
        for (size_t j = i + 1; j < jobs.size(); ++j) {
            const TNamedJob &a = jobs[i], &b = jobs[j];
            // Compared by address: only must point to the job held in outputs, not to a copy.
            if (only && a.job != only && b.job != only) continue;
            if (a.outputTypeId == b.outputTypeId && a.folder == b.folder && a.names == b.names)
                clashes.push_back({a.job->GetTitle(), b.job->GetTitle(), a.folder});
        }
    return clashes;
}

std::string DescribeOutputNameClashes(const std::vector<TOutputNameClash>& clashes) {
    std::string text;
    for (const TOutputNameClash& clash : clashes) {
        if (!text.empty()) text += "\r\n\r\n";
        text += "The outputs \"" + clash.first + "\" and \"" + clash.second + "\" write files of the same names to \"" +
                clash.folder + "\": each replaces the other's files.";
    }
    // Without clashes the text stays empty, with no closing advice.
    if (!text.empty()) text += "\r\n\r\nGive one of them another folder or other file names.";
    return text;
}

}  // namespace halvarn
