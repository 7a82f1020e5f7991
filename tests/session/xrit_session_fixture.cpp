/*
 * Drives one session layer by hand, from a file in the work folder to the jobs that reach the
 * keeper above it. Attach must come first, as it stores the layer and settings that the later
 * calls use, then Apply, which connects and initialises the layer. After that each Process runs
 * one file through, and the remaining functions show what was handed up, stored, counted and
 * logged. Layer and settings are held by plain pointer, so they must outlive their use here.
 */
#include "xrit_session_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace halvarn::test {

namespace fs = std::filesystem;

// Empties the queue, so a second call gives only later jobs. Each file is read before its job is
// deleted, as p points to that job.
std::vector<UpKeeper::Up> UpKeeper::Take() {
    std::vector<Up> out;
    CLayerJob* job = nullptr;
    while (DequeueJob(&job)) {
        if (auto* p = dynamic_cast<CPresentationLayerJob*>(job)) {
            std::ifstream in(p->m_pFile->GetPath(), std::ios::binary);
            out.push_back({p->m_pFile->GetPath(), {std::istreambuf_iterator<char>(in), {}}});
        }
        delete job;
    }
    return out;
}

std::vector<std::string> FilesUnder(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) names.push_back(fs::relative(e.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

// dir is declared before work, so it exists when work is built from it.
SessionFixture::SessionFixture() : work(dir / "work") { fs::create_directories(work); }

void SessionFixture::Attach(CSessionLayer& l, CSessionLayerSettings& s, const std::vector<std::string>& types) {
    layer = &l;
    settings = &s;
    settings->compressedArchive.enabled = false;
    settings->extractedArchive.enabled = true;
    settings->extractedArchive.path = (dir / "extracted").string();
    settings->outputArchive.enabled = true;
    for (const auto& type : types) {
        // at() throws for a type the settings do not already hold.
        CRawArchive& entry = settings->outputArchive.entries.at(type);
        entry.enabled = true;
        entry.path = (dir / "archive").string();
    }
}

void SessionFixture::Apply() {
    layer->SetLogger(&logger);
    layer->SetNextLayer(&keeper);
    layer->ApplySettings(settings);
    layer->Initialise();
}

void SessionFixture::Process(const std::string& name, int32_t classCode) {
    auto* file = new CXRITStandInFile(classCode);
    ASSERT_TRUE(file->Open((work / name).string(), true));
    auto* job = new CSessionLayerJob(file);
    ASSERT_TRUE(layer->EnqueueJob(job));
    layer->LoopTurn();
}

std::map<int, uint32_t> SessionFixture::Counts() {
    CSessionLayerStatus status;
    layer->GetStatusIfChanged(&status, false);
    std::map<int, uint32_t> counts;
    for (const auto& [code, row] : status.m_results) counts[code] = row.m_nCount;
    return counts;
}

size_t SessionFixture::LinesWith(const std::string& text) {
    size_t n = 0;
    for (const auto& l : logger.Lines()) n += l.find(text) != std::string::npos;
    return n;
}

}  // namespace halvarn::test
