/*
 * Separates what the XRD command set offers from what one model does with it. The shared class
 * builds its getters and setters on a few protected query helpers that end in Transact, and its
 * capability answers steer the sequences of CReceiver. The LRD-200B class declares that it is
 * serial, adds frequency, offset, input and power, and fills in two configuration hooks and two
 * status hooks.
 */
#pragma once
// The Quorum XRD receivers' text protocol over a serial line ("?name" queries, "!name:value"
// commands, each ended by CR; replies as CQuorumXRDProtocol reads them), and the LRD-200B
// (kind 9) that speaks it.
#include <string>

#include "receivers/quorum_hooks.h"
#include "receivers/receiver.h"
#include "receivers/xrd_protocol.h"

namespace halvarn {

// Joins the device side (CReceiver) with the reply parser (CQuorumXRDProtocol). The parser state
// belongs to the object, so the fields of one reply are gone once the next command is sent.
class CQuorumXRDReceiver : public CReceiver, public CQuorumXRDProtocol {
public:
    // Applies to one wait for a reply, so a silent receiver costs this much again for each further
    // attempt.
    static constexpr int64_t kTimeoutMs = 2000;

    CQuorumXRDReceiver(int kind, const CReceiverSettings* settings, int mode);

    void ResetDefaults() override;
    bool PrepareCommand(std::string* command) override;
    // Transact asks ReadReply for the same number of bytes; change both together.
    int GetReplyBufferLength(int) override { return 1024; }
    bool IsReplyComplete(int, const char* buffer, int total, int) override { return IsCompleteReply(buffer, total); }
    // These answers switch steps of CReceiver::Configure and GetStatusText on: without
    // IsProgrammable nothing would be sent, and without CanReadBack a request to read first would
    // be ignored.
    bool IsProgrammable() const override { return true; }
    bool AllowsReprogramming() const override { return true; }
    bool CanReadBack() const override { return true; }
    bool HasDownconverter() const override { return true; }
    bool CanSetMode() const override { return true; }
    bool CanGetMode() const override { return true; }
    bool SetMode(int mode, int retries) override;
    bool GetMode(int* mode, int retries) override;

    // One command and its reply; a refusal is not retried (false), silence is.
    virtual bool Transact(const std::string& command, int retries, std::string* rawReply, int64_t timeoutMs);
    // The receiver's names of the system's modes ("" / -1 for those it lacks).
    virtual std::string GetXRDModeName(int mode) const;
    virtual int GetModeFromName(const std::string& name) const;

    // In the getters below, false means that no usable answer came. Those that translate a word or
    // an angle can also return true with -1, for an answer they do not know.
    bool GetBitErrorRate(double* value, int retries);
    bool GetClockPolarity(int* value, int retries);
    bool GetDataPolarity(int* value, int retries);
    bool QueryAlteraRevision(int retries);
    bool GetDemodulatorState(int* value, int retries);
    bool GetDemodulatorRevision(std::string* value, int retries);
    bool GetDemodulatorStatus(int* value, int retries);
    bool GetDemodulatorStatusBits(bool bits[4], int retries);
    // The lock getters give 0 for unlocked and 1 for locked.
    bool GetIFLockStatus(int* value, int retries) { return QueryChoice("?if_lo_lk", kLockNames, value, retries); }
    bool GetRFLockStatus(int* value, int retries) { return QueryChoice("?rf_lo_lk", kLockNames, value, retries); }
    bool GetPLLLockStatus(int* value, int retries) { return QueryChoice("?pll_lk", kLockNames, value, retries); }
    bool GetAttenuation(int* value, int retries);
    bool GetProductInfo(std::string* part, std::string* serial, std::string* firmware, int retries);
    bool GetEbNo(double* value, int retries) { return QueryNumber("?rx_ebno", value, retries); }
    bool GetSwitchSetup(int* value, int retries);
    bool GetRSSI(double* value, int retries) { return QueryNumber("?rssi_dbm", value, retries); }
    bool GetModeList(std::string* list, int retries);
    bool SetClockPolarity(int value, int retries);
    bool SetDataPolarity(int value, int retries);
    bool SetAttenuation(int value, int retries);

