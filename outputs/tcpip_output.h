#pragma once
// The TCP/IP output ("TCP/IP"): sends the data field of every segment of a product over TCP,
// unchanged and without framing, either as a server to the one client that connected to its
// port or as a client to a host and port. The connection belongs to the job and stays open
// from one product to the next.
//
// Producing a set only reads its data fields and hands the product to the job's own sender
// thread, which sends the job's products in order: no job of the layer, and no other output,
// waits for a peer. A product that finds others still waiting joins them (up to a bound in
// memory, kQueueBytes; past it the product is not kept and fails, with its reason).
//
// A product is sent once the peer's TCP has acknowledged its last byte, not when the bytes are in
// the local send buffer; the sender writes the next products meanwhile, so the connection stays
// busy, and counts what the peer acknowledged across them. A peer that only shuts down its sending
// side (a FIN) still reads: only an error or a reset ends the connection. Every blocking step of
// the sender is bounded: a server waits kAcceptWaitMs for a client, a client's host name lookup
// gives up after the resolver's own time (ResolverLookupMs) and its connect after kConnectWaitMs,
// trying a peer that refuses again meanwhile (it may be restarting), ever less often within the
// connect, in a wait that a stop or a close ends at once, a connection whose peer acknowledges nothing for kWriteStallMs ends, and a product that the
// peer has not taken within kProductMs of reaching it fails, however slowly it keeps reading. A
// connect that finds no peer fails the oldest product, and with it those that would wait longer
// than kProductMs for the peer by the end of the next connect, each counted from when it was made
// or when the peer went away (its first failed connect or send), the later: a peer that is there
// and reading, however slowly, is not away, so a short outage costs one product a connect, and a
// long one leaves no backlog. A connection's end costs the product under way its one retry; it and
// the products written ahead of it go again, each from its first piece, on a new connection. When
// the station has no descriptor left for the connection, the products wait for it, as the other
// outputs' work waits for the station. A stop of the layer ends any wait at once and resets a
// connection with bytes the peer has not taken, so nothing more goes out; the products not sent
// then wait, untouched, for the job's first turn after the next start, and a close drops them.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/address_connect.h"
#include "foundation/host_lookup.h"
#include "foundation/socket.h"
#include "outputs/tcp_stream_ledger.h"
#include "presentation/data_output.h"
#include "presentation/output_settings.h"

namespace halvarn {

// One product for the sender: the data fields of its segments, in order.
struct TTCPIPProduct {
    std::string what;  // "\"title\" (<set>)", for the lines
    std::vector<std::string> pieces;
    uint64_t bytes = 0;
    bool cut = false;  // a connection ended while it was under way: its one retry is used
    int64_t madeMs = 0;  // when it was handed to the sender (steady clock)
};

class CTCPIPOutputState : public CDataOutputState {
public:
    CTCPIPOutputState();
    ~CTCPIPOutputState() override;
    void Reset() override;

    // The connection: the sender's alone while it runs.
    bool open = false;
    bool server = false;
    std::string host;
    int port = 0;
    CWizSyncSocket listener;    // a server's listening socket
    CWizSyncSocket connection;  // the accepted client, or a client's connection
    std::string why;  // why the last opening failed
    CHostLookup lookup;  // a client's host name, one lookup under way at most
    // The products written on the connection from the queue's front, and what the peer's TCP
    // acknowledged of them.
    CTcpStreamLedger ledger;
    size_t piece = 0, offset = 0;   // the next byte to write of the last product begun
    int64_t productDeadlineMs = 0;  // the oldest product begun; steady clock, 0: none
    int64_t progressMs = 0;         // when the peer last acknowledged anything (or writing began)
    // The peer's outage: when its first failed connect began or its connection failed; 0 while
    // the peer takes bytes (a slow reader is there).
    int64_t awaySinceMs = 0;
    int wakeFd = -1;                // an eventfd: the layer's thread wakes the sender's waits
    // The sender is opening the connection: a new product needs no wake then (the sender looks
    // at the queue once the opening ends), only the sender's end does.
    std::atomic<bool> opening{false};
    bool descriptorsShort = false;  // the last opening found the station without descriptors
    // One Critical alarm an outage: set by the first, cleared when a product goes out.
    std::atomic<bool> alarmRaised{false};

