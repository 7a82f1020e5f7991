#include "presentation/presentation_layer.h"

#include "platform/format.h"
#include "transport/acquired_file.h"
#include "presentation/presentation_layer_job.h"

namespace halvarn {

CPresentationLayer::CPresentationLayer(const std::string& workingFolder) : CLayer(workingFolder) {
    m_strName = "Output";
    m_strDisplayName = "Output";
    m_strLogPrefix = "OUTP";
    m_nIdleInterval = 50;
    m_pWorkerProc = &CLayer::StandardWorker;
    // The mission presentation layers bring their own records.
    UseBaseRecords();
}

CPresentationLayer::~CPresentationLayer() { StopWorker(); }

void CPresentationLayer::LoopTurn() {
    SetStatusText("Awaiting next file");
    HandleStatisticsReset();
    if (DequeueJob()) ProcessJob(nullptr, true);
    Service(false);
}

bool CPresentationLayer::ProcessJob(CLayerJob* job, bool result) {
    auto* own = static_cast<CPresentationLayerJob*>(job ? job : m_pCurrentJob);
    if (!own) return CLayer::ProcessJob(job, false);
    if (!own->m_pFile) {
        Log("!!! NULL file detected - discarding");
        return CLayer::ProcessJob(job, false);
    }
    SetStatusText("Processing file");
    GetSettingsIfChanged(m_pWorkingSettings.get(), true);
    const char* first = own->m_bFirst ? " first" : (own->m_bEndOfData ? " last" : "");
    const char* only = (own->m_bFirst && own->m_bEndOfData) ? " and only" : "";
    Log(StrFormat("Processing%s%s file \"%s\"", first, only, own->m_pFile->GetPath().c_str()));
    const bool ok = ProcessFile(*own);
    own->m_nResult = ok ? 0 : own->m_nResult;
    return CLayer::ProcessJob(job, result && ok);
}

bool CPresentationLayer::ProcessFile(CPresentationLayerJob& /*job*/) { return true; }

}  // namespace halvarn
