// The job queue of a layer.
#include <new>

#include "layers/layer.h"
#include "layers/under_way_mark.h"

namespace halvarn {
namespace {
// The queue's storage is released once it drains after holding more jobs than this.
constexpr size_t kReleaseAbove = 10;

// Calls visit for each layer after first. Bounded: a chain is a few layers long, never a loop.
template <class Visit>
void ForEachLayerAfter(CLayer& first, Visit visit) {
    CLayer* layer = first.GetNextLayer();
    for (int depth = 0; layer && depth < 16; ++depth, layer = layer->GetNextLayer()) visit(*layer);
}
}

bool CLayer::EnqueueJob(CLayerJob*& job) {
    if (!job) return false;
    // Waiting, before this layer can take it up (and mark it worked on).
    if (!job->m_strHeldPath.empty()) MarkUnderWay(job->m_strHeldPath, false);
    {
        CLayerLockHolder lock(m_jobLock);
        if (!lock.Held()) return false;
        try {
            m_jobs.push_back(job);
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (m_jobs.size() > m_nHighWater) m_nHighWater = m_jobs.size();
    }
    job = nullptr;
    Signal();  // an idle worker takes it at once
    return true;
}

bool CLayer::PassJobToNextLayer(CLayerJob*& job) {
    CLayer* next = GetNextLayer();
    return next && next->EnqueueJob(job);
}

bool CLayer::DequeueJob(CLayerJob** destination) {
    CLayerJob* job = nullptr;
    {
        CLayerLockHolder lock(m_jobLock);
        if (!lock.Held() || m_jobs.empty()) return false;
        job = m_jobs.front();
        m_jobs.pop_front();
        if (m_jobs.empty() && m_nHighWater > kReleaseAbove) {
            std::deque<CLayerJob*>().swap(m_jobs);
            m_nHighWater = 0;
        }
        if (destination) {
            *destination = job;
        } else {
            m_pCurrentJob = job;
            m_bJobInHand = true;  // with the dequeue: the job is never counted nowhere
        }
    }
    // Worked on from now: a file that kills the program here is not taken blindly again.
    if (!job->m_strHeldPath.empty() && ParsesHeldFiles()) MarkUnderWay(job->m_strHeldPath, true);
    return true;
}

bool CLayer::HasJobs() {
    CLayerLockHolder lock(m_jobLock);
    return lock.Held() && !m_jobs.empty();
}

bool CLayer::ClearJobs() {
    std::deque<CLayerJob*> jobs;
    {
        CLayerLockHolder lock(m_jobLock);
        if (!lock.Held()) return false;
        jobs.swap(m_jobs);
        m_nHighWater = 0;
    }
    for (CLayerJob* job : jobs) delete job;
    return true;
}

size_t CLayer::GetQueueLength() {
    CLayerLockHolder lock(m_jobLock);
    return lock.Held() ? m_jobs.size() : 0;
}

size_t CLayer::GetHeldQueueLength() {
    CLayerLockHolder lock(m_jobLock);
    if (!lock.Held()) return 0;
    size_t held = 0;
    for (const CLayerJob* job : m_jobs) held += !job->m_strHeldPath.empty() || job->m_bInputLeftHeld;
    return held;
}

CLayer::FilesAhead CLayer::GetFilesAhead() {
    FilesAhead ahead;
    ForEachLayerAfter(*this, [&ahead](CLayer& layer) {
        ahead.moving += layer.GetQueueLength() + (layer.m_bJobInHand ? 1 : 0);
        ahead.kept += layer.GetKeptFileCount();
    });
    return ahead;
}

void CLayer::WatchRoomAhead() {
    ForEachLayerAfter(*this, [this](CLayer& layer) { layer.m_pRoomWatcher = this; });
}

void CLayer::TellRoomMade() {
    // Once: the watcher watches again when it next finds no room.
    if (CLayer* watcher = m_pRoomWatcher.exchange(nullptr)) watcher->Signal();
}

void CLayer::NoteStorageFault(int error, const std::string& where, std::string& held) {
    // Not under way any more: a start finds it as a file that merely waited.
    ClearUnderWay(held);
    if (!held.empty()) {
        // Before the layers after this one see a file behind it.
        NoteHeldForStorage(held);
        ForEachLayerAfter(*this, [&held](CLayer& layer) { layer.NoteHeldForStorage(held); });
    }
    std::lock_guard<std::mutex> lock(m_storageMutex);
    if (m_storageFault.error == 0) {
        m_storageFault.error = error;
        m_storageFault.where = where;
    }
    if (!held.empty()) m_storageFault.held.push_back(std::move(held));
    held.clear();
}

CLayer::StorageFault CLayer::StorageFaultsFromHere(bool take) {
    StorageFault all;
    const auto gather = [&all, take](CLayer& layer) {
        std::lock_guard<std::mutex> lock(layer.m_storageMutex);
        StorageFault& fault = layer.m_storageFault;
        if (fault.error == 0) return;
        if (all.error == 0) {
            all.error = fault.error;
            all.where = fault.where;
        }
        all.held.insert(all.held.end(), fault.held.begin(), fault.held.end());
        if (take) fault = {};
    };
    gather(*this);
    ForEachLayerAfter(*this, gather);
    return all;
}

size_t CLayer::GetHighWaterMark() {
    CLayerLockHolder lock(m_jobLock);
    return lock.Held() ? m_nHighWater : 0;
}

}  // namespace halvarn
