#pragma once
// One unit of work handed up to the next layer. Each receiving layer derives its own job
// class that owns the carried object (a frame, a source packet, a file).
#include <string>

namespace halvarn {

class CLayerJob {
public:
    CLayerJob() { Init(); }
    // A job that ends with its input still held (a stop) leaves the input to be taken again
    // at the next start: its under-way mark goes (see under_way_mark.h).
    virtual ~CLayerJob();
    CLayerJob(const CLayerJob&) = delete;
    CLayerJob& operator=(const CLayerJob&) = delete;

    // Back to "Not processed" with both flags clear.
    virtual void Reset() { Init(); }
    // "Successful", "Not processed" or "Unknown (%d)".
    virtual std::string GetResultText() const;

    void Init() {
        m_nResult = 1;
        m_bFirst = false;
        m_bEndOfData = false;
    }
    bool IsEndOfData() const { return m_bEndOfData; }
    // Deletes the held copy of the job's input (see m_strHeldPath): the input is safe now, or
    // refused on purpose.
    void ReleaseHeldFile();
    // The held copy stays for the next start to take up again (its archiving failed); the job
    // no longer carries it, but remembers that its input is held (m_bInputLeftHeld).
    void LeaveHeldFile();

    int m_nResult = 1;
    bool m_bFirst = false;
    bool m_bEndOfData = false;
    // A copy of the job's input kept on disk until the input is safe; empty when there is
    // none. A job deleted without releasing it (a stop, a crash) leaves the copy for the next
    // start to take up again.
    std::string m_strHeldPath;
    // Where the input was archived as it came, when it was: an input that fails later is
    // kept there and need not be held.
    std::string m_strArchivedInput;
    // The input stays held for the next start though the job no longer carries the held copy
    // (LeaveHeldFile): like a job that carries one, a stop need not work it off, and nothing
    // of it is lost when it is dropped.
    bool m_bInputLeftHeld = false;
    // A fault of the station's own storage that stopped the job (errno; 0: none), and where:
    // no fault of its input's (see CLayer::NoteStorageFault).
    int m_nStorageFault = 0;
    std::string m_strStorageFaultPath;
};

}  // namespace halvarn
