#pragma once
// The data source of a data link layer: the ingest device of the link, or an ingest file
// recorded earlier that is replayed through the device's buffer, together with the dump file
// that receives a copy of every block read. Plain code for the layer's worker thread; the
// layer decides when each operation runs and what a failure means for ingest.
//
// Intervals are measured on a steady clock (milliseconds) that the owner supplies, so that a
// change of the system clock neither stalls nor hurries the file pace or the silence rule.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "pipeline/data_link_events.h"
#include "pipeline/ingest_device.h"

namespace halvarn {

// The data link settings that concern the data source.
struct CDataSourceSettings {
    bool ingestFromFile = false;
    bool dumpToFile = false;
    int32_t fileDelaySeconds = 5;
    std::string ingestFileName = "Ingest.raw";
    std::string dumpFileName = "Dump.raw";
    int deviceType = -1;
    const CIngestDeviceSettings* deviceSettings = nullptr;  // not owned; may be null
};

class CDataSource {
public:
    using SteadyClock = std::function<int64_t()>;
    // A live device that delivers nothing for this long while synchronised drops the lock.
    static constexpr int64_t kSilenceMs = 5000;

    CDataSource(CDataLinkEvents& events, std::string workingFolder, uint32_t blockSize, uint32_t blockCount,
                SteadyClock clock = {});
    ~CDataSource();
    CDataSource(const CDataSource&) = delete;
    CDataSource& operator=(const CDataSource&) = delete;

    // With "Ingest from file": the ingest file is open; otherwise a device exists and is open.
    bool IsOpen(const CDataSourceSettings& s) const;
    // Closes a source still open (pausing 100 ms before a device is opened again), opens the
    // dump file when asked, creates, validates and opens the device, creates its buffer and,
    // with "Ingest from file", opens the ingest file. False on failure (logged, alarmed).
    bool Open(const CDataSourceSettings& s);
    // Why the device last failed to open, start or read, for the layer's status text; empty
    // after a successful open.
    const std::string& GetLastFailure() const { return m_lastFailure; }
    // The last failure was one of a live device opening, starting or reading, which another
    // attempt may mend (the peer or the receiver may come back); not a failure of the
    // settings, of the buffers or of an ingest file. Such failures say in their line that
    // the source is tried again.
    bool CanRetry() const { return m_bCanRetry; }
    // Closes the dump file, the ingest file and the device, and frees the buffer. False when
    // the device failed to close.
    bool Close();
    bool Start(const CDataSourceSettings& s);
    bool Stop(const CDataSourceSettings& s);
    // The device's buffer of block size times block count bytes.
    bool CreateBuffers();
    void DestroyBuffers();

    // One block: from the device, or with "Ingest from file" one device buffer of the file per
    // "Ingest from file delay". block/length get the bytes (length 0: nothing this time).
    // silent is set when a live device has delivered nothing for kSilenceMs. False when the
    // source failed or the ingest file has ended; a device failure is logged and alarmed, the
    // end of the file is not.
    bool Read(const CDataSourceSettings& s, const uint8_t** block, uint32_t* length, bool* silent);

    // The layer's own buffer operations (device buffer plus its frame-search buffers); by
    // default the device buffer alone.
    std::function<bool()> createIngestBuffers;
    std::function<void()> destroyIngestBuffers;

    CIngestDevice* GetDevice() const { return m_pDevice.get(); }
    // The link's buffer layout, for the next CreateBuffers.
    void SetBlocks(uint32_t blockSize, uint32_t blockCount) {
        m_nBlockSize = blockSize;
        m_nBlockCount = blockCount;
    }
    bool IsDumpOpen() const { return m_pDump != nullptr; }
    bool IsIngestFileOpen() const { return m_pIngest != nullptr; }
    std::string GetPath(const std::string& name) const;
    // Back to "long past": the next file block is read at once, the silence counts from now.
    void ResetFileTimer() { m_nLastFileRead = kLongPast; }
    void ResetDataTimer() { m_nLastDataReceived = kLongPast; }
    // The system clock changed: every wait starts again from now.
    void RestampTimers();

private:
    static constexpr int64_t kLongPast = INT64_MIN / 2;
    bool OpenIngestFile(const CDataSourceSettings& s);
    void OpenDumpFile(const CDataSourceSettings& s);
    int64_t Now() const { return m_clock(); }

    CDataLinkEvents& m_events;
    std::string m_lastFailure;
    bool m_bCanRetry = false;
    bool m_bBuffersMade = false;  // since the last close
    std::string m_strWorkingFolder;
    uint32_t m_nBlockSize;
    uint32_t m_nBlockCount;
    SteadyClock m_clock;
    std::unique_ptr<CIngestDevice> m_pDevice;
    std::FILE* m_pIngest = nullptr;
    std::FILE* m_pDump = nullptr;
    int64_t m_nLastFileRead = kLongPast;
    int64_t m_nLastDataReceived = kLongPast;
};

}  // namespace halvarn
