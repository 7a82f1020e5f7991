#include "outputs/tcpip_output.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <cstring>
#include <utility>

#include "foundation/address_connect.h"
#include "foundation/host_lookup.h"
#include "outputs/segment_data.h"
#include "layers/layer.h"
#include "platform/descriptors.h"
#include "platform/file_helpers.h"
#include "platform/format.h"

namespace halvarn {

namespace {

constexpr int kAlarmCritical = 2;
// The wait for a client looks at the layer's stop request this often.
constexpr int kStopPollMs = 100;
// The wait for the peer's acknowledgements, which no event announces, starts this short and
// doubles while nothing comes, up to kLongestWaitUs: a peer that acknowledges at once is seen
// at once, one that takes nothing wakes the sender only a few times a second.
constexpr int64_t kFirstWaitUs = 20;
constexpr int64_t kLongestWaitUs = 250000;
// At a stop, bytes that have all left this host may reach the peer still: their
// acknowledgement is awaited this long (a delayed one comes within 40 ms on Linux).
constexpr int kStopGraceMs = 200;

// While the station has no descriptor for a connection, the sender looks this often whether it
// has one again.
constexpr int kDescriptorLookMs = 1000;

// Products waiting for a peer in every TCP/IP output of the process, the one under way included.
std::atomic<size_t> g_waiting{0};

void Unwait(size_t n) { g_waiting -= n; }

const char* PeerName(const CTCPIPOutputState* state) { return state->server ? "client" : "host"; }

// An opening failed for want of descriptors (the socket's error, or none to be had now): a fault
// of the station, not of the peer.
bool NoDescriptors(int socketError) {
    return socketError == CWizSyncSocket::MapErrno(EMFILE) || socketError == CWizSyncSocket::MapErrno(ENFILE) ||
           ShortOfDescriptors();
}

// The bytes written to the socket that have not left this host yet; false when unknown.
bool NotSent(int handle, uint64_t* bytes) {
    int n = 0;
    if (ioctl(handle, SIOCOUTQNSD, &n) != 0 || n < 0) return false;
    *bytes = static_cast<uint64_t>(n);
    return true;
}

const char* Plural(size_t n) { return n == 1 ? "" : "s"; }

// A reason as the start of an alarm's sentence.
std::string Capitalised(std::string text) {
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// In the unit of the queue's bound (256 MB = 256 x 2^20 bytes).
std::string Megabytes(uint64_t bytes) { return StrFormat("%.1f MB", static_cast<double>(bytes) / (1 << 20)); }

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A blocking socket whose sends give up after stallMs without progress.
void MakeBlockingWithSendTimeout(int handle, int stallMs) {
    const int flags = fcntl(handle, F_GETFL);
    if (flags != -1) fcntl(handle, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{stallMs / 1000, (stallMs % 1000) * 1000};
    setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The bytes written to the socket that its peer has not acknowledged yet; false when unknown.
bool Unacknowledged(int handle, uint64_t* bytes) {
    int n = 0;
    if (ioctl(handle, SIOCOUTQ, &n) != 0 || n < 0) return false;
    *bytes = static_cast<uint64_t>(n);
    return true;
}

// Closes the socket. Bytes still unacknowledged are discarded with a reset, so that nothing
// more reaches a peer the sender has given up on or stopped sending to.
void Abort(CWizSyncSocket& socket) {
    if (!socket.IsOpen()) return;
    uint64_t unacknowledged = 0;
    if (Unacknowledged(socket.GetHandle(), &unacknowledged) && unacknowledged > 0) {
        const linger reset{1, 0};
        setsockopt(socket.GetHandle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    socket.Close();
}

}  // namespace

// --- State, job, settings ---------------------------------------------------------------------

CTCPIPOutputState::CTCPIPOutputState() : wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    CTCPIPOutputState::Reset();
}

CTCPIPOutputState::~CTCPIPOutputState() {
    if (wakeFd >= 0) close(wakeFd);
}

void CTCPIPOutputState::Reset() {
    CDataOutputState::Reset();
    open = false;
    server = false;
    port = 0;
    alarmRaised = false;
    why.clear();
    ledger.Clear();
    piece = offset = 0;
    productDeadlineMs = progressMs = awaySinceMs = 0;
    descriptorsShort = false;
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

CTCPIPOutput::~CTCPIPOutput() {
    size_t unsent = 0;
    std::string peer = "host";
    for (auto& [id, base] : m_jobStates) {
        auto* state = dynamic_cast<CTCPIPOutputState*>(base);
        if (!state) continue;
        unsent += EndSender(state).size();
        peer = PeerName(state);
    }
    for (const auto& [id, kept] : m_kept) unsent += kept.size();
    if (!unsent) return;
    Unwait(unsent);
    Log(StrFormat("!!! Dropped at close: %zu product%s not sent to the %s", unsent, Plural(unsent), peer.c_str()));
    // Products are lost here, as a send cut short is: the operator hears of it as of that.
    if (m_pLayer)
        m_pLayer->Alarm(StrFormat("TCP/IP output: %zu product%s not sent to the %s dropped at the close.", unsent,
                                  Plural(unsent), peer.c_str()),
                        kAlarmCritical);
}

size_t CTCPIPOutput::ProductsWaiting() { return g_waiting; }

void CTCPIPOutput::Drop(size_t n, const std::string& line, const std::string& alarm) {
    Unwait(n);
    Log(line);
    // Lost products, as at the close: the operator hears of them as of those.
    if (m_pLayer) m_pLayer->Alarm("TCP/IP output: " + alarm, kAlarmCritical);
}

bool CTCPIPOutput::DestroyJobStates() {
    m_bStopping = true;
    const bool result = CDataOutput::DestroyJobStates();
    m_bStopping = false;
    return result;
}

void CTCPIPOutput::DeleteJobState(CDataOutputState* base) {
    if (auto* state = dynamic_cast<CTCPIPOutputState*>(base)) {
        state->stopping = m_bStopping;
        std::deque<TTCPIPProduct> unsent = EndSender(state);
        if (!unsent.empty()) {
            const size_t n = unsent.size();
            if (m_bStopping && state->jobId >= 0) {
                // Said as it stands: a stop keeps them for the next start, a close drops them.
                // The stop's reset was no fault of the peer: each keeps its one retry.
                for (TTCPIPProduct& product : unsent) product.cut = false;
                std::deque<TTCPIPProduct>& kept = m_kept[state->jobId];
                kept.insert(kept.end(), std::make_move_iterator(unsent.begin()), std::make_move_iterator(unsent.end()));
                StateLog(state, StrFormat("%zu product%s not sent to the %s, which has not taken %s", n, Plural(n),
                                          PeerName(state), n == 1 ? "it" : "them"));
            } else {
                const bool edited = m_pSettings && m_pSettings->FindJobEditedFrom(static_cast<uint32_t>(state->jobId));
                const char* peer = PeerName(state);
                const char* how = edited ? "edited" : "deleted";
                Drop(n, StrFormat("!!! Dropped %zu product%s not sent to the %s: the job was %s", n, Plural(n), peer, how),
                     StrFormat("%zu product%s not sent to the %s dropped: the job was %s.", n, Plural(n), peer, how));
            }
        }
        CloseConnection(state);
    }
    CDataOutput::DeleteJobState(base);
}

bool CTCPIPOutput::SetCurrentJob(CDataOutputJob* baseJob) {
    if (!CDataOutput::SetCurrentJob(baseJob)) return false;
    auto* job = dynamic_cast<CTCPIPOutputJob*>(baseJob);
    auto* state = dynamic_cast<CTCPIPOutputState*>(m_pCurrentState);
    if (!job || !state) return false;
    NoteJob(state, *job);
    return true;
}

void CTCPIPOutput::NoteJob(CTCPIPOutputState* state, const CTCPIPOutputJob& job) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->jobId = static_cast<int32_t>(job.id);
    state->name = m_strName;
    state->title = "\"" + job.GetTitle() + "\"";
    state->wantServer = job.server;
    state->wantHost = job.host;
    state->wantPort = static_cast<int>(job.port);
    // What a stop left unsent goes before anything new.
    if (auto kept = m_kept.find(state->jobId); kept != m_kept.end()) {
        const size_t n = kept->second.size();
        for (auto it = kept->second.rbegin(); it != kept->second.rend(); ++it) {
            state->queuedBytes += it->bytes;
            state->queue.push_front(std::move(*it));
        }
        m_kept.erase(kept);
        if (n)
            Log(StrFormat("Sending %zu product%s kept over the stop, each from its first segment, before newer ones",
                          n, Plural(n)));
    }
}

void CTCPIPOutput::Idle(const CDataOutputSettings* settings) {
    if (m_kept.empty() || !settings) return;
    if (m_strName.empty()) m_strName = settings->GetKindName();
    for (auto it = m_kept.begin(); it != m_kept.end();) {
        const CTCPIPOutputJob* job = nullptr;
        for (const auto& candidate : settings->jobs)
            if (candidate && static_cast<int32_t>(candidate->id) == it->first)
                job = dynamic_cast<const CTCPIPOutputJob*>(candidate.get());
        if (!job) {
            const size_t n = it->second.size();
            const char* how = settings->FindJobEditedFrom(static_cast<uint32_t>(it->first)) ? "edited" : "deleted";
            Drop(n, StrFormat("!!! Dropped %zu product%s kept for the next start: the job was %s", n, Plural(n), how),
                 StrFormat("%zu product%s kept for the next start dropped: the job was %s.", n, Plural(n), how));
            it = m_kept.erase(it);
            continue;
        }
        if (!settings->enabled || !job->enabled) {
            ++it;  // they wait for the job to be enabled again
            continue;
        }
        const int32_t id = it->first;
        ++it;
        CDataOutputState*& slot = m_jobStates[id];
        if (!slot) slot = CreateJobState();
        if (!slot) {
            m_jobStates.erase(id);
            continue;
        }
        auto* state = static_cast<CTCPIPOutputState*>(slot);
        NoteJob(state, *job);  // takes the kept products
        WakeSender(state);
    }
}

bool CTCPIPOutput::OpenConnection(CTCPIPOutputState* state, bool reopen) {
    if (!state) return false;
    if (reopen) CTCPIPOutput::CloseConnection(state);
    state->why.clear();
    state->ledger.Clear();
    state->piece = state->offset = 0;
    if (state->port <= 0 || state->port > 65535 || (!state->server && state->host.empty())) {
        state->why = "the job names no port or host";
        return state->open;
    }
    if (state->server) {
        if (!state->listener.Create(state->port, 1, CWizSyncSocket::kStream)) {
            state->why = CWizSyncSocket::GetErrorText(CWizSyncSocket::GetLastError());
            StateLog(state, StrFormat("!!! Could not listen on port %d for %s - %s", state->port,
                                      TitleOf(state).c_str(), state->why.c_str()));
            StateAlarm(state, StrFormat("Could not listen on port %d. %s.", state->port, state->why.c_str()));
            CTCPIPOutput::CloseConnection(state);
            return state->open;
        }
        // The alarm flag stays until data goes out: a peer that takes the connection and then
        // fails every send alarms once.
        state->open = true;
        StateLog(state, StrFormat("Listening on port %d for %s", state->port, TitleOf(state).c_str()));
        return true;
    }
    // The name server is awaited in slices, as the connect is: a stop or a close ends both at
    // once. The lookup has the time the resolver takes to reach its next name server when one
    // does not answer. The connect goes through every address of the name in the resolver's
    // order ("localhost" is ::1 and 127.0.0.1, and the peer may listen on one alone), again
    // while the peer refuses, within its own bound; between those tries it waits on the sender's
    // wake, which a stop, a close or the job's end sets.
    const auto ended = [this, state] { return Ended(state); };
    const auto wait = [this, state](int ms) { WaitForWake(state, ms); };
    std::vector<sockaddr_storage> addresses;
    bool connected = state->lookup.Lookup(state->host, state->port, m_nLookupMs, &addresses, &state->why,
                                          m_lookup.load(), ended);
    if (connected)
        connected = ConnectToAddresses(&state->connection, addresses, m_nWriteStallMs, m_nConnectWaitMs, ended,
                                       &state->why, wait);
    if (!connected) {
        state->connection.Close();
        if (Ended(state)) {
            state->why = "the ingester stops";  // no outage: said by the send it was for
            return state->open;
        }
        StateLog(state, StrFormat("!!! Could not open connection to port %d on \"%s\" for %s - %s", state->port,
                                  state->host.c_str(), TitleOf(state).c_str(), state->why.c_str()));
        StateAlarm(state, StrFormat("Could not open connection to host. Port %d on \"%s\": %s.", state->port,
                                    state->host.c_str(), Capitalised(state->why).c_str()));
        CTCPIPOutput::CloseConnection(state);
        return state->open;
    }
    state->open = true;
    StateLog(state, StrFormat("Opened connection to port %d on \"%s\" for %s", state->port, state->host.c_str(),
                              TitleOf(state).c_str()));
    return true;
}

void CTCPIPOutput::CloseConnection(CTCPIPOutputState* state) {
    if (!state || !state->open) return;
    if (state->server) {
        CloseClient(state);
        state->listener.Close();
        StateLog(state, StrFormat("Stopped listening on port %d for %s", state->port, TitleOf(state).c_str()));
    } else {
        Abort(state->connection);
        StateLog(state, StrFormat("Closed connection to port %d on \"%s\" for %s", state->port, state->host.c_str(),
                                  TitleOf(state).c_str()));
    }
    state->ledger.Clear();
    state->piece = state->offset = 0;
    state->open = false;
}

void CTCPIPOutput::CloseClient(CTCPIPOutputState* state) {
    if (!state || !state->open || !state->server || !state->connection.IsOpen()) return;
    Abort(state->connection);
    state->ledger.Clear();
    state->piece = state->offset = 0;
    StateLog(state, StrFormat("Closed connection on port %d for %s", state->port, TitleOf(state).c_str()));
}

bool CTCPIPOutput::StopRequested() const { return m_pLayer && m_pLayer->IsStopRequested(); }

bool CTCPIPOutput::Closing() const { return m_pLayer && m_pLayer->IsClosing(); }

bool CTCPIPOutput::Ended(const CTCPIPOutputState* state) const { return state->quit || StopRequested(); }

std::string CTCPIPOutput::TitleOf(CTCPIPOutputState* state) {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->title;
}

std::string CTCPIPOutput::PeerText(const CTCPIPOutputState* state) {
    return state->server ? StrFormat("client on port %d", state->port)
                         : StrFormat("host \"%s\" port %d", state->host.c_str(), state->port);
}

void CTCPIPOutput::StateLog(CTCPIPOutputState* state, const std::string& text) {
    std::string name;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        name = state->name;
    }
    if (m_pLayer) m_pLayer->Log(name.empty() ? text : name + " output: " + text);
}

void CTCPIPOutput::StateAlarm(CTCPIPOutputState* state, const std::string& text) {
    if (state->alarmRaised.exchange(true)) return;
    std::string name;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        name = state->name;
    }
    if (m_pLayer) m_pLayer->Alarm(name.empty() ? text : name + " output: " + text, kAlarmCritical);
}

std::string CTCPIPOutput::AcceptClient(CTCPIPOutputState* state) {
    StateLog(state, StrFormat("Waiting for a client on port %d", state->port));
    const int waitMs = m_nAcceptWaitMs;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (Ended(state)) {
            StateLog(state, StrFormat("!!! Stopped waiting for a client on port %d", state->port));
            return "the ingester stops";
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return StrFormat("no client connected on port %d within %s", state->port, SecondsText(waitMs).c_str());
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
        StateLog(state, StrFormat("Accepted connection on port %d", state->port));
        return {};
    }
    return StrFormat("could not accept a connection on port %d: %s", state->port,
                     CWizSyncSocket::GetErrorText(CWizSyncSocket::GetLastError()).c_str());
}

TTCPIPProduct* CTCPIPOutput::Waiting(CTCPIPOutputState* state, size_t index) {
    // Only the sender takes from the queue, and what the layer adds behind moves no product.
    std::lock_guard<std::mutex> lock(state->mutex);
    return index < state->queue.size() ? &state->queue[index] : nullptr;
}

bool CTCPIPOutput::TakeAcknowledged(CTCPIPOutputState* state, std::string* why) {
    if (!state->connection.IsOpen() || !state->ledger.Products()) return true;
    uint64_t unacknowledged = 0;
    if (!Unacknowledged(state->connection.GetHandle(), &unacknowledged)) {
        *why = std::strerror(errno);
        return false;
    }
    const uint64_t before = state->ledger.Acknowledged();
    const size_t whole = state->ledger.Acknowledge(unacknowledged);
    if (state->ledger.Acknowledged() > before) {
        // The peer takes bytes: it is there, however slowly it reads.
        state->progressMs = SteadyMs();
        state->awaySinceMs = 0;
    }
    for (size_t i = 0; i < whole; ++i) {
        TTCPIPProduct done;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            done = std::move(state->queue.front());
            state->queue.pop_front();
            state->queuedBytes -= done.bytes;
        }
        Unwait(1);
        state->alarmRaised = false;
        StateLog(state, StrFormat("Sent %llu bytes of %s to %s", static_cast<unsigned long long>(done.bytes),
                                  done.what.c_str(), PeerText(state).c_str()));
    }
    // The next product's whole time starts once the peer is at it.
    if (whole) {
        const int productMs = m_nProductMs;
        state->productDeadlineMs = state->ledger.Products() && productMs > 0 ? SteadyMs() + productMs : 0;
    }
    return true;
}

bool CTCPIPOutput::WriteWaiting(CTCPIPOutputState* state, bool* full, std::string* why) {
    *full = false;
    const int handle = state->connection.GetHandle();
    CTcpStreamLedger& ledger = state->ledger;
    for (;;) {
        if (!ledger.Writing()) {
            // The next product, unless the job's connection changed: the new one takes it.
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                if (state->wantServer != state->server || state->wantHost != state->host ||
                    state->wantPort != state->port)
                    return true;
            }
            TTCPIPProduct* next = Waiting(state, ledger.Products());
            if (!next) return true;
            if (!ledger.Products()) {
                const int productMs = m_nProductMs;
                state->productDeadlineMs = productMs > 0 ? SteadyMs() + productMs : 0;
                state->progressMs = SteadyMs();
            }
            ledger.Begin(next->bytes);
            state->piece = state->offset = 0;
            continue;
        }
        const TTCPIPProduct* product = Waiting(state, ledger.Products() - 1);
        const std::vector<std::string>& pieces = product->pieces;
        while (state->piece < pieces.size() && state->offset == pieces[state->piece].size())
            ++state->piece, state->offset = 0;
        if (state->piece == pieces.size()) continue;  // only empty pieces were left
        const std::string& data = pieces[state->piece];
        const ssize_t n = send(handle, data.data() + state->offset, data.size() - state->offset,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            state->offset += static_cast<size_t>(n);
            ledger.Wrote(static_cast<uint64_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            *full = true;
            return true;
        } else if (n < 0 && errno != EINTR) {
            *why = CWizSyncSocket::GetErrorText(CWizSyncSocket::MapErrno(errno));
            return false;
        }
    }
}

void CTCPIPOutput::WaitForWake(CTCPIPOutputState* state, int ms) {
    pollfd ready{state->wakeFd, POLLIN, 0};
    if (poll(&ready, 1, ms) > 0) {
        eventfd_t value;
        eventfd_read(state->wakeFd, &value);
    }
}

bool CTCPIPOutput::WaitForPeer(CTCPIPOutputState* state, bool full, int64_t waitUs, std::string* why) {
    const int handle = state->connection.GetHandle();
    pollfd ready[2] = {{state->wakeFd, POLLIN, 0}, {handle, static_cast<short>(full ? POLLOUT : 0), 0}};
    const timespec wait{static_cast<time_t>(waitUs / 1000000), static_cast<long>(waitUs % 1000000) * 1000};
    const int n = ppoll(ready, handle >= 0 ? 2 : 1, waitUs < 0 ? nullptr : &wait, nullptr);
    if (n < 0 && errno != EINTR) {
        *why = std::strerror(errno);
        return false;
    }
    if (n <= 0) return true;
    if (ready[0].revents & POLLIN) {
        eventfd_t value;
        eventfd_read(state->wakeFd, &value);
    }
    // A peer that shuts down only its sending side still reads: only an error or a reset here.
    if (handle >= 0 && (ready[1].revents & (POLLERR | POLLHUP | POLLNVAL))) {
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error != 0)
            *why = CWizSyncSocket::GetErrorText(CWizSyncSocket::MapErrno(error));
        else
            *why = StrFormat("the %s closed the connection", PeerName(state));
        return false;
    }
    return true;
}

void CTCPIPOutput::FailOldest(CTCPIPOutputState* state, const std::string& why) {
    TTCPIPProduct failed;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->queue.empty()) return;
        failed = std::move(state->queue.front());
        state->queue.pop_front();
        state->queuedBytes -= failed.bytes;
    }
    Unwait(1);
    StateLog(state, StrFormat("!!! Failed to send data to %s - %s; %s is not sent", PeerText(state).c_str(),
                              why.c_str(), failed.what.c_str()));
    StateAlarm(state, StrFormat("Data could not be sent to the %s. %s.", PeerName(state),
                                Capitalised(why).c_str()));
}

