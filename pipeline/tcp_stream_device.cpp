#include "pipeline/tcp_stream_device.h"

#include "foundation/host_lookup.h"
#include "platform/format.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace halvarn {

CTCPIPIngestDevice::CTCPIPIngestDevice(const CIngestDeviceSettings* settings)
    : CIPIngestDevice(kIngestDeviceTCPIP, settings) {}

CTCPIPIngestDevice::~CTCPIPIngestDevice() {
    Close();
    FreeBuffer();
}

bool CTCPIPIngestDevice::Connect() {
    const CIngestDeviceSettings& s = *m_pSettings;
    sockaddr_in addr{};
    if (!LookupHostBounded(s.m_strTCPIPHost, s.m_nTCPIPPort, kLookupTimeoutMs, &addr, &m_strErrorText)) return false;

    if (!CreateSocket(SOCK_STREAM)) return false;
    if (connect(m_hSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) {
            RecordError(errno);
            return false;
        }
        // The connect is bounded, so a peer that drops our packets cannot hold up a stop.
        pollfd p{m_hSocket, POLLOUT, 0};
        int n;
        do n = poll(&p, 1, kConnectTimeoutMs);
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            RecordError(n == 0 ? ETIMEDOUT : errno);
            return false;
        }
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(m_hSocket, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            RecordError(err ? err : errno);
            return false;
        }
    }
    return true;
}

bool CTCPIPIngestDevice::Listen() {
    if (!CreateSocket(SOCK_STREAM) || !BindSocket(htonl(INADDR_ANY), m_pSettings->m_nTCPIPPort)) return false;
    if (listen(m_hSocket, 1) != 0) {
        RecordError(errno);
        return false;
    }
    m_hListen = m_hSocket;
    return true;
}

bool CTCPIPIngestDevice::Open() {
    if (!CIngestDevice::Open()) return false;
    const bool ok = m_pSettings->m_bTCPIPServer ? Listen() : Connect();
    if (!ok) {
        CloseKeepingError();
        return false;
    }
    m_nLastWaiting = 0;
    m_bFrameSinceConnect = false;
    m_bOpen = true;
    ApplyReceiveBufferSize();
    return true;
}

bool CTCPIPIngestDevice::Close() {
    bool result = StopTransfer();
    if (m_hClient >= 0 && ::close(m_hClient) != 0) {
        RecordError(errno);
        result = false;
    }
    m_hClient = -1;
    if (m_hSocket >= 0 && ::close(m_hSocket) != 0 && result) {
        RecordError(errno);
        result = false;
    }
    m_hSocket = -1;
    m_hListen = -1;
    m_bOpen = false;
    m_nLastWaiting = 0;
    return result;
}

