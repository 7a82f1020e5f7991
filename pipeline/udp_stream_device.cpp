/*
 * Gathers UDP datagrams in the receive buffer and hands them to the caller in blocks. Open binds
 * the socket, joins the multicast group if one is set and notes the system's drop count; Read then
 * drains the socket and returns either a block or a zero length, keeping what has gathered for the
 * next call. m_nPending says how much of the buffer is filled, and Open, Close and AllocateBuffer
 * reset it because gathered bytes belong to one socket and one buffer. A loss stays in m_bOverflow
 * until a block carries it out.
 */
#include "pipeline/udp_stream_device.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halvarn {

CUDPIPIngestDevice::CUDPIPIngestDevice(const CIngestDeviceSettings* settings)
    : CIPIngestDevice(kIngestDeviceUDPIP, settings) {}

// Close runs StopTransfer, so the buffer is freed only after that.
CUDPIPIngestDevice::~CUDPIPIngestDevice() {
    Close();
    FreeBuffer();
}

// Both addresses are parsed before the socket is created, so a mistyped one leaves nothing to
// close. After a later failure the socket is still in m_hSocket, and Open calls CloseKeepingError.
bool CUDPIPIngestDevice::Bind() {
    const CIngestDeviceSettings& s = *m_pSettings;
    in_addr local{htonl(INADDR_ANY)};
    if (!s.m_bUDPIPAnyInterface && inet_pton(AF_INET, s.m_strUDPIPInterface.c_str(), &local) != 1) {
        m_strErrorText = "Invalid interface address \"" + s.m_strUDPIPInterface + "\"";
        return false;
    }
    in_addr group{};
    if (s.m_bUDPIPMulticast && inet_pton(AF_INET, s.m_strUDPIPMulticastGroup.c_str(), &group) != 1) {
        m_strErrorText = "Invalid multicast group \"" + s.m_strUDPIPMulticastGroup + "\"";
        return false;
    }
    if (!CreateSocket(SOCK_DGRAM)) return false;
    // A multicast receiver binds to the any-address and joins on the chosen interface.
    if (!BindSocket(s.m_bUDPIPMulticast ? htonl(INADDR_ANY) : local.s_addr, s.m_nUDPIPPort)) return false;
    if (s.m_bUDPIPMulticast) {
        ip_mreq mreq{};
        mreq.imr_multiaddr = group;
        mreq.imr_interface = local;
        if (setsockopt(m_hSocket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
            RecordError(errno);
            return false;
        }
    }
    return true;
}

// Falls back to the last count seen when the system gives none, so that Read finds no difference
// and reports no loss. The length test makes sure the drop entry was really filled in.
uint32_t CUDPIPIngestDevice::DropCount() const {
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t len = sizeof info;
    if (m_hSocket < 0 || getsockopt(m_hSocket, SOL_SOCKET, SO_MEMINFO, info, &len) != 0 || len <= SK_MEMINFO_DROPS * 4)
        return m_nDropCount;
    return info[SK_MEMINFO_DROPS];
}

bool CUDPIPIngestDevice::Open() {
    if (!CIngestDevice::Open()) return false;
    if (!Bind()) {
        CloseKeepingError();
        return false;
    }
    m_bOpen = true;
    m_nPending = 0;
    // Zero first, because DropCount returns this member when it fails; a count from an earlier
    // socket must not survive.
    m_nDropCount = 0;
    m_nDropCount = DropCount();
    m_bOverflow = false;
    ApplyReceiveBufferSize();
    return true;
}

bool CUDPIPIngestDevice::Close() {
    bool result = StopTransfer();
    // Only a device that was open reports a failing close. A socket left by a failed Bind is
    // closed without recording an error.
    if (m_bOpen && m_hSocket >= 0 && ::close(m_hSocket) != 0) {
        RecordError(errno);
        result = false;
    } else if (!m_bOpen && m_hSocket >= 0) {
        ::close(m_hSocket);
    }
    m_hSocket = -1;
    m_bOpen = false;
    m_nPending = 0;
    return result;
}

bool CUDPIPIngestDevice::AllocateBuffer(uint32_t totalSize) {
    m_nPending = 0;
    return CIPIngestDevice::AllocateBuffer(totalSize);
}

// True with length 0 means that nothing is ready yet. The block lies in the device's own buffer,
// and the next call fills it from the start again, so the caller must be done with it by then.
bool CUDPIPIngestDevice::Read(uint8_t** data, uint32_t* length, bool* overflow) {
    if (!CIngestDevice::Read(data, length, overflow)) {
        if (data && length && overflow) m_strErrorText = "Not open";
        return false;
    }
    *data = m_pBuffer.get();
    *length = 0;
    *overflow = false;
    if (!m_pBuffer || m_nBufferSize == 0) {
        m_strErrorText = "No receive buffer";
        return false;
    }
    bool gotNew = false;
    while (m_nPending < m_nBufferSize) {
        const uint32_t space = m_nBufferSize - m_nPending;
        // With an empty buffer the size is not asked for: a datagram larger than the whole buffer
        // would never fit, so it is taken cut short and flagged.
        if (m_nPending > 0) {
            // On Linux this is the size of the next datagram only: leave it queued when it
            // does not fit behind what has gathered.
            int next = 0;
            if (ioctl(m_hSocket, FIONREAD, &next) != 0) {
                RecordError(errno);
                return false;
            }
            if (uint32_t(next) > space) break;
        }
        iovec iov{m_pBuffer.get() + m_nPending, space};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        const ssize_t got = recvmsg(m_hSocket, &msg, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            RecordError(errno);
            return false;
        }
        if (msg.msg_flags & MSG_TRUNC) m_bOverflow = true;  // larger than the whole buffer
        // A result of 0 is an empty datagram, not the end of the stream, and the loop goes on.
        m_nPending += uint32_t(got);
        gotNew = true;
    }
    // The system counts the datagrams it dropped because the socket's queue was full: a
    // reader that fell behind learns of its loss here.
    const uint32_t drops = DropCount();
    if (drops != m_nDropCount) m_bOverflow = true;
    m_nDropCount = drops;
    const int64_t now = SteadyMs();
    if (gotNew) m_nLastArrival = now;
    // With a block size of 8192, 4097 bytes go out at once, while 4096 wait for more data or for
    // the tail time. A full buffer goes out in any case, as the loop above could take nothing
    // more.
    if (m_nPending > m_nBlockSize / 2 || m_nPending == m_nBufferSize ||
        (m_nPending > 0 && now - m_nLastArrival >= kTailWaitMs)) {
        *length = m_nPending;
        *overflow = m_bOverflow;
        m_nPending = 0;
        m_bOverflow = false;
    }
    return true;
}

}  // namespace halvarn