void CTCPIPOutput::FailUnconnected(CTCPIPOutputState* state, const std::string& why, int64_t openedMs) {
    // The peer was away already when the connect began, unless it went away earlier.
    if (!state->awaySinceMs) state->awaySinceMs = openedMs;
    const int64_t openingMs = SteadyMs() - openedMs;
    FailOldest(state, why);
    const int productMs = m_nProductMs;
    if (productMs <= 0) return;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            // The products ahead were made earlier: none behind waited longer.
            if (state->queue.empty() ||
                SteadyMs() - std::max(state->queue.front().madeMs, state->awaySinceMs) + openingMs < productMs)
                return;
        }
        FailOldest(state, why);
    }
}

void CTCPIPOutput::ConnectionEnded(CTCPIPOutputState* state, const std::string& why) {
    // What the peer acknowledged before the end is sent, whatever ended the connection: a
    // failed write, a reset seen by the wait, a stall.
    std::string unknown;
    TakeAcknowledged(state, &unknown);
    if (!state->awaySinceMs) state->awaySinceMs = SteadyMs();
    const size_t begun = state->ledger.Products();
    // A product out of time gets no second connection.
    const bool outOfTime = state->productDeadlineMs && SteadyMs() >= state->productDeadlineMs;
    if (state->server)
        CloseClient(state);
    else
        CTCPIPOutput::CloseConnection(state);
    // Only the product under way, the oldest the peer does not hold whole, was cut: it fails
    // when it had its retry, else goes again. Those only written ahead of it go again as they
    // were, each keeping its retry: how many fit in the buffers is no fault of theirs.
    if (!begun) return;
    bool fails = false;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        TTCPIPProduct& product = state->queue.front();
        fails = product.cut || outOfTime;
        product.cut = true;
    }
    if (fails)
        FailOldest(state, why);
    else
        StateLog(state, StrFormat("!!! Failed to send data to %s - reconnecting and retrying (%s)",
                                  PeerText(state).c_str(), why.c_str()));
}

