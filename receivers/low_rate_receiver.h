#pragma once
// The maker's low-rate demodulators (of its USB LRIT and HRIT stations), programmed over a
// serial line with letter commands inside framed packets: the whole configuration in one
// block, the demodulator's state in the status text and a daily housekeeping. The 137 MHz
// receiver (kind 3) has a fixed front end; the synthesised ones (kinds 7, 8) are tuned by the
// crystal oscillator of the USB LRIT interface.
#include <ctime>
#include <functional>
#include <string>

#include "receivers/receiver.h"

namespace halvarn {

class CMorvaneLowRateReceiver : public CReceiver {
public:
    static constexpr int kFrameBytes = 264;  // the most one reply frame may take
    static constexpr int64_t kQueryTimeoutMs = 3000;
    static constexpr int64_t kBlockTimeoutMs = 10000;
    static constexpr int kFramePollMs = 10;
    static constexpr int kInitPollMs = 250;
    static constexpr int kAttemptPauseMs = 1000;

    void ResetDefaults() override;
    bool PerformHousekeeping(CLayer* layer, int retries) override;
    bool IsSerialControlled() const override { return true; }
    bool IsProgrammable() const override { return true; }
    bool AllowsReprogramming() const override { return true; }
    bool CanReadBack() const override { return true; }
    bool HasDownconverter() const override { return true; }
    bool ConfigureBeforeOffset(int mode, CReceiverSettings* settings, bool abort, bool readBack, int retries) override;
    bool AppendStatusBeforePolarisation(std::string* text, int retries) override;
    bool CanSetMode() const override { return true; }
    bool CanGetMode() const override { return true; }
    bool CanSetOffset(int) const override { return true; }
    bool CanGetOffset() const override { return true; }
    bool CanSetDataRatePreset(int) const override { return true; }
    bool CanGetDataRatePreset() const override { return true; }
    bool SetDataRatePreset(int value, int retries) override;
    bool GetDataRatePreset(int* value, int retries) override;

    // One request: the letter commands in a frame, then (when a reply is wanted) the payloads
    // of up to framesAwaited reply frames joined; true when at least one came.
    bool Transact(const std::string& payload, int retries, std::string* reply, int framesAwaited, int64_t timeoutMs);
    bool SendInitFrame(int retries, int64_t timeoutMs);
    // The station's local time for the clock set form (tests fix it).
    void SetTimeSource(std::function<std::time_t()> now) { m_now = std::move(now); }

protected:
    CMorvaneLowRateReceiver(int kind, const CReceiverSettings* settings, int mode);

private:
    void ResetLowRateValues();
    void Log(const std::string& line) const;
    std::function<std::time_t()> m_now;
};

class CMorvaneLowRate137Receiver : public CMorvaneLowRateReceiver {
public:
    static constexpr double kFrequency = 1691.0;
    CMorvaneLowRate137Receiver(const CReceiverSettings* settings, int mode);
    void ResetDefaults() override;
    bool CanGetFrequency() const override { return true; }
    bool SetMode(int mode, int retries) override;
    bool GetFrequency(double* mhz, int retries) override;
};

class CMorvaneLowRateSynthesisedReceiver : public CMorvaneLowRateReceiver {
public:
    // The oscillator runs at the intermediate frequency above the downconverted signal.
    static constexpr double kIntermediateMHz = 70.0;
    CMorvaneLowRateSynthesisedReceiver(int kind, const CReceiverSettings* settings, int mode);
    void ResetDefaults() override;
    bool CanSetFrequency(int) const override { return true; }
    bool CanGetFrequency() const override { return true; }
    bool SetMode(int mode, int retries) override;
    bool SetFrequency(double mhz, int retries) override;
    bool GetFrequency(double* mhz, int retries) override;
    double GetOscillatorFrequency() const { return m_dOscillator; }

private:
    double m_dOscillator = 0;
};

}  // namespace halvarn
