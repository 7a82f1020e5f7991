/*
 * Takes the file object out of each job that carries one and moves its data file into a folder, or
 * lets it be deleted when no folder is set. The name and size go into a list guarded by a mutex,
 * which the listing copies before it prints. The job then goes on to the base class without its
 * file.
 */
#include "replay/file_keeper.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "session/presentation_layer_job.h"
#include "transport/acquired_file.h"
#include "transport/session_layer_job.h"

namespace halvarn {

CFileKeeperLayer::CFileKeeperLayer(std::string folder) : folder_(std::move(folder)) {
    m_strName = "File keeper";
    m_strDisplayName = "File keeper";
    m_strLogPrefix = "KEEP";
    m_nIdleInterval = 50;
    m_pWorkerProc = &CLayer::StandardWorker;
    UseBaseRecords();
}

// Stopped here, while the list and mutex that ProcessJob uses still exist; by the time the base
// destructor runs they are gone.
CFileKeeperLayer::~CFileKeeperLayer() { StopWorker(); }

bool CFileKeeperLayer::ProcessJob(CLayerJob* job, bool result) {
    if (!job) job = m_pCurrentJob;
    // Files come from the transport layer, or from the session layer with --session.
    CAcquiredFile* taken = nullptr;
    if (auto* session = dynamic_cast<CSessionLayerJob*>(job)) {
        taken = session->DetachFile();
    } else if (auto* presentation = dynamic_cast<CPresentationLayerJob*>(job)) {
        taken = presentation->m_pFile;
        // The job lets go of the pointer, which leaves the unique_ptr below as the single owner.
        presentation->m_pFile = nullptr;
    }
    if (taken) {
        std::unique_ptr<CAcquiredFile> file(taken);
        file->CloseFile();
        const std::string path = file->GetPath();
        std::error_code ec;
        // Measured before the move, as the path names nothing once the rename has succeeded.
        const uint64_t size = std::filesystem::file_size(path, ec);
        std::string name = file->GetName();
        if (!folder_.empty()) {
            const std::filesystem::path to = std::filesystem::path(folder_) / name;
            std::filesystem::rename(path, to, ec);
            // A rename cannot cross file systems; the copy covers that case and leaves the source
            // for the file's destructor to delete.
            if (ec) std::filesystem::copy_file(path, to, std::filesystem::copy_options::overwrite_existing, ec);
        }
        // The object deletes what is left of the data file.
        file->SetDeleteOnClose(true);
        // Declared after the file, so it is released first and the deletion on disk runs outside
        // the lock.
        std::lock_guard<std::mutex> lock(mutex_);
        files_.emplace_back(std::move(name), size);
    }
    return CLayer::ProcessJob(job, result);
}

std::vector<std::pair<std::string, uint64_t>> CFileKeeperLayer::Files() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_;
}

void CFileKeeperLayer::PrintListing() const {
    const auto files = Files();
    uint64_t total = 0;
    for (const auto& f : files) total += f.second;
    std::printf("Files: %zu, %llu bytes\n", files.size(), static_cast<unsigned long long>(total));
    for (const auto& [name, size] : files) std::printf("  %s %llu\n", name.c_str(), static_cast<unsigned long long>(size));
}

}  // namespace halvarn