    static int ParseDemodulatorStatus(const std::string& text);

protected:
    // The order gives the values, and the null pointer ends the search in QueryChoice.
    static constexpr const char* kLockNames[] = {"unlocked", "locked", nullptr};
    // A query whose result is its first field.
    bool QueryField(const char* query, std::string* field, int retries);
    bool QueryNumber(const char* query, double* value, int retries);
    bool QueryInt(const char* query, int* value, int retries);
    // The index of the first field among the names (case-insensitive), else -1.
    bool QueryChoice(const char* query, const char* const* names, int* value, int retries);
    // For commands whose reply matters only as accepted or refused.
    bool Command(const std::string& command, int retries) { return Transact(command, retries, nullptr, kTimeoutMs); }

private:
    // Not virtual, so the constructor can call it without depending on a derived class.
    void ResetXRDValues();
};

// Most capability answers here come with an override that talks to the receiver; polarisation has
// none, so CReceiver just remembers that value.
class CQuorumLRD200BReceiver : public CQuorumXRDReceiver {
public:
    CQuorumLRD200BReceiver(const CReceiverSettings* settings, int mode);

    void ResetDefaults() override;
    // Needed for any traffic at all: CReceiver::SendCommand and ReadReply return false at once for
    // a device that is not serial.
    bool IsSerialControlled() const override { return true; }
    bool HasAuxiliaryCapability() const override { return true; }
    // The step, in MHz, that QuantiseFrequency applies in every mode.
    double GetFrequencyStep(int) const override { return 0.025; }
    bool CanSetSimulator(int) const override { return true; }
    bool CanSetOffset(int) const override { return true; }
    bool CanGetOffset() const override { return true; }
    bool CanSetFrequency(int) const override { return true; }
    bool CanGetFrequency() const override { return true; }
    bool CanSetPolarisation(int) const override { return true; }
    bool CanGetPolarisation() const override { return true; }
    bool CanSetDataRatePreset(int) const override { return true; }
    bool CanGetDataRatePreset() const override { return true; }

    bool SetMode(int mode, int retries) override;
    // Configure calls this after the simulator step, which lets it leave the input and power alone
    // while the simulator is on.
    bool ConfigureBeforeSignalDisplay(int mode, CReceiverSettings* settings, bool abort, bool readBack, int retries) override;
    bool ConfigureBeforeOffset(int mode, CReceiverSettings* settings, bool abort, bool readBack, int retries) override;
    bool AppendProductStatus(std::string* text, int retries) override;
    bool AppendSignalStatus(std::string* text, int retries) override;
    bool SetSimulator(int on, int retries) override;
    bool SetOffset(double mhz, int retries) override;
    bool GetOffset(double* mhz, int retries) override;
    bool SetFrequency(double mhz, int retries) override;
    bool GetFrequency(double* mhz, int retries) override;
    bool SetDataRatePreset(int value, int retries) override;
    bool GetDataRatePreset(int* value, int retries) override;

    bool GetDownconverterCurrent(int* value, int retries);
    bool GetDownconverterPower(int* value, int retries);
    // The input number is passed on as received, without a check against the two inputs that the
    // status text names.
    bool GetRFInput(int* value, int retries) { return QueryInt("?input", value, retries); }
    bool GetRSSICount(int* value, int retries) { return QueryInt("?rssi_count", value, retries); }
    bool GetRSSIVolts(double* value, int retries) { return QueryNumber("?rssi_volts", value, retries); }
    // temporary: a change of the moment (the simulator) that is not remembered for restoring.
    bool SetDownconverterPower(int value, int retries, bool temporary);
    bool SetRFInput(int value, int retries, bool temporary);

private:
    // Holds the input and power states needed to return from the simulator; ResetDefaults clears
    // it.
    CQuorumInputAndPower m_inputs;
};

}  // namespace halvarn
