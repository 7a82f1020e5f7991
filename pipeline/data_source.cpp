/*
 * Delivers blocks of raw data from an ingest device, or from a file replayed through that device's
 * buffer, and can copy them to a dump file. Open closes a source that is already open, then sets
 * up the dump file, the device, the buffers and, for a replay, the ingest file. Start begins the
 * transfer, Read hands out one block at a time, and Close takes everything down. When the device
 * fails to open, start or read, m_lastFailure holds the reason and m_bCanRetry whether another
 * attempt is worthwhile.
 */
#include "pipeline/data_source.h"

#include <sys/file.h>

#include <chrono>
#include <thread>

#include "foundation/path_utils.h"
#include "pipeline/data_source_retry.h"
#include "platform/format.h"

namespace halvarn {

namespace {

int64_t SteadyNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The dash appears only with an error text, so a message without one does not end in a loose
// separator.
std::string ErrorPart(const std::string& error) { return error.empty() ? std::string() : " - "; }

// An alarm sentence about the device, with its error text as the reason when there is one.
std::string AlarmWithReason(const std::string& what, const std::string& error) {
    // "busy" gives "what: busy." and "Busy." gives "what: Busy.", so the sentence ends in one full
    // stop either way.
    if (error.empty()) return what + ".";
    return what + ": " + error + (error.back() == '.' ? "" : ".");
}

}  // namespace

CDataSource::CDataSource(CDataLinkEvents& events, std::string workingFolder, uint32_t blockSize, uint32_t blockCount,
                         SteadyClock clock)
    : m_events(events),
      m_strWorkingFolder(std::move(workingFolder)),
      m_nBlockSize(blockSize),
      m_nBlockCount(blockCount),
      m_clock(clock ? std::move(clock) : SteadyClock(SteadyNow)) {
    // Open and Close go through these two members, so replacing them takes over the making and
    // freeing of buffers. The defaults capture this and hold only while the object stays where it
    // is.
    createIngestBuffers = [this] { return CreateBuffers(); };
    destroyIngestBuffers = [this] { DestroyBuffers(); };
}

CDataSource::~CDataSource() {
    // Unlike Close, this writes no log line and calls no buffer hook.
    if (m_pDump) std::fclose(m_pDump);
    if (m_pIngest) std::fclose(m_pIngest);
}

std::string CDataSource::GetPath(const std::string& name) const {
    std::string path;
    ResolveFolder(m_strWorkingFolder, name, &path, false);
    return path;
}

bool CDataSource::IsOpen(const CDataSourceSettings& s) const {
    // For a replay the open file counts, not the device, although both are needed to read.
    if (s.ingestFromFile) return m_pIngest != nullptr;
    return m_pDevice && m_pDevice->IsOpen();
}

void CDataSource::OpenDumpFile(const CDataSourceSettings& s) {
    // A dump file that cannot be opened does not stop Open: m_pDump stays null and Read skips the
    // dump.
    if (s.dumpFileName.empty()) {
        m_events.Log("!!! Dump file name not specified");
        return;
    }
    const std::string path = GetPath(s.dumpFileName);
    // Created anew, written by nobody else while open.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // LOCK_NB makes a lock held elsewhere fail at once instead of blocking the thread; it is then
    // treated like a file that could not be opened. The lock goes when the file is closed.
    if (f && flock(fileno(f), LOCK_EX | LOCK_NB) != 0) {
        std::fclose(f);
        f = nullptr;
    }
    if (!f) {
        m_events.Log(StrFormat("!!! Could not open dump file \"%s\"", path.c_str()));
        m_events.Alarm("The dump file could not be opened.", 2);
        return;
    }
    m_pDump = f;
    m_events.Log(StrFormat("Opened dump file \"%s\"", path.c_str()));
}

bool CDataSource::OpenIngestFile(const CDataSourceSettings& s) {
    const std::string path = GetPath(s.ingestFileName);
    // Others may read it, but nobody may write it while it is replayed.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // A shared lock allows several replays of one file, but conflicts with the exclusive lock of
    // OpenDumpFile, so a file that is being dumped to cannot be replayed.
    if (f && flock(fileno(f), LOCK_SH | LOCK_NB) != 0) {
        std::fclose(f);
        f = nullptr;
    }
    if (!f) {
        m_events.Log(StrFormat("!!! Could not open ingest file \"%s\"", path.c_str()));
        m_events.Alarm("The ingest file could not be opened.", 2);
        return false;
    }
    m_pIngest = f;
    m_events.Log(StrFormat("Opened ingest file \"%s\"", path.c_str()));
    return true;
}

bool CDataSource::Open(const CDataSourceSettings& s) {
    if (IsOpen(s)) {
        Close();
        // Only a device that was open gets this pause between its closing and the next opening; a
        // replay goes on at once.
        if (!s.ingestFromFile) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Stays false for a missing or unsupported type and for invalid settings, which waiting cannot
    // mend; only a device that fails to open sets it below.
    m_bCanRetry = false;
    if (s.dumpToFile) OpenDumpFile(s);

    // Made for a replay as well, so ingest from a file also needs a supported device type and
    // valid device settings.
    m_pDevice.reset(CreateIngestDevice(s.deviceType, s.deviceSettings));
    if (!m_pDevice) {
        if (s.deviceType < 0) {
            // Settings never given a kind of source (as a new ingester has them).
            m_events.Log("!!! Could not create data source (none chosen)");
            m_events.Alarm("The data source could not be created because no data source has been chosen.", 2);
            m_lastFailure = "No data source chosen";
        } else {
            m_events.Log(StrFormat("!!! Could not create data source (type code %d unsupported)", s.deviceType));
            m_events.Alarm("The data source could not be created because the selected type is unsupported.", 2);
            m_lastFailure = "Data source type unsupported";
        }
        return false;
    }
    if (!s.deviceSettings || !s.deviceSettings->Validate()) {
        Close();
        const std::string invalid = s.deviceSettings ? s.deviceSettings->InvalidSetting() : std::string();
        if (invalid.empty()) {
            m_events.Log("!!! Data source settings invalid");
            m_events.Alarm("The data source settings are invalid.", 2);
            m_lastFailure = "Data source settings invalid";
        } else {
            m_events.Log(StrFormat("!!! Data source settings invalid: \"%s\" is not usable", invalid.c_str()));
            m_events.Alarm(StrFormat("The data source settings are invalid: \"%s\" is not usable.", invalid.c_str()), 2);
            m_lastFailure = StrFormat("Data source settings invalid: \"%s\" is not usable", invalid.c_str());
        }
        return false;
    }
    m_events.SetActivity("Opening data source");
    const std::string typeName = s.deviceSettings->GetTypeName();
    if (!m_pDevice->Open()) {
        // Fetched before Close, which destroys the device that holds the text.
        const std::string error = m_pDevice->GetErrorText();
        Close();
        // A device replaying a file is not tried again: the replay stays stopped.
        m_bCanRetry = !s.ingestFromFile;
        const std::string line = StrFormat("!!! Could not open data source \"%s\"%s%s", typeName.c_str(),
                                           ErrorPart(error).c_str(), error.c_str());
        m_events.Log(m_bCanRetry ? CDataSourceRetry::Noted(line) : line);
        const std::string alarm = AlarmWithReason("The data source could not be opened", error);
        m_events.Alarm(m_bCanRetry ? CDataSourceRetry::NotedAlarm(alarm) : alarm, 2);
        m_lastFailure = StrFormat("Could not open data source%s%s", ErrorPart(error).c_str(), error.c_str());
        return false;
    }
    m_lastFailure.clear();
    m_events.Log(StrFormat("Opened data source \"%s\"", typeName.c_str()));
    // Lets the next Close log the destruction of the buffers, once.
    m_bBuffersMade = true;
    if (!createIngestBuffers()) {
        Close();
        return false;
    }
    if (!s.ingestFromFile) return true;

    // The device stays open (its buffer receives the file's bytes) but is never started.
    bool ok = false;
    if (s.ingestFileName.empty()) {
        m_events.Log("!!! Ingest file name not specified");
    } else if (OpenIngestFile(s)) {
        // Replaces the buffers made above; the default CreateBuffers frees the old ones before it
        // makes new ones.
        ok = createIngestBuffers();
        if (!ok) {
            m_events.Log("!!! Could not create ingest buffers");
            m_events.Alarm("The ingest buffers could not be created.", 2);
        }
    }
    // Reached with ok false for a missing name, a file that did not open and buffers that were not
    // made, so each of them also closes the device.
    if (!ok) Close();
    return ok;
}

bool CDataSource::Close() {
    if (m_pDump) {
        std::fclose(m_pDump);
        m_pDump = nullptr;
        m_events.Log("Closed dump file");
    }
    if (m_pIngest) {
        std::fclose(m_pIngest);
        m_pIngest = nullptr;
        m_events.Log("Closed ingest file");
    }
    bool result = true;
    if (m_pDevice) {
        m_events.SetActivity("Closing data source");
        // A device that was made but not opened is dropped without a close call. If closing fails,
        // the device is destroyed all the same and only the return value tells.
        if (m_pDevice->IsOpen() && !m_pDevice->Close()) {
            const std::string error = m_pDevice->GetErrorText();
            m_events.Log(StrFormat("!!! Could not close data source%s%s", ErrorPart(error).c_str(), error.c_str()));
            m_events.Alarm("The data source could not be closed.", 2);
            result = false;
        }
        m_pDevice.reset();
        if (result) m_events.Log("Closed data source");
    }
    // m_pDevice is null by now, so the default DestroyBuffers does nothing here; a hook put in its
    // place still gets its call.
    destroyIngestBuffers();
    // Said for the buffers of an open source, not again by each later close (a stop, the
    // layer's clean-up and its destructors all close).
    if (m_bBuffersMade) m_events.Log("Destroyed ingest buffer and sync marker");
    m_bBuffersMade = false;
    m_events.SetIdle();
    return result;
}

bool CDataSource::CreateBuffers() {
    DestroyBuffers();
    // A size or count of 0 means that no buffer is wanted, which counts as success.
    if (m_nBlockSize == 0 || m_nBlockCount == 0) return true;
    // Only for the log lines; the device gets the two factors. 32768 bytes in 8 blocks are told as
    // 262144.
    const uint32_t total = m_nBlockSize * m_nBlockCount;
    if (!m_pDevice || !m_pDevice->CreateBuffers(m_nBlockSize, m_nBlockCount)) {
        m_events.Log(StrFormat("!!! Could not create ingest buffer of size %u bytes", total));
        m_events.Alarm("The ingest buffer could not be created, so ingest has been aborted.", 2);
        return false;
    }
    m_events.Log(StrFormat("Created ingest buffer of size %u bytes", total));
    return true;
}

void CDataSource::DestroyBuffers() {
    if (m_pDevice) m_pDevice->FreeBuffer();
}

bool CDataSource::Start(const CDataSourceSettings& s) {
    if (s.ingestFromFile) {
        ResetFileTimer();
        return true;
    }
    if (!m_pDevice) return false;
    m_events.SetActivity("Starting data source");
    ResetDataTimer();
    if (m_pDevice->StartTransfer()) {
        m_events.Log("Started data source");
        return true;
    }
    const std::string error = m_pDevice->GetErrorText();
    // A failed start can be tried again. It is logged without an alarm, and the device stays open
    // until Close is called.
    m_bCanRetry = true;
    m_lastFailure = StrFormat("Could not start data source%s%s", ErrorPart(error).c_str(), error.c_str());
    m_events.Log(CDataSourceRetry::Noted("!!! " + m_lastFailure));
    return false;
}

bool CDataSource::Stop(const CDataSourceSettings& s) {
    // Start began no transfer for a replay, so there is none to stop.
    if (s.ingestFromFile) return true;
    if (!m_pDevice) return false;
    m_events.SetActivity("Stopping data source");
    if (m_pDevice->StopTransfer()) {
        m_events.Log("Stopped data source");
        return true;
    }
    const std::string error = m_pDevice->GetErrorText();
    m_events.Log(StrFormat("!!! Could not stop data source%s%s", ErrorPart(error).c_str(), error.c_str()));
    return false;
}

// Afterwards a replay waits its full delay before the next block, and the silence of a device is
// counted from now.
void CDataSource::RestampTimers() {
    const int64_t now = Now();
    m_nLastFileRead = now;
    m_nLastDataReceived = now;
}

bool CDataSource::Read(const CDataSourceSettings& s, const uint8_t** block, uint32_t* length, bool* silent) {
    *block = nullptr;
    *length = 0;
    *silent = false;
    // The return value is false for a closed or failed source, and true with length 0 when there
    // is just no data yet. The block is the device's memory, not a copy, so it must not be used
    // after Close.
    if (!IsOpen(s)) {
        m_events.SetIdle();
        return false;
    }
    bool failed = false;
    if (s.ingestFromFile) {
        // With a delay of 5 and the last block at 10000 ms, a call at 14999 ms gives 4 whole
        // seconds and returns true without data; at 15000 ms the next block is read.
        const int64_t now = Now();
        // Whole seconds since the last block; the start value is long past.
        if ((now - m_nLastFileRead) / 1000 >= s.fileDelaySeconds) {
            m_events.SetActivity("Reading data");
            uint8_t* buffer = nullptr;
            uint32_t size = 0;
            size_t got = 0;
            if (m_pDevice && m_pDevice->GetFileBuffer(&buffer, &size) && buffer && size)
                got = std::fread(buffer, 1, size, m_pIngest);
            // A short last block is still delivered, and the end shows only at the next due read:
            // 10000 bytes through a 4096-byte buffer give 4096, 4096, 1808 and then 0.
            if (got == 0) {
                failed = true;  // no buffer, a read error or the end of the file
            } else {
                *block = buffer;
                *length = uint32_t(got);
                m_nLastFileRead = now;
            }
        }
    } else {
        m_events.SetActivity("Reading data");
        uint8_t* data = nullptr;
        uint32_t got = 0;
        bool overflow = false;
        const bool read = m_pDevice->Read(&data, &got, &overflow);
        // Taken before the result is looked at, so that a notice from a failed read is logged too.
        if (const std::string notice = m_pDevice->TakeNotice(); !notice.empty()) m_events.Log(notice);
        if (!read) {
            failed = true;
        } else {
            const int64_t now = Now();
            if (got > 0) {
                // An empty but successful read leaves this stamp alone. Once kSilenceMs have
                // passed, each further empty read reports silence until data arrives; silence is
                // not a failure.
                m_nLastDataReceived = now;
                *block = data;
                *length = got;
            } else if (now - m_nLastDataReceived >= kSilenceMs) {
                *silent = true;
            }
            // An overflow is only logged; the data of this read is still handed on.
            if (overflow) m_events.Log("!!! Ingest buffer overflow detected");
        }
    }
    if (failed) {
        *block = nullptr;
        *length = 0;
        m_bCanRetry = !s.ingestFromFile;  // the end of an ingest file is not mended by waiting
        if (!s.ingestFromFile) {
            const std::string error = m_pDevice->GetErrorText();
            m_lastFailure = StrFormat("Could not read from data source%s%s", ErrorPart(error).c_str(), error.c_str());
            m_events.Log(CDataSourceRetry::Noted("!!! " + m_lastFailure));
            // Ingest is not aborted: the source is tried again.
            m_events.Alarm(
                CDataSourceRetry::NotedAlarm(AlarmWithReason("Data could not be read from the data source", error)), 2);
        }
        m_events.SetIdle();
        return false;
    }
    if (*length == 0) {
        m_events.SetIdle();
        return true;
    }
    // Blocks from a replay are dumped as well as those from a device.
    if (s.dumpToFile && m_pDump) std::fwrite(*block, 1, *length, m_pDump);  // a write error is ignored
    m_events.SetActivity("Processing data");
    return true;
}

}  // namespace halvarn