void CTCPIPOutput::WaitForDescriptors(CTCPIPOutputState* state, const std::string& why) {
    if (!state->descriptorsShort) {
        state->descriptorsShort = true;
        size_t n = 0;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            n = state->queue.size();
        }
        StateLog(state, StrFormat("!!! No connection to %s for want of the station's descriptors (%s): %zu product%s "
                                  "%s for them and %s once the station has them again",
                                  PeerText(state).c_str(), why.c_str(), n, Plural(n), n == 1 ? "waits" : "wait",
                                  n == 1 ? "goes" : "go"));
        StateAlarm(state, StrFormat("No connection to the %s for want of the station's descriptors. %s. The products "
                                    "wait and go once the station has them again.",
                                    PeerName(state), Capitalised(why).c_str()));
    }
    // Tried again once a descriptor is free, or after the station's short retry for a shortage
    // the count cannot see (the system's table).
    const int64_t until = SteadyMs() + CStorageWait::kShortRetrySeconds * 1000;
    do
        WaitForWake(state, kDescriptorLookMs);
    while (!Ended(state) && ShortOfDescriptors() && SteadyMs() < until);
}

void CTCPIPOutput::StopSending(CTCPIPOutputState* state) {
    if (!state->connection.IsOpen() || !state->ledger.Products()) return;
    std::string why;
    const int handle = state->connection.GetHandle();
    const int64_t until = SteadyMs() + kStopGraceMs;
    for (int64_t waitUs = kFirstWaitUs;; waitUs = std::min<int64_t>(waitUs * 2, 20000)) {
        if (!TakeAcknowledged(state, &why)) break;
        uint64_t notSent = 0;
        if (!state->ledger.Products() || !NotSent(handle, &notSent) || !state->ledger.OldestAllGone(notSent) ||
            SteadyMs() >= until)
            break;
        const timespec wait{0, static_cast<long>(waitUs) * 1000};
        nanosleep(&wait, nullptr);
    }
    if (!state->ledger.Products()) return;
    // Nothing more may reach the peer: what it has not taken goes with a reset.
    if (state->server)
        CloseClient(state);
    else
        CTCPIPOutput::CloseConnection(state);
    SayStopped(state);
}

