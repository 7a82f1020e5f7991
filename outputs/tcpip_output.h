#pragma once
// The TCP/IP output ("TCP/IP"): sends the data field of every segment of a product over TCP,
// unchanged and without framing, either as a server to the one client that connected to its
// port or as a client to a host and port. The connection belongs to the job and stays open
// from one product to the next.
//
// Every blocking step is bounded, so a silent peer never holds the presentation layer: a
// server waits kAcceptWaitMs for a client, a client's connect gives up after kConnectWaitMs,
// a write that makes no progress for kWriteStallMs fails, and a product that has not gone out
// within kProductMs in all fails, however slowly its peer keeps reading. A stop of the layer
// ends the wait for a client, and any write, at once.
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/socket.h"
#include "presentation/data_output.h"
#include "presentation/output_settings.h"

namespace halvarn {

class CTCPIPOutputState : public CDataOutputState {
public:
    CTCPIPOutputState() { CTCPIPOutputState::Reset(); }
    void Reset() override;

    bool open = false;
    bool server = false;
    std::string host;
    int port = 0;
    CWizSyncSocket listener;    // a server's listening socket
    CWizSyncSocket connection;  // the accepted client, or a client's connection
    bool alarmRaised = false;
};

class CTCPIPOutputJob : public CDataOutputJob {
public:
    CTCPIPOutputJob() { CTCPIPOutputJob::SetDefaults(); }

    std::string GetDescription() const override;
    std::string DescribePath() const override { return {}; }
    std::string DescribeArchiving() const override { return {}; }

    bool server;       // listen on the port (else connect to host and port)
    std::string host;  // host name or dotted IPv4 address (client)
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

    // The states' sockets close with them, also when the output goes.
    explicit CTCPIPOutput(CLayer* layer) : CDataOutput(layer) { SetOutputTypeId(CTCPIPOutputSettings::kOutputTypeId); }

    CDataOutputState* CreateJobState() override;
    void DeleteJobState(CDataOutputState* state) override;
    // Opens the job's connection when the state is closed or the job's role, host or port
    // changed. True even when the opening failed: producing then finds the state closed.
    bool SetCurrentJob(CDataOutputJob* job) override;

    // The state's open flag afterwards.
    virtual bool OpenConnection(CTCPIPOutputState* state, bool reopen);
    virtual void CloseConnection(CTCPIPOutputState* state);
    // Closes a server's accepted client; the server keeps listening.
    void CloseClient(CTCPIPOutputState* state);
    // Hands one piece of a product to the peer; false when it did not all go out.
    using PieceSender = std::function<bool(const uint8_t* data, uint64_t length)>;
    // True when the whole product went out: deliver hands its pieces, in order, to the sender
    // it is given and stops at the first that fails. A server without a client waits for one
    // first. A failed write is tried once more on a new connection (a client reconnects, a
    // server waits for a new client), from the product's first piece: the stream has no
    // framing, and a new peer must not get only the rest of a product.
    bool SendProduct(CTCPIPOutputState* state, const std::function<bool(const PieceSender&)>& deliver);

    // Shorter bounds for tests.
    void SetTimeouts(int acceptWaitMs, int connectWaitMs, int writeStallMs);
    void SetProductTime(int productMs) { m_nProductMs = productMs; }

protected:
    // Starts the bound of one product's delivery (every write until the next call).
    void StartProduct();

private:
    // Waits for a client of a listening server (bounded, ended by a stop of the layer).
    bool AcceptClient(CTCPIPOutputState* state);
    // The peer has closed its end (nothing would reach it).
    static bool PeerClosed(CWizSyncSocket& socket);
    bool WriteAll(CTCPIPOutputState* state, const uint8_t* data, size_t length);
    bool StopRequested();

    int m_nAcceptWaitMs = kAcceptWaitMs;
    int m_nConnectWaitMs = kConnectWaitMs;
    int m_nWriteStallMs = kWriteStallMs;
    int m_nProductMs = kProductMs;
    int64_t m_nProductDeadlineMs = 0;  // steady clock; 0: none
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
