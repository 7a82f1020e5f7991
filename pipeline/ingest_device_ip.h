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
    // Sets fd's receive buffer to size bytes (capped at INT_MAX); false when refused.
    static bool SetReceiveBufferSize(int fd, uint32_t size);
    // A new non-blocking IPv4 socket of the given type in m_hSocket; false with the error text.
    bool CreateSocket(int type);
    // Binds m_hSocket (address reuse on) to address (network order) and port; false with the
    // error text.
    bool BindSocket(uint32_t address, int32_t port);
    // Close() for a failed open: the open's error text survives the close.
    void CloseKeepingError();
    static bool SetNonBlocking(int fd);
    static void CloseHandle(int& fd);
    static int64_t SteadyMs();

    bool m_bOpen = false;
    int m_hSocket = -1;
    std::unique_ptr<uint8_t[]> m_pBuffer;
    uint32_t m_nBufferSize = 0;
};

}  // namespace halvarn