void CTCPIPOutput::SayStopped(CTCPIPOutputState* state) {
    const TTCPIPProduct* oldest = Waiting(state, 0);
    // A stop keeps the product, a close or the job's end drops it: each says so itself.
    if (oldest && (Closing() || StopRequested() || state->stopping))
        StateLog(state, StrFormat("!!! Stopped sending to %s for the %s: %s is not sent", PeerText(state).c_str(),
                                  Closing() ? "close" : "stop", oldest->what.c_str()));
}

// --- The sender -----------------------------------------------------------------------------------

bool CTCPIPOutput::Enqueue(TTCPIPProduct product) {
    auto* state = dynamic_cast<CTCPIPOutputState*>(m_pCurrentState);
    if (!state) return false;
    size_t ahead = 0;
    uint64_t aheadBytes = 0;
    bool kept = false;
    const char* peer = "host";
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // The job's role: the connection's own is the sender's.
        peer = state->wantServer ? "client" : "host";
        ahead = state->queue.size();
        aheadBytes = state->queuedBytes;
        product.madeMs = SteadyMs();
        // One product always fits, however large.
        if (ahead == 0 || aheadBytes + product.bytes <= m_nQueueBytes) {
            state->queuedBytes += product.bytes;
            state->queue.push_back(std::move(product));
            ++g_waiting;
            kept = true;
        }
    }
    if (!kept) {
        // The outage's one alarm, raised by the sender or by this.
        if (state->alarmRaised.exchange(true)) NoteAlarmRaised();
        return Refuse(StrFormat("%zu product%s (%s) still wait for the %s, as many as are kept for it", ahead,
                                Plural(ahead), Megabytes(aheadBytes).c_str(), peer));
    }
    if (ahead)
        Log(StrFormat("Kept the product for the %s behind %zu product%s (%s) that wait for it", peer, ahead,
                      Plural(ahead), Megabytes(aheadBytes).c_str()));
    WakeSender(state);
    return true;
}