bool CTCPIPIngestDevice::AcceptClient() {
    if (m_hListen < 0) return false;
    pollfd p{m_hListen, POLLIN, 0};
    if (poll(&p, 1, kAcceptWaitMs) <= 0) return false;
    // Accepted sockets do not inherit non-blocking mode.
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    m_hClient = accept4(m_hListen, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (m_hClient < 0) return false;
    if (m_nBufferSize) SetReceiveBufferSize(m_hClient, m_nBufferSize);
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    m_strClient = std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
    m_nLastWaiting = 0;
    m_nClientHeardMs = m_nClientFrameMs = SteadyMs();
    m_strNotice = "Accepted TCP/IP client " + m_strClient;
    return true;
}

void CTCPIPIngestDevice::DropClient() {
    CloseHandle(m_hClient);
    m_nLastWaiting = 0;
}

void CTCPIPIngestDevice::FrameDelivered() {
    m_bFrameSinceConnect = true;
    if (m_hClient >= 0) m_nClientFrameMs = SteadyMs();
}

bool CTCPIPIngestDevice::IsClientSilentWhileAnotherWaits() {
    const int64_t now = SteadyMs();
    if (now - m_nClientFrameMs < m_nClientSilenceMs || !IsAnotherClientWaiting()) return false;
    // With one client at a time, the next connection is taken in place of one that says
    // nothing or trickles bytes that never make a frame.
    const bool heard = now - m_nClientHeardMs < m_nClientSilenceMs;
    m_strNotice = StrFormat("!!! Dropped TCP/IP client %s: %s for %g s while another client waits",
                            m_strClient.c_str(), heard ? "no synchronised frame" : "nothing received",
                            m_nClientSilenceMs / 1000.0);
    return true;
}

bool CTCPIPIngestDevice::IsAnotherClientWaiting() const {
    pollfd p{m_hListen, POLLIN, 0};
    return m_hListen >= 0 && poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

bool CTCPIPIngestDevice::Read(uint8_t** data, uint32_t* length, bool* overflow) {
    CIngestDevice::Read(data, length, overflow);
    if (!data || !length || !overflow) return false;
    *data = m_pBuffer.get();
    *length = 0;
    *overflow = false;  // a stream socket never loses bytes: a slow reader holds the sender back
    if (!m_pBuffer || m_nBufferSize == 0) {
        m_strErrorText = "No receive buffer";
        return false;
    }
    const bool server = m_pSettings->m_bTCPIPServer;
    if (m_bOpen && server && m_hClient < 0 && !AcceptClient()) return true;

    if (server && m_hClient >= 0 && IsClientSilentWhileAnotherWaits()) {
        DropClient();
        return true;
    }

    for (int attempt = 0; attempt < 2; ++attempt) {
        if (m_bOpen) {
            const int fd = server ? m_hClient : m_hSocket;
            int waiting = 0;
            bool failed = ioctl(fd, FIONREAD, &waiting) != 0;
            if (failed) RecordError(errno);
            if (!failed) {
                const int half = int(m_nBlockSize / 2);
                bool take = waiting > half;
                if (!take) {
                    pollfd p{fd, POLLIN | POLLRDHUP, 0};
                    const bool finished = poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
                    // The peer may have sent its last bytes and closed since they were counted:
                    // counted again, they are taken before the close is.
                    if (finished && ioctl(fd, FIONREAD, &waiting) != 0) waiting = 0;
                    if (finished && waiting == 0) {
                        m_strErrorText = "Connection closed by the peer";
                        failed = true;
                    } else if (finished || (waiting > 0 && waiting == m_nLastWaiting &&
                                            SteadyMs() - m_nWaitingSince >= kTailWaitMs)) {
                        take = true;
                    } else {
                        if (waiting != m_nLastWaiting) m_nWaitingSince = SteadyMs();
                        if (waiting > 0) m_nClientHeardMs = SteadyMs();
                        m_nLastWaiting = waiting;
                        m_strErrorText.clear();
                        return true;
                    }
                }
                if (take) {
                    const size_t want = std::min<size_t>(size_t(waiting), m_nBufferSize);
                    const ssize_t got = recv(fd, m_pBuffer.get(), want, MSG_DONTWAIT);
                    if (got > 0) {
                        m_nLastWaiting = 0;
                        m_nClientHeardMs = SteadyMs();
                        *length = uint32_t(got);
                        return true;
                    }
                    if (got == 0)
                        m_strErrorText = "Connection closed by the peer";
                    else
                        RecordError(errno);
                    failed = true;
                }
            }
        }
        // The connection failed or is gone.
        if (server && m_bOpen) {
            // Go back to waiting for the next client instead of failing for good.
            DropClient();
            return true;
        }
        if (attempt == 1) break;
        if (server) {
            m_strErrorText = "Not open";
        } else if (m_bOpen && !m_bFrameSinceConnect) {
            // A connection that delivered no frame is not made again at once: the data link
            // layer tries again at its own pace, so a peer that takes each connection and drops
            // it (or babbles and hangs up) is not called in a loop.
            break;
        } else {
            // A sender that restarts is called again at once, once per read. Should that fail,
            // the read fails for the reason the connection ended, not for the new call's.
            const std::string reason = m_strErrorText;
            if (!Open() && !reason.empty()) m_strErrorText = reason;
        }
    }
    return false;
}

}  // namespace halvarn