    // Shared by the layer's thread and the sender, under mutex.
    std::mutex mutex;
    std::thread sender;
    std::atomic<bool> quit{false};
    std::atomic<bool> stopping{false};  // it ends for a stop of the layer
    int32_t jobId = -1;
    std::string name;  // the output's name for the sender's lines
    std::string title;  // the job's, for the connection's lines
    bool wantServer = false;  // the job's connection, as its last set found it
    std::string wantHost;
    int wantPort = 0;
    std::deque<TTCPIPProduct> queue;  // oldest first; the front is the one being sent
    uint64_t queuedBytes = 0;
};
class CTCPIPOutputJob : public CDataOutputJob {
public:
    CTCPIPOutputJob() { CTCPIPOutputJob::SetDefaults(); }

    std::string GetDescription() const override;
    std::string DescribePath() const override { return {}; }
    std::string DescribeArchiving() const override { return {}; }

    bool server;       // listen on the port (else connect to host and port)
    std::string host;  // host name, dotted IPv4 or IPv6 address (client)
    uint32_t port;

protected:
    void DescribeValues(CSettingsValues& values) override;
};

class CTCPIPOutputSettings : public CDataOutputSettings {
public:
    static constexpr int32_t kOutputTypeId = 5200;
    CTCPIPOutputSettings() { SetKind(kOutputTypeId, "TCP/IP", false); }
    CDataOutputJob* CreateJob() const override { return new CTCPIPOutputJob; }
};

class CTCPIPOutput : public CDataOutput {
public:
    static constexpr int kAcceptWaitMs = 5000;
    static constexpr int kConnectWaitMs = 5000;
    static constexpr int kWriteStallMs = 10000;
    static constexpr int kProductMs = 60000;
    static constexpr uint64_t kQueueBytes = uint64_t{256} << 20;

    explicit CTCPIPOutput(CLayer* layer) : CDataOutput(layer) { SetOutputTypeId(CTCPIPOutputSettings::kOutputTypeId); }
    // Ends every sender (a send under way is given up) and says what was not sent.
    ~CTCPIPOutput() override;

    CDataOutputState* CreateJobState() override;
    // Ends the job's sender and closes its connection. At a stop the products not sent are
    // kept for the job's first turn after the start; a deleted job's are dropped, with a line.
    void DeleteJobState(CDataOutputState* state) override;
    bool DestroyJobStates() override;
    // Notes the job's connection for its sender, which opens it (again) before the next
    // product when the state is closed or the job's role, host or port changed.
    bool SetCurrentJob(CDataOutputJob* job) override;
    // Starts the senders of the jobs that still have products from before a stop.
    void Idle(const CDataOutputSettings* settings) override;

    // The state's open flag afterwards. Only the state's sender calls these while it runs.
    virtual bool OpenConnection(CTCPIPOutputState* state, bool reopen);
    virtual void CloseConnection(CTCPIPOutputState* state);
    // Closes a server's accepted client; the server keeps listening.
    void CloseClient(CTCPIPOutputState* state);

    // The products waiting for a peer in every TCP/IP output of the program, those a stop kept
    // and the one under way included: a close drops them.
    static size_t ProductsWaiting();

