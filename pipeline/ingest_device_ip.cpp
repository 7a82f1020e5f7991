/*
 * Manages the one socket handle and the one heap buffer that the network ingest kinds share, and
 * turns failed socket calls into the device's error text. A kind creates the socket, binds it if
 * it needs to, and closes it through the same handle, where -1 means closed. The buffer and the
 * socket may appear in either order: when the socket comes second, the kind has to call
 * ApplyReceiveBufferSize itself, because CreateSocket does not.
 */
#include "pipeline/ingest_device_ip.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

#include "foundation/socket.h"

namespace halvarn {

CIPIngestDevice::CIPIngestDevice(int type, const CIngestDeviceSettings* settings) : CIngestDevice(type, settings) {}

// The handle is closed directly, since overrides of Close in the kinds can no longer be reached
// from this destructor.
CIPIngestDevice::~CIPIngestDevice() { CloseHandle(m_hSocket); }

std::string CIPIngestDevice::NetworkErrorText(int error) {
    return CWizSyncSocket::GetErrorText(CWizSyncSocket::MapErrno(error));
}

// Zero is recorded as EIO, so a failure without an errno still gets an error's text.
void CIPIngestDevice::RecordError(int error) { m_strErrorText = NetworkErrorText(error ? error : EIO); }

bool CIPIngestDevice::SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void CIPIngestDevice::CloseHandle(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

int64_t CIPIngestDevice::SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool CIPIngestDevice::SetReceiveBufferSize(int fd, uint32_t size) {
    // The option takes an int, so a size of 3,000,000,000 is passed as 2,147,483,647.
    const int bytes = size > 0x7FFFFFFFu ? 0x7FFFFFFF : int(size);
    // The forced form passes the system's limit where the process may; the plain one is
    // capped at net.core.rmem_max.
    return setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0 ||
           setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

bool CIPIngestDevice::ApplyReceiveBufferSize() {
    if (m_hSocket < 0 || m_nBufferSize == 0) return true;
    if (SetReceiveBufferSize(m_hSocket, m_nBufferSize)) return true;
    RecordError(errno);
    return false;
}

// Overwrites m_hSocket without closing what it held, so an earlier handle must be closed first.
bool CIPIngestDevice::CreateSocket(int type) {
    m_hSocket = socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_hSocket >= 0) return true;
    RecordError(errno);
    return false;
}

bool CIPIngestDevice::BindSocket(uint32_t address, int32_t port) {
    const int one = 1;
    setsockopt(m_hSocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = address;
    addr.sin_port = htons(uint16_t(port));
    if (bind(m_hSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    RecordError(errno);
    return false;
}

void CIPIngestDevice::CloseKeepingError() {
    const std::string error = m_strErrorText;
    Close();
    m_strErrorText = error;
}

// A size of 0 still allocates one byte, so a null pointer here means only that memory ran out. A
// refused socket option also gives false, but the new buffer then stays in place.
bool CIPIngestDevice::AllocateBuffer(uint32_t totalSize) {
    FreeBuffer();
    m_pBuffer.reset(new (std::nothrow) uint8_t[totalSize ? totalSize : 1]);
    if (!m_pBuffer) return false;
    m_nBufferSize = totalSize;
    return ApplyReceiveBufferSize();
}

void CIPIngestDevice::FreeBuffer() {
    CIngestDevice::FreeBuffer();
    m_pBuffer.reset();
    m_nBufferSize = 0;
}

bool CIPIngestDevice::GetFileBuffer(uint8_t** buffer, uint32_t* size) {
    if (!CIngestDevice::GetFileBuffer(buffer, size)) return false;
    *buffer = m_pBuffer.get();
    *size = m_nBufferSize;
    return m_pBuffer != nullptr && m_nBufferSize > 0;
}

}  // namespace halvarn
