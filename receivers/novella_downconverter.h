#pragma once
// The Novella SatComs D350 (model 18): an addressed unit on a serial bus. Each command travels
// in a packet "{", address character, letter and data, "}", checksum character; the unit
// answers with a packet of the same form that echoes the letter.
#include <string>
#include <string_view>

#include "receivers/downconverter.h"

namespace halvarn {

// The fields of an "A" status reply; found says which of them the reply held.
struct CNovellaStatus {
    enum Field { kFrequency, kBand, kAttenuation, kRemote, kMuted, kJ, kAlarm, kFieldCount };
    double frequencyMHz = 0;
    int band = -1;
    double attenuationDb = -1;
    bool remote = false;
    bool muted = false;
    bool j = false;
    bool alarm = false;
    bool found[kFieldCount] = {};
};

class CNovellaDownconverter : public CDownconverter {
public:
    static constexpr int64_t kTimeoutMs = 2000;

    CNovellaDownconverter();

    void ResetDefaults() override;
    bool PrepareCommand(std::string* command) override;
    bool IsReplyComplete(int justRead, const char* buffer, int total, int expected) override;
    double GetOffset(int mode, double rfMHz) const override;
    bool IsControllable() const override { return true; }
    bool CanReadBack() const override { return true; }
    bool CanSetFrequency(int mode) const override;
    bool CanGetFrequency() const override { return true; }
    bool ConfigureBeforeFrequency(int mode, CReceiverSettings* settings, bool readBack, int retries) override;
    bool EndConfiguration(int mode, CReceiverSettings* settings, bool abort, bool readBack, int retries) override;
    bool AppendSignalStatus(std::string* text, int retries) override;
    bool SetFrequency(double mhz, int retries) override;
    bool GetFrequency(double* mhz, int retries) override;
    virtual bool SetAttenuation(double db, int retries);
    virtual bool GetAttenuation(double* db, int retries);

    bool Transact(char letter, const std::string& data, int retries, int expected, std::string* reply, int64_t timeoutMs);
    bool GetStatus(CNovellaStatus* status, int retries);
    // The eight alarm flags (digits 0 to 7 of the "?" reply).
    bool GetAlarms(bool flags[8], int retries);
    bool SetRemote(int retries) { return Transact('X', {}, retries, 5, nullptr, kTimeoutMs); }
    bool Unmute(int retries) { return Transact('U', {}, retries, 5, nullptr, kTimeoutMs); }
    bool Mute(int retries) { return Transact('M', {}, retries, 5, nullptr, kTimeoutMs); }
    bool CommandY(int retries) { return Transact('Y', {}, retries, 5, nullptr, kTimeoutMs); }
    bool CommandJ(bool on, int retries) { return Transact('J', on ? "1" : "0", retries, 5, nullptr, kTimeoutMs); }

    // --- The packet format, as pure functions of the bytes ---
    static char AddressCharacter(int address);
    // Over every character up to and including the first "}"; 0 when there is none.
    static char Checksum(std::string_view packet);
    // The letter echoed and the checksum right.
    static bool IsAcceptedReply(std::string_view reply, char letter);
    // The digits behind the field letter, searched from the third character up to the closing
    // "}" (empty digits read 0); false when the letter is not there or the number overflows.
    static bool GetReplyDigits(std::string_view reply, char letter, long long* value, std::string* digits = nullptr);
    static CNovellaStatus ParseStatus(std::string_view reply);
    static bool ParseAlarms(std::string_view reply, bool flags[8]);
    static std::string GetBandName(int band);
    static std::string GetAlarmName(int digit);
};

}  // namespace halvarn