    // Shorter bounds for tests.
    void SetTimeouts(int acceptWaitMs, int connectWaitMs, int writeStallMs);
    // The blocking host name lookup a connecting job runs (a test gives a slow one).
    void SetHostLookup(HostLookupFn lookup) { m_lookup = lookup; }
    // The lookup's bound; 0: the resolver's own (ResolverLookupMs).
    void SetLookupTime(int lookupMs) { m_nLookupMs = lookupMs; }
    void SetProductTime(int productMs) { m_nProductMs = productMs; }
    void SetQueueLimit(uint64_t bytes) { m_nQueueBytes = bytes; }

protected:
    // Hands the product to the current job's sender; false, with the reason, when the
    // products waiting for its peer already fill the bound.
    bool Enqueue(TTCPIPProduct product);

private:
    // The sender thread of one job: writes its products, oldest first, while the peer is still
    // acknowledging the ones before, and says each sent once the peer's TCP holds it whole. A
    // connection that ends (an error, a reset, a peer that takes nothing) costs the product
    // under way its one retry; the products it began go again from their first piece on a new
    // connection (a client reconnects, a server waits for a new client): the stream has no
    // framing, and a new peer must not get only the rest of a product. A peer that only shuts
    // down its sending side still reads.
    void Work(CTCPIPOutputState* state);
    // Takes what the peer acknowledged: the products it now holds whole are sent. False, with
    // the reason, when the connection can no longer say.
    bool TakeAcknowledged(CTCPIPOutputState* state, std::string* why);
    // Writes what the socket takes of the products waiting; false when the connection broke.
    bool WriteWaiting(CTCPIPOutputState* state, bool* full, std::string* why);
    // Waits for the socket (room, when full), the peer's acknowledgement or the layer's thread,
    // at most waitUs; false when the connection broke.
    bool WaitForPeer(CTCPIPOutputState* state, bool full, int64_t waitUs, std::string* why);
    // Waits for the layer's thread to wake the sender, at most ms (-1: however long).
    static void WaitForWake(CTCPIPOutputState* state, int ms);
    // The connection ended under the products begun: what the peer acknowledged is sent; the
    // one under way fails when it had its retry, and the rest go again on a new connection.
    void ConnectionEnded(CTCPIPOutputState* state, const std::string& why);
    // An opening failed for want of the station's descriptors (why): the products wait, said
    // once a shortage, until a descriptor is free again (or a while has passed) or a stop.
    void WaitForDescriptors(CTCPIPOutputState* state, const std::string& why);
    // The oldest product waiting fails with the reason (with the outage's one alarm).
    void FailOldest(CTCPIPOutputState* state, const std::string& why);
    // A connection begun at openedMs (steady clock) found no peer (why): the outage began then
    // unless it had already. The oldest product fails, and so does each that would have waited
    // longer than kProductMs for the absent peer when a next opening as long ends, its wait
    // counted from when it was made or the outage began, the later.
    void FailUnconnected(CTCPIPOutputState* state, const std::string& why, int64_t openedMs);
    // The stop or close: what the peer took is sent, the rest stays waiting, and nothing more
    // reaches the peer. Bytes that have all left this host get a moment for their acknowledgement.
    void StopSending(CTCPIPOutputState* state);
    // Says the oldest product is not sent for the stop or the close.
    void SayStopped(CTCPIPOutputState* state);
    // The product waiting at index (0: the oldest), or null.
    TTCPIPProduct* Waiting(CTCPIPOutputState* state, size_t index);
    // Notes the job's connection and name for the state's sender, and hands it what a stop left.
    void NoteJob(CTCPIPOutputState* state, const CTCPIPOutputJob& job);
    // Starts the state's sender when it is not running, and wakes it.
    void WakeSender(CTCPIPOutputState* state);
    // Ends the state's sender (bounded by its current step); the products it did not send.
    std::deque<TTCPIPProduct> EndSender(CTCPIPOutputState* state);
    // Waits for a client of a listening server (bounded, ended by a stop of the layer); empty
    // when one came, else why not.
    std::string AcceptClient(CTCPIPOutputState* state);
    // Says n products as lost, with a Critical alarm, as the close does.
    void Drop(size_t n, const std::string& line, const std::string& alarm);
    bool StopRequested() const;
    bool Closing() const;
    // The layer stops, or the sender is to end.
    bool Ended(const CTCPIPOutputState* state) const;
    // "host \"name\" port 5000", "client on port 5000": the peer, for the sender's lines.
    static std::string PeerText(const CTCPIPOutputState* state);
    // The job's title, in quotes, as its last set found it.
    static std::string TitleOf(CTCPIPOutputState* state);
    // The sender's lines and alarms: the output's own name is the layer thread's.
    void StateLog(CTCPIPOutputState* state, const std::string& text);
    // The connection's Critical alarm, once an outage.
    void StateAlarm(CTCPIPOutputState* state, const std::string& text);

    std::atomic<int> m_nAcceptWaitMs{kAcceptWaitMs};
    std::atomic<int> m_nConnectWaitMs{kConnectWaitMs};
    std::atomic<int> m_nLookupMs{0};
    std::atomic<int> m_nWriteStallMs{kWriteStallMs};
    std::atomic<int> m_nProductMs{kProductMs};
    uint64_t m_nQueueBytes = kQueueBytes;
    std::atomic<HostLookupFn> m_lookup{::getaddrinfo};
    bool m_bStopping = false;  // the states go for a stop, not for their jobs
    // The products a stop left unsent, by job id, until the job's next turn.
    std::map<int32_t, std::deque<TTCPIPProduct>> m_kept;
};

// The kind the presentation layers register: every fresh set of the job's product is sent,
// one write per segment in segment order.
class CXRITTCPIPOutput : public CTCPIPOutput {
public:
    explicit CXRITTCPIPOutput(CLayer* layer) : CTCPIPOutput(layer) {}

    bool AcceptJob(CDataOutputJob* job, bool allowIncomplete, bool freshSet, bool firstOfRun, bool endOfData) override;
    bool Produce(CDataOutputJob* job) override;
};

// Enters the TCP/IP output and its settings kind in the output factories.
void RegisterTCPIPOutputs();

}  // namespace halvarn
