#include "outputs/tcpip_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "outputs/segment_data.h"
#include "layers/layer.h"
#include "platform/format.h"

namespace halvarn {

namespace {

constexpr int kAlarmCritical = 2;
// The wait for a client looks at the layer's stop request this often.
constexpr int kStopPollMs = 100;

const char* PeerName(const CTCPIPOutputState* state) { return state->server ? "client" : "host"; }

// A blocking socket whose sends give up after stallMs without progress.
void MakeBlockingWithSendTimeout(int handle, int stallMs) {
    const int flags = fcntl(handle, F_GETFL);
    if (flags != -1) fcntl(handle, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{stallMs / 1000, (stallMs % 1000) * 1000};
    setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

// --- State, job, settings ---------------------------------------------------------------------

void CTCPIPOutputState::Reset() {
    CDataOutputState::Reset();
    open = false;
    server = false;
    port = 0;
    alarmRaised = false;
    listener.Close();
    connection.Close();
}

void CTCPIPOutputJob::DescribeValues(CSettingsValues& v) {
    CDataOutputJob::DescribeValues(v);
    v.Flag("Server", server, false);
    v.Text("Socket host", host, "");
    v.Dword("Socket port", port, 0);
}

std::string CTCPIPOutputJob::GetDescription() const {
    return CDataOutputJob::GetDescription() + "\r\nRole: " + (server ? "Server" : "Client") +
           (server ? std::string() : "\r\nHost: " + host) + "\r\nPort: " + std::to_string(port);
}

// --- The connection ---------------------------------------------------------------------------

void CTCPIPOutput::SetTimeouts(int acceptWaitMs, int connectWaitMs, int writeStallMs) {
    m_nAcceptWaitMs = acceptWaitMs;
    m_nConnectWaitMs = connectWaitMs;
    m_nWriteStallMs = writeStallMs;
}

CDataOutputState* CTCPIPOutput::CreateJobState() {
    try {
        return new CTCPIPOutputState;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void CTCPIPOutput::DeleteJobState(CDataOutputState* state) {
    CloseConnection(dynamic_cast<CTCPIPOutputState*>(state));
    CDataOutput::DeleteJobState(state);
}

bool CTCPIPOutput::SetCurrentJob(CDataOutputJob* baseJob) {
    if (!CDataOutput::SetCurrentJob(baseJob)) return false;
    auto* job = dynamic_cast<CTCPIPOutputJob*>(baseJob);
    auto* state = dynamic_cast<CTCPIPOutputState*>(m_pCurrentState);
    if (!job || !state) return false;
    if (!state->open || state->server != job->server || state->host != job->host ||
        state->port != static_cast<int>(job->port)) {
        CloseConnection(state);  // its lines name the connection as it was
        state->server = job->server;
        state->host = job->host;
        state->port = static_cast<int>(job->port);
        OpenConnection(state, false);
    }
    return true;
}

bool CTCPIPOutput::OpenConnection(CTCPIPOutputState* state, bool reopen) {
    if (!state) return false;
    if (reopen) CloseConnection(state);
    if (state->port <= 0 || state->port > 65535 || (!state->server && state->host.empty())) return state->open;
    if (state->server) {
        if (!state->listener.Create(state->port, 1, CWizSyncSocket::kStream)) {
            Log(StrFormat("!!! Could not listen on port %d - %s", state->port,
                          CWizSyncSocket::GetErrorText(CWizSyncSocket::GetLastError()).c_str()));
            if (!state->alarmRaised) {
                RaiseAlarm(StrFormat("Could not listen on port %d.", state->port), kAlarmCritical);
                state->alarmRaised = true;
            }
            CloseConnection(state);
            return state->open;
        }
        // The alarm flag stays until data goes out: a peer that takes the connection and then
        // fails every send alarms once.
        state->open = true;
        Log(StrFormat("Listening on port %d", state->port));
        return true;
    }
    if (!state->connection.Connect(state->host.c_str(), state->port, 0, m_nWriteStallMs, m_nConnectWaitMs)) {
        const std::string why = CWizSyncSocket::GetErrorText(CWizSyncSocket::GetLastError());
        state->connection.Close();
        Log(StrFormat("!!! Could not open connection to port %d on \"%s\" - %s", state->port, state->host.c_str(),
                      why.c_str()));
        if (!state->alarmRaised) {
            RaiseAlarm("Could not open connection to host.", kAlarmCritical);
            state->alarmRaised = true;
        }
        CloseConnection(state);
        return state->open;
    }
    state->open = true;
    Log(StrFormat("Opened connection to port %d on \"%s\"", state->port, state->host.c_str()));
    return true;
}

void CTCPIPOutput::CloseConnection(CTCPIPOutputState* state) {
    if (!state || !state->open) return;
    if (state->server) {
        CloseClient(state);
        state->listener.Close();
        Log(StrFormat("Stopped listening on port %d", state->port));
    } else {
        state->connection.Close();
        Log(StrFormat("Closed connection to port %d on \"%s\"", state->port, state->host.c_str()));
    }
    state->open = false;
}

void CTCPIPOutput::CloseClient(CTCPIPOutputState* state) {
    if (!state || !state->open || !state->server || !state->connection.IsOpen()) return;
    state->connection.Close();
    Log(StrFormat("Closed connection on port %d", state->port));
}

bool CTCPIPOutput::StopRequested() { return m_pLayer && m_pLayer->IsStopRequested(); }

bool CTCPIPOutput::AcceptClient(CTCPIPOutputState* state) {
    SetStatusText(StrFormat("Waiting for a client on port %d", state->port));
    Log(StrFormat("Waiting for a client on port %d", state->port));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_nAcceptWaitMs);
    for (;;) {
        if (StopRequested()) {
            Log(StrFormat("!!! Stopped waiting for a client on port %d", state->port));
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            Log(StrFormat("!!! No client connected on port %d within %d s", state->port, m_nAcceptWaitMs / 1000));
            return false;
        }
        pollfd pfd{state->listener.GetHandle(), POLLIN, 0};
        const int n = poll(&pfd, 1, static_cast<int>(std::min<long long>(left, kStopPollMs)));
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        const int handle = state->listener.Accept();
        if (handle == CWizSyncSocket::kInvalid) {
            // The listening socket is non-blocking: a client that left before we took it.
            if (CWizSyncSocket::GetLastError() == CWizSyncSocket::MapErrno(EAGAIN)) continue;
            break;
        }
        MakeBlockingWithSendTimeout(handle, m_nWriteStallMs);
        state->connection.Attach(handle, CWizSyncSocket::kStream);
        Log(StrFormat("Accepted connection on port %d", state->port));
        return true;
    }
    Log(StrFormat("!!! Could not accept a connection on port %d - %s", state->port,
                  CWizSyncSocket::GetErrorText(CWizSyncSocket::GetLastError()).c_str()));
    return false;
}

bool CTCPIPOutput::PeerClosed(CWizSyncSocket& socket) {
    pollfd pfd{socket.GetHandle(), POLLIN, 0};
    if (poll(&pfd, 1, 0) <= 0) return false;
    if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) return true;
    char byte;
    const ssize_t n = recv(socket.GetHandle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

namespace {
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

void CTCPIPOutput::StartProduct() { m_nProductDeadlineMs = m_nProductMs > 0 ? SteadyMs() + m_nProductMs : 0; }

// Sends in slices of time, so that a stop, a stall and the product's whole time are each seen
// within kStopPollMs, whatever pace the peer reads at.
bool CTCPIPOutput::WriteAll(CTCPIPOutputState* state, const uint8_t* data, size_t length) {
    if (!state->connection.IsOpen()) return false;
    // A peer that has gone would swallow the first write into our send buffer unseen.
    if (PeerClosed(state->connection)) return false;
    const int handle = state->connection.GetHandle();
    int64_t progressMs = SteadyMs();
    for (size_t done = 0; done < length;) {
        if (StopRequested()) {
            Log(StrFormat("!!! Stopped sending to the %s for the stop", PeerName(state)));
            return false;
        }
        const int64_t now = SteadyMs();
        if (m_nProductDeadlineMs && now >= m_nProductDeadlineMs) {
            Log(StrFormat("!!! The %s did not take the product within %d s", PeerName(state), m_nProductMs / 1000));
            return false;
        }
        if (now - progressMs >= m_nWriteStallMs) {
            Log(StrFormat("!!! The %s took nothing for %d s", PeerName(state), m_nWriteStallMs / 1000));
            return false;
        }
        pollfd pfd{handle, POLLOUT, 0};
        const int ready = poll(&pfd, 1, kStopPollMs);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        const ssize_t n = send(handle, data + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            progressMs = SteadyMs();
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool CTCPIPOutput::SendProduct(CTCPIPOutputState* state, const std::function<bool(const PieceSender&)>& deliver) {
    if (!state || !state->open) return false;
    const char* peer = PeerName(state);
    bool failed = false, writeFailed = false;
    const PieceSender sendPiece = [&](const uint8_t* data, uint64_t length) {
        if (state->server && !state->connection.IsOpen() && !AcceptClient(state)) {
            failed = true;
            return false;
        }
        if (!WriteAll(state, data, static_cast<size_t>(length))) {
            failed = writeFailed = true;
            return false;
        }
        Log(StrFormat("Sent %llu bytes to %s", static_cast<unsigned long long>(length), peer));
        return true;
    };
    bool sent = deliver(sendPiece);
    // A product out of time gets no second connection.
    const bool inTime = !m_nProductDeadlineMs || SteadyMs() < m_nProductDeadlineMs;
    if (!sent && writeFailed && inTime && !StopRequested()) {
        Log(StrFormat("!!! Failed to send data to %s - reconnecting and retrying", peer));
        bool reconnected;
        if (state->server) {
            CloseClient(state);
            reconnected = AcceptClient(state);
        } else {
            reconnected = OpenConnection(state, true);
        }
        failed = false;
        sent = reconnected && deliver(sendPiece);
        if (!reconnected) failed = true;
    }
    if (sent) {
        state->alarmRaised = false;
        return true;
    }
    // A piece that could not be read is the product's failure, not the peer's.
    if (!failed) return false;
    Log(StrFormat("!!! Failed to send data to %s", peer));
    if (state->server)
        CloseClient(state);
    else
        CloseConnection(state);
    if (!state->alarmRaised) {
        RaiseAlarm(StrFormat("Data could not be sent to the %s.", peer), kAlarmCritical);
        state->alarmRaised = true;
    }
    return false;
}

// --- The xRIT kind ------------------------------------------------------------------------------

bool CXRITTCPIPOutput::AcceptJob(CDataOutputJob* job, bool allowIncomplete, bool freshSet, bool, bool) {
    return AcceptFreshSet(job, allowIncomplete, freshSet);
}

bool CXRITTCPIPOutput::Produce(CDataOutputJob* job) {
    if (!CDataOutput::Produce(job)) return false;
    auto* state = dynamic_cast<CTCPIPOutputState*>(m_pCurrentState);
    if (!state || !state->open) return false;
    StartProduct();
    // The segments after one that failed would reach the peer as a corrupted product, so each
    // delivery ends there.
    return SendProduct(state, [this](const PieceSender& send) { return DeliverSegmentData(*this, send, true); });
}

void RegisterTCPIPOutputs() {
    RegisterDataOutputSettings({CTCPIPOutputSettings::kOutputTypeId}, [] { return new CTCPIPOutputSettings; });
    RegisterDataOutput({CTCPIPOutputSettings::kOutputTypeId}, [](CLayer* layer) { return new CXRITTCPIPOutput(layer); });
}

}  // namespace halvarn