void CTCPIPOutput::WakeSender(CTCPIPOutputState* state) {
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->quit || state->queue.empty()) return;
        if (!state->sender.joinable()) state->sender = std::thread([this, state] { Work(state); });
    }
    if (!state->opening) eventfd_write(state->wakeFd, 1);
}

std::deque<TTCPIPProduct> CTCPIPOutput::EndSender(CTCPIPOutputState* state) {
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->quit = true;
    }
    eventfd_write(state->wakeFd, 1);
    if (state->sender.joinable()) state->sender.join();
    std::lock_guard<std::mutex> lock(state->mutex);
    state->queuedBytes = 0;
    return std::exchange(state->queue, {});
}

// The sender calls the connection's operations by name, not through the object's virtual
// table, which the output's destruction rewrites before it has ended the sender.
void CTCPIPOutput::Work(CTCPIPOutputState* state) {
    pthread_setname_np(pthread_self(), "tcp sender");  // for top -H and the like
    int64_t waitUs = kFirstWaitUs;
    for (;;) {
        std::string why;
        // What the peer acknowledged comes first: a product it holds whole is sent, whatever
        // else has happened meanwhile.
        if (!TakeAcknowledged(state, &why)) {
            ConnectionEnded(state, why);
            continue;
        }
        if (Ended(state)) {
            StopSending(state);
            if (state->quit) return;
            // Nothing goes while the layer stops: the products wait for the next start.
            WaitForWake(state, kStopPollMs);
            continue;
        }
        bool server = false, waiting = false;
        std::string host;
        int port = 0;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            waiting = !state->queue.empty();
            server = state->wantServer;
            host = state->wantHost;
            port = state->wantPort;
        }
        if (!waiting) {
            WaitForWake(state, -1);
            continue;
        }
        // A new connection when there is none, or the job's changed, once the old is done.
        if (!state->ledger.Products() &&
            (!state->open || state->server != server || state->host != host || state->port != port)) {
            CTCPIPOutput::CloseConnection(state);  // its lines name the connection as it was
            state->server = server;
            state->host = host;
            state->port = port;
            CWizSyncSocket::SetLastError(0);
            const int64_t opening = SteadyMs();
            state->opening = true;
            const bool opened = CTCPIPOutput::OpenConnection(state, false);
            state->opening = false;
            if (!opened) {
                const std::string failed = state->why.empty() ? "no connection" : state->why;
                if (Ended(state))
                    SayStopped(state);
                else if (NoDescriptors(CWizSyncSocket::GetLastError()))
                    WaitForDescriptors(state, failed);
                else if (state->server)
                    FailOldest(state, failed);
                else
                    FailUnconnected(state, failed, opening);
                continue;
            }
        }
        if (state->server && !state->connection.IsOpen()) {
            CWizSyncSocket::SetLastError(0);
            if (std::string failed = AcceptClient(state); !failed.empty()) {
                if (Ended(state))
                    SayStopped(state);
                else if (NoDescriptors(CWizSyncSocket::GetLastError()))
                    WaitForDescriptors(state, failed);
                else
                    FailOldest(state, failed);
                continue;
            }
        }
        state->descriptorsShort = false;
        bool full = false;
        if (!WriteWaiting(state, &full, &why)) {
            ConnectionEnded(state, why);
            continue;
        }
        if (state->ledger.Products()) {
            const int64_t now = SteadyMs();
            const int stallMs = m_nWriteStallMs, productMs = m_nProductMs;
            if (state->productDeadlineMs && now >= state->productDeadlineMs) {
                ConnectionEnded(state, StrFormat("the %s did not take the product within %s", PeerName(state),
                                                 SecondsText(productMs).c_str()));
                continue;
            }
            if (now - state->progressMs >= stallMs) {
                ConnectionEnded(state,
                                StrFormat("the %s took nothing for %s", PeerName(state), SecondsText(stallMs).c_str()));
                continue;
            }
        }
        // Room in the socket is an event; the peer's acknowledgement alone is not, and is looked
        // for ever more slowly while none comes.
        const uint64_t acknowledged = state->ledger.Acknowledged();
        if (!WaitForPeer(state, full, full ? kLongestWaitUs : waitUs, &why)) {
            ConnectionEnded(state, why);
            continue;
        }
        uint64_t unacknowledged = 0;
        const bool moved = state->connection.IsOpen() &&
                           Unacknowledged(state->connection.GetHandle(), &unacknowledged) &&
                           state->ledger.Written() - std::min(state->ledger.Written(), unacknowledged) > acknowledged;
        waitUs = moved ? kFirstWaitUs : std::min(waitUs * 2, kLongestWaitUs);
    }
}

