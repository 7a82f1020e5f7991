#pragma once
// The network ingest devices' common part: the open flag, the socket and the receive buffer
// (block size times block count bytes), whose size also becomes the socket's receive buffer
// size when it is allocated while the socket is open. No network call waits for long: reads
// never block, an accept waits at most kAcceptWaitMs and a connect at most kConnectTimeoutMs,
// so a stop is always served promptly whatever the peer does.
#include <cstdint>
#include <memory>
#include <string>

#include "pipeline/ingest_device.h"

namespace halvarn {

class CIPIngestDevice : public CIngestDevice {
public:
    static constexpr int kConnectTimeoutMs = 500;
    static constexpr int kAcceptWaitMs = 100;
    // Fewer than half a block are handed over once they have waited this long unchanged.
    static constexpr int64_t kTailWaitMs = 200;

    CIPIngestDevice(int type, const CIngestDeviceSettings* settings);
    ~CIPIngestDevice() override;

    bool AllocateBuffer(uint32_t totalSize) override;
    void FreeBuffer() override;
    bool IsOpen() override { return m_bOpen; }
    bool GetFileBuffer(uint8_t** buffer, uint32_t* size) override;

    // The text of a socket error (an errno value), as the log lines show it.
    static std::string NetworkErrorText(int error);

protected:
    // Records the text of errno (or of the given error) as the device's error text.
    void RecordError(int error);
    // Sets the socket's receive buffer to the buffer size; false (with the error text) when
    // the option is refused.
    bool ApplyReceiveBufferSize();
    static bool SetNonBlocking(int fd);
    static void CloseHandle(int& fd);
    static int64_t SteadyMs();

    bool m_bOpen = false;
    int m_hSocket = -1;
    std::unique_ptr<uint8_t[]> m_pBuffer;
    uint32_t m_nBufferSize = 0;
};

}  // namespace halvarn
