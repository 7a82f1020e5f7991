#pragma once
// The Orbital D-300 network receiver (kind 12): JSON commands in a tnetstring envelope over a
// secure WebSocket. The protocol lives here over a small transport interface; the TLS and
// WebSocket transport itself comes from a higher library (RegisterOrbitalD300Transport), so
// that this one needs neither.
#include <cstdint>
#include <memory>
#include <string>

#include "receivers/receiver.h"

namespace halvarn {

// Where and how to reach one receiver.
struct TD300Endpoint {
    std::string host;
    int port = 443;
    std::string user;
    std::string password;  // only for the upgrade request of a verified connection
    std::string fingerprint;  // pinned SHA-256 of the server certificate, hex (colons allowed)
    std::string caFile;       // else a PEM file of trusted authorities; else the system store
    std::string userAgent;
};

class CD300Transport {
public:
    enum class Received { kText, kBinary, kClosed, kError, kTimedOut };

    virtual ~CD300Transport() = default;
    // Connects, verifies the server, asks for "/", then upgrades "/wss" with the credentials.
    // On failure *error says why for the operator (never the password) and nothing is open.
    virtual bool Open(const TD300Endpoint& endpoint, int64_t timeoutMs, std::string* error) = 0;
    virtual bool SendText(const std::string& message, int64_t timeoutMs) = 0;
    // The next whole message (fragments joined); a message above the size limit is an error.
    virtual Received Receive(std::string* message, int64_t timeoutMs) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
};

using D300TransportFactory = std::unique_ptr<CD300Transport> (*)();
// Kind 12 is made as this class once a transport is registered (else as a stand-in).
void RegisterOrbitalD300Transport(D300TransportFactory factory);
D300TransportFactory GetOrbitalD300TransportFactory();

class COrbitalD300Receiver : public CReceiver {
public:
    // Time-outs of one exchange (tests shorten them).
    struct Timeouts {
        int64_t connectMs = 5000;
        int64_t replyMs = 2000;
        int64_t retryPauseMs = 100;
    };
    static constexpr size_t kMaxMessageBytes = 1 << 20;

    COrbitalD300Receiver(std::unique_ptr<CD300Transport> transport, const CReceiverSettings* settings, int mode);
    ~COrbitalD300Receiver() override;

    void ResetDefaults() override;
    bool Enable(bool on) override;
    bool Open() override;
    bool Close(bool force) override;
    bool IsOpen() const override;
    bool Configure(int mode, CReceiverSettings* settings, bool readBackFirst, int retries) override;
    bool GetStatusText(std::string* text, int retries) override;

    bool IsNetworkControlled() const override { return true; }
    bool UsesCredentials() const override { return true; }
    bool IsProgrammable() const override { return true; }
    bool AllowsReprogramming() const override { return true; }
    bool HasDownconverter() const override { return true; }

    bool BeginConfiguration(int mode, CReceiverSettings* settings, int retries) override;
    bool ConfigureBeforeSimulator(int mode, CReceiverSettings* settings, bool readBack, int retries) override;
    bool AppendProductStatus(std::string* text, int retries) override;
    bool AppendSignalStatus(std::string* text, int retries) override;

    bool CanSetMode() const override { return true; }
    bool CanGetMode() const override { return true; }
    bool CanGetOffset() const override { return true; }
    bool CanSetFrequency(int) const override { return true; }
    bool CanGetFrequency() const override { return true; }
    bool SetMode(int mode, int retries) override;
    bool GetMode(int* mode, int retries) override;
    bool GetOffset(double* mhz, int retries) override;
    bool SetFrequency(double mhz, int retries) override;
    bool GetFrequency(double* mhz, int retries) override;

    // The receiver's name of a mode (empty: none) and back (-1: none).
    virtual std::string GetModeNameOnReceiver(int mode) const;
    virtual int GetModeFromName(const std::string& name) const;

    // One command: the JSON text in its envelope, sent until an "OK" reply (when awaited).
    bool Transact(const std::string& application, const std::string& command, const std::string& parameters,
                  bool awaitReply, int64_t timeoutMs, int retries);
    static std::string MakeEnvelope(const std::string& json);
    // The readers of the last reply: a key's value from the position on (FindString: only a
    // quoted value, without its quotes).
    bool FindValue(const std::string& key, std::string* value, size_t* position = nullptr) const;
    bool FindString(const std::string& key, std::string* value, size_t* position = nullptr) const;

    bool RequestCombinedData(std::string* tcp, int retries);
    bool StartStopPass(bool start, int retries);
    bool ReadFrequencies(double* rf, double* offset, int retries);
    bool ReadSiteInfo(std::string* software, std::string* bitstream, std::string* serial, std::string* site,
                      std::string* dbRevision, std::string* dbDate, std::string* dbModify, int retries);
    bool GetSupportedModes(std::string* text, int retries);

    void SetTimeouts(const Timeouts& timeouts) { m_timeouts = timeouts; }
    void SetMessageText(const std::string& text) { m_message = text; }
    const std::string& GetMessageText() const { return m_message; }
    bool IsPassStarted() const { return m_bPassStarted; }
    // Why the last opening failed (empty after a good one): shown under the status warning.
    const std::string& GetLastError() const { return m_strLastError; }

private:
    void ResetValues();
    bool SendEnvelope(const std::string& json, bool awaitReply, const std::string& command, int64_t timeoutMs,
                      int retries);
    bool ReceiveMessage(int64_t timeoutMs);
    bool AwaitOK(const std::string& command, int64_t timeoutMs);
    bool ReadState(int retries) { return Transact("ctl", "ReadState", "", true, m_timeouts.replyMs, retries); }
    bool ModifyAndSelect(const std::string& name, const std::string& modified, int retries);

    std::unique_ptr<CD300Transport> m_transport;
    std::string m_strFingerprint;
    std::string m_strCAFile;
    std::string m_message;
    std::string m_strLastError;
    bool m_bPassStarted = false;
    Timeouts m_timeouts;
};

}  // namespace halvarn
