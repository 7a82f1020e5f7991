/*
 * Declares a family of downconverters in which one layer carries the exchange with the device and
 * the layers above add only what differs. The programmable class joins the serial device behaviour
 * of its base to the reply parser and offers typed queries on top of both. The RF module class
 * extends configuration, status and polarisation to the second band, and the three concrete
 * classes supply a type number and an offset table. The getters need nothing but a query text, so
 * a new reading is usually one line here.
 */
#pragma once
// The maker's serially controlled downconverters, spoken to in the XRD text protocol with
// commands beginning "!feed:". The programmable part serves the X-band downlinks through a
// synthesised converter (offset RF - 720 MHz); the RF module adds the L/S-band side behind an
// LNB of its own, whose local oscillator each concrete model (15, 16, 17) fixes.
#include <string>

#include "receivers/downconverter.h"
#include "receivers/xrd_protocol.h"

namespace halvarn {

// Not to be created directly: the constructor is protected, and a concrete model passes its type
// number down. The object holds a single reply payload, so its queries cannot overlap.
class CMorvaneProgrammableDownconverter : public CDownconverter, public CQuorumXRDProtocol {
public:
    // Applied to each attempt and not to the whole command, so retries multiply it.
    static constexpr int64_t kTimeoutMs = 2000;

    void ResetDefaults() override;
    bool PrepareCommand(std::string* command) override;
    // The expected length is ignored because replies vary in length and are framed by their
    // ending. A reply longer than this cannot be completed.
    int GetReplyBufferLength(int) override { return 4096; }
    bool IsReplyComplete(int justRead, const char* buffer, int total, int expected) override;
    double GetOffset(int mode, double rfMHz) const override;
    bool IsControllable() const override { return true; }
    bool CanReadBack() const override { return true; }
    // Steps of 0.1 fit the two decimals that SetFrequency sends.
    double GetFrequencyStep(int) const override { return 0.1; }
    bool CanSetFrequency(int mode) const override { return IsXBandMode(mode); }
    bool CanSetPolarisation(int mode) const override { return IsXBandMode(mode); }
    bool AppendProductStatus(std::string* text, int retries) override;
    bool SetFrequency(double mhz, int retries) override;
    bool SetPolarisation(int mode, int value, int retries) override;

    bool Transact(const std::string& command, int retries, std::string* reply, int64_t timeoutMs);
    bool GetModel(std::string* value, int retries) { return QueryText("!feed:?m", value, retries); }
    bool GetRevision(std::string* value, int retries) { return QueryText("!feed:?r", value, retries); }
    // The number getters leave value untouched on failure. False covers no answer, a refusal and
    // unreadable text; IsTimedOut tells the first from the others.
    bool GetXBandOffset(double* value, int retries) { return QueryNumber("!feed:?x_offset", value, retries); }
    bool GetXBandFrequency(double* value, int retries) { return QueryNumber("!feed:?x_frequency", value, retries); }
    // Gives 0 for left-hand and 1 for right-hand, the same numbering SetPolarisation takes.
    bool GetXBandPolarisation(int* value, int retries) { return QueryChoice("!feed:?polarity", "LHCP", "RHCP", value, retries); }
    bool GetXBandReceiverFrequency(double* value, int retries) { return QueryNumber("!feed:?x_receiver", value, retries); }
    bool GetXBandSynthesiserFrequency(double* value, int retries) { return QueryNumber("!feed:?x_synth", value, retries); }
    // Gives 0 for unlocked and 1 for locked, with -1 for another answer, so the result must not be
    // tested as a plain truth value.
    bool GetXBandLock(int* value, int retries) { return QueryChoice("!feed:?x_locked", "unlocked", "locked", value, retries); }

    static bool IsXBandMode(int mode);
    static bool IsLSBandMode(int mode);
    // The text behind the first ": " of a field (the whole field without one).
    static std::string TextAfterColon(const std::string& field);

protected:
    explicit CMorvaneProgrammableDownconverter(int type);
    bool QueryText(const char* query, std::string* value, int retries);
    bool QueryNumber(const char* query, double* value, int retries);
    // 0 for the first text, 1 for the second, -1 for anything else.
    bool QueryChoice(const char* query, const char* first, const char* second, int* value, int retries);
    // Drops the raw reply but not its payload, which stays ready for NextField until the next
    // command.
    bool Command(const std::string& command, int retries) { return Transact(command, retries, nullptr, kTimeoutMs); }
    static double XBandOffset(int mode, double rfMHz);

private:
    void ResetProgrammableValues();
};

// Adds the L/S side but no offsets of its own, so each model has to override GetOffset to give its
// L/S modes an offset.
class CMorvaneRFMDownconverter : public CMorvaneProgrammableDownconverter {
public:
    bool EndConfiguration(int mode, CReceiverSettings* settings, bool abort, bool readBack, int retries) override;
    bool AppendProductStatus(std::string* text, int retries) override;
    bool SetPolarisation(int mode, int value, int retries) override;
    // 0 L-band, 1 S-band.
    virtual bool SetLSBand(int band, int retries);
    // A true result can still carry -1 when the answer names neither band.
    virtual bool GetLSBand(int* band, int retries) { return QueryChoice("!feed:?ls_band", "L-band", "S-band", band, retries); }

protected:
    using CMorvaneProgrammableDownconverter::CMorvaneProgrammableDownconverter;
};

class CMorvaneRFM1691to137Downconverter : public CMorvaneRFMDownconverter {
public:
    CMorvaneRFM1691to137Downconverter() : CMorvaneRFMDownconverter(15) {}
    double GetOffset(int mode, double rfMHz) const override;
};

class CMorvaneRFM1702to137Downconverter : public CMorvaneRFMDownconverter {
public:
    CMorvaneRFM1702to137Downconverter() : CMorvaneRFMDownconverter(16) {}
    double GetOffset(int mode, double rfMHz) const override;
};

class CMorvaneRFMLSBandDownconverter : public CMorvaneRFMDownconverter {
public:
    CMorvaneRFMLSBandDownconverter() : CMorvaneRFMDownconverter(17) {}
    double GetOffset(int mode, double rfMHz) const override;
};

}  // namespace halvarn