// --- The xRIT kind ------------------------------------------------------------------------------

bool CXRITTCPIPOutput::AcceptJob(CDataOutputJob* job, bool allowIncomplete, bool freshSet, bool, bool) {
    return AcceptFreshSet(job, allowIncomplete, freshSet);
}

bool CXRITTCPIPOutput::Produce(CDataOutputJob* baseJob) {
    if (!CDataOutput::Produce(baseJob)) return false;
    const auto* job = dynamic_cast<const CTCPIPOutputJob*>(baseJob);
    if (!job || !m_pCurrentState) return false;
    if (job->port == 0 || job->port > 65535) return Refuse("the job names no port");
    if (!job->server && job->host.empty()) return Refuse("the job names no host");
    TTCPIPProduct product;
    product.what = "\"" + job->GetTitle() + "\" (" + DescribeSet() + ")";
    try {
        // A product with a segment that could not be read would reach the peer corrupted.
        if (!DeliverSegmentData(
                *this,
                [&](const uint8_t* data, uint64_t length) {
                    product.pieces.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
                    product.bytes += length;
                    return true;
                },
                true))
            return Refuse("the data of a segment could not be read");
    } catch (const std::bad_alloc&) {
        return Refuse("there is not enough memory to keep it for the " + std::string(job->server ? "client" : "host"));
    }
    if (product.pieces.empty()) return true;
    return Enqueue(std::move(product));
}

void RegisterTCPIPOutputs() {
    RegisterDataOutputSettings({CTCPIPOutputSettings::kOutputTypeId}, [] { return new CTCPIPOutputSettings; });
    RegisterDataOutput({CTCPIPOutputSettings::kOutputTypeId}, [](CLayer* layer) { return new CXRITTCPIPOutput(layer); });
}

}  // namespace halvarn
