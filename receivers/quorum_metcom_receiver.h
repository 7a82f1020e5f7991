/*
 * Declares the driver for one serial receiver, whose queries and commands mostly come down to
 * Transact, together with the answers that tell the base class what the receiver can do. Some
 * getters skip an echo letter in the reply, others take the whole text as a number. The reply flag
 * and the remembered inputs are state of the object, so its exchanges must follow one another.
 */
#pragma once
// The Quorum MetCom/LRD-100 (kind 1): short letter commands sent as "b", the command and CR;
// the receiver answers "k" (accepted), "x" (refused) or a text ended by CR.
#include <string>

#include "receivers/quorum_hooks.h"
#include "receivers/receiver.h"

namespace halvarn {

class CQuorumMetComReceiver : public CReceiver {
public:
    // The wait for a reply that this class's own queries and commands use; other callers of
    // Transact may choose another.
    static constexpr int64_t kTimeoutMs = 2000;

    CQuorumMetComReceiver(const CReceiverSettings* settings, int mode);

    void ResetDefaults() override;
    bool PrepareCommand(std::string* command) override;
    // Equals the size that Transact passes to ReadReply; keep the two alike.
    int GetReplyBufferLength(int) override { return 4096; }
    // expected is not used, because the bytes themselves show where a reply ends.
    bool IsReplyComplete(int justRead, const char* buffer, int total, int expected) override;
    // The reply framing as a pure function (text: a multi-line text reply is expected).
    static bool IsCompleteReply(int justRead, const char* buffer, int total, bool text);

    bool IsSerialControlled() const override { return true; }
    bool IsProgrammable() const override { return true; }
    bool AllowsReprogramming() const override { return true; }
    bool CanReadBack() const override { return true; }
    bool HasAuxiliaryCapability() const override { return true; }
    bool HasDownconverter() const override { return true; }
    double GetFrequencyStep(int) const override { return 0.025; }
    bool CanSetSimulator(int) const override { return true; }
    bool CanSetSignalDisplay(int) const override { return true; }
    bool CanGetSignalDisplay() const override { return true; }
    bool CanSetMode() const override { return true; }
    bool CanGetMode() const override { return true; }
    bool CanSetOffset(int) const override { return true; }
    bool CanGetOffset() const override { return true; }
    bool CanSetFrequency(int) const override { return true; }
    bool CanGetFrequency() const override { return true; }
    bool CanSetPolarisation(int) const override { return true; }
    bool CanGetPolarisation() const override { return true; }
    // This one rests on the ingest link rather than on a receiver command.
    bool CanSetDataRatePreset(int) const override { return true; }
    bool CanGetDataRatePreset() const override { return true; }

    bool ConfigureBeforeSignalDisplay(int mode, CReceiverSettings* settings, bool abort, bool readBack, int retries) override;
    bool ConfigureBeforeOffset(int mode, CReceiverSettings* settings, bool abort, bool readBack, int retries) override;
    bool AppendProductStatus(std::string* text, int retries) override;
    bool AppendSignalStatus(std::string* text, int retries) override;
    bool SetSimulator(int on, int retries) override;
    bool SetSignalDisplay(int value, int retries) override;
    bool SetMode(int mode, int retries) override;
    bool GetMode(int* mode, int retries) override;
    bool SetOffset(double mhz, int retries) override;
    bool GetOffset(double* mhz, int retries) override;
    bool SetFrequency(double mhz, int retries) override;
    bool GetFrequency(double* mhz, int retries) override;
    bool SetDataRatePreset(int value, int retries) override;
    bool GetDataRatePreset(int* value, int retries) override;

    // The command comes without its leading "b" and CR. textReply is for answers of several lines,
    // which end only in quiet; reply may be null when only acceptance matters.
    bool Transact(const std::string& command, int retries, std::string* reply, bool textReply, int64_t timeoutMs);
    bool GetDataChangeEdge(int* value, int retries) { return QueryTail("sc", value, retries); }
    bool GetDataTrueState(int* value, int retries) { return QueryTail("sd", value, retries); }
    bool GetLockStatus(int* value, int retries);
    // Tells both inputs at once, from 0 (both off) to 3 (both on).
    bool GetPowerState(int* value, int retries) { return QueryTail("sp", value, retries); }
    bool GetRFInput(int* value, int retries) { return QueryTail("si", value, retries); }
    // dBm here and volts in GetRSSIVolts, read by separate queries, so one can fail without the
    // other.
    bool GetRSSI(double* value, int retries) { return QueryNumber("ss", value, retries); }
    bool GetRSSIVolts(double* value, int retries) { return QueryNumber("sv", value, retries); }
    bool GetFirmwareVersion(std::string* value, int retries);
    bool GetModeList(std::string* list, int retries);
    bool GetReceiverType(std::string* value, int retries);
    bool SetDataChangeEdge(int value, int retries);
    bool SetDataTrueState(int value, int retries);
    bool SetRFInput(int value, int retries, bool temporary);
    bool SetDownconverterPower(int value, int retries, bool temporary);

    static int GetModeFromName(const std::string& name);
    // Returns 0 for a mode without a letter, which SetMode takes as unsupported.
    static char GetModeLetter(int mode);
    static int GetModeFromLetter(char letter);
    static int ParseLockStatus(const std::string& text);
    static std::string GetSignalDisplayName(int value);
    // The display names of the modes of a "?m" reply (one mode letter at the start of each line).
    static std::string ParseModeList(const std::string& reply);

private:
    void ResetMetComValues();
    // For replies of one line; "x" makes it false even though reply is then filled.
    bool Query(const char* query, std::string* reply, int retries) {
        return reply && Transact(query, retries, reply, false, kTimeoutMs);
    }
    // The integer behind the reply's echo letter.
    bool QueryTail(const char* query, int* value, int retries);
    bool QueryNumber(const char* query, double* value, int retries);

    // Holds the values that switching the simulator off sends again, 0 and 0 at first.
    CQuorumInputAndPower m_inputs;
    // Belongs to the latest exchange: Transact sets it after sending and IsReplyComplete reads it.
    bool m_bTextReply = false;
};

}  // namespace halvarn
