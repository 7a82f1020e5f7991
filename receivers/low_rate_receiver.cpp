/*
 * Drives the low-rate demodulators through a serial port and, for data-rate presets and tuning,
 * through the USB LRIT ingest link. Configuration, status and housekeeping send their letter
 * commands through Transact, which for each attempt opens the port, sends the frame, gathers reply
 * frames and closes the port again. The reply text is then read letter by letter in the order of
 * the request. The derived classes restrict the modes and supply the frequency: a constant for the
 * 137 MHz receiver, the link's oscillator for the synthesised ones.
 */
#include "receivers/low_rate_receiver.h"

#include <new>

#include "platform/format.h"
#include "receivers/low_rate_protocol.h"
#include "receivers/receiver_ingest_link.h"
#include "receivers/receiver_kind_settings.h"
#include "receivers/reply_text.h"

namespace halvarn {
namespace {

// Replies are read in the order of these letters, so a change here needs the same change in the
// reading code and in the count of frames awaited.
constexpr const char* kReadBackQuery = "BCEHKNSZQY";
constexpr const char* kLevelReset = "L0M0";
constexpr const char* kStatusQuery = "BICHEZQYSDGNJKLMVXaP00";
constexpr const char* kHousekeepingQuery = "LMP00";
// Allowance for the fault history in the answer to P, added to the frames awaited and thereby to
// the size of the read buffer.
constexpr int kHistoryFrames = 480;

// At least two attempts, also for 0 or a negative count.
int Attempts(int retries) { return retries > 2 ? retries : 2; }

// Whether every letter of the reply (from its start) was accepted, in order.
bool AllAccepted(std::string_view reply, size_t position, std::string_view letters) {
    for (char letter : letters)
        if (!ReadReplyLetter(reply, &position, letter, false)) return false;
    return true;
}

}  // namespace

CMorvaneLowRateReceiver::CMorvaneLowRateReceiver(int kind, const CReceiverSettings* settings, int mode)
    : CReceiver(kind, settings, mode) {
    ResetLowRateValues();
}

void CMorvaneLowRateReceiver::ResetLowRateValues() {
    GetPortConfig().SetLine(9600, 8, CSerialPortConfig::kNoParity, CSerialPortConfig::kOneStopBit,
                             CSerialPortConfig::kNoFlowControl);
}

void CMorvaneLowRateReceiver::ResetDefaults() {
    // The base goes first, so that the line settings made afterwards win.
    CReceiver::ResetDefaults();
    ResetLowRateValues();
}

void CMorvaneLowRateReceiver::Log(const std::string& line) const {
    if (m_logSink) m_logSink(line);
}

// --- Requests ---

bool CMorvaneLowRateReceiver::Transact(const std::string& payload, int retries, std::string* reply,
                                       int framesAwaited, int64_t timeoutMs) {
    // Without a reply to fill, success means only that the frame was written and flushed. With
    // one, framesAwaited also sets the buffer size, so it is raised to at least 1.
    ClearTimedOut();
    size_t room = 0;
    if (reply) {
        if (framesAwaited < 1) framesAwaited = 1;
        room = size_t(framesAwaited) * kFrameBytes;
    }
    const std::string frame = LowRateRequestFrame(payload);
    const int attempts = Attempts(retries);
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        bool ok = false;
        bool timedOut = false;
        if (Open()) {
            // Drops bytes left from an earlier exchange, which could otherwise be taken for this
            // answer.
            PurgeReceive();
            PurgeTransmit();
            ok = m_port.Write(frame.data(), frame.size()) && m_port.Flush();
            if (ok && reply) {
                // Read until the frames are in, or the time-out has passed and the receiver has
                // fallen quiet; the buffer's bound ends a receiver that never stops.
                CLowRateFrameScanner scanner;
                std::string buffer(room, '\0');
                size_t used = 0;
                const int64_t start = Clock().NowMs();
                for (;;) {
                    Clock().SleepMs(kFramePollMs);
                    if (IsStopped()) break;
                    const int k = ReadAvailable(buffer.data() + used, int(room), int(used));
                    if (k > 0) {
                        scanner.Feed(buffer.data() + used, size_t(k));
                        used += size_t(k);
                    }
                    if (scanner.Frames() >= framesAwaited) break;
                    if (Clock().NowMs() - start >= timeoutMs && k <= 0) break;
                }
                // One frame is enough for success; fewer than awaited only marks a time-out. The
                // status query awaits 19 + 480 = 499 frames, so a shorter fault history still
                // succeeds, once the time-out has passed. Callers must therefore check each item
                // themselves.
                ok = scanner.Frames() > 0 && !IsStopped();
                timedOut = scanner.Frames() < framesAwaited;
                *reply = scanner.Text();
            }
        }
        Close(false);  // (which forgets a time-out)
        // Holds the last attempt's result: a full answer to the second attempt leaves no time-out
        // from the first behind.
        m_bTimedOut = timedOut;
        if (ok) return true;
        if (IsStopped()) return false;
        if (attempt < attempts) Clock().SleepMs(kAttemptPauseMs);
    }
    return false;
}

bool CMorvaneLowRateReceiver::SendInitFrame(int retries, int64_t timeoutMs) {
    ClearTimedOut();
    const std::string& frame = LowRateInitFrame();
    const int attempts = Attempts(retries);
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        bool answered = false;
        if (Open()) {
            PurgeReceive();
            PurgeTransmit();
            if (m_port.Write(frame.data(), frame.size()) && m_port.Flush()) {
                // The answer's content means nothing: that one comes is enough.
                char buffer[256];
                const int64_t start = Clock().NowMs();
                for (;;) {
                    Clock().SleepMs(kInitPollMs);
                    if (IsStopped()) break;
                    const int k = ReadAvailable(buffer, int(sizeof buffer), 0);
                    if (k > 0) {
                        answered = true;
                        // Keeps draining so that the rest of the answer does not run into the next
                        // exchange, but only up to twice the time-out: with 1000 ms, bytes read at
                        // 2000 ms or later end the wait. A poll that brings nothing after an
                        // answer ends it too.
                        if (Clock().NowMs() - start < 2 * timeoutMs) continue;
                    }
                    if (answered || Clock().NowMs() - start >= timeoutMs) break;
                }
            }
        }
        Close(false);
        if (answered) return true;
        m_bTimedOut = true;
        if (IsStopped()) return false;
        if (attempt < attempts) Clock().SleepMs(kAttemptPauseMs);
    }
    return false;
}

// --- Configuration ---

bool CMorvaneLowRateReceiver::ConfigureBeforeOffset(int mode, CReceiverSettings* settings, bool abort, bool readBack,
                                                    int retries) {
    if (!CReceiver::ConfigureBeforeOffset(mode, settings, abort, readBack, retries)) return false;
    const auto* s = dynamic_cast<const CMorvaneLowRateReceiverSettings*>(settings);
    // The cast yields null for null settings or another settings type, and s is tested first, so
    // MatchesReceiver is called only on settings of the right type.
    if (!s || !settings->MatchesReceiver(this)) return false;

    bool same = false;
    if (readBack) {
        std::string reply;
        if (!Transact(kReadBackQuery, retries, &reply, 10, kQueryTimeoutMs)) return false;
        size_t p = LowRateReplyStart(reply);
        int b[1], c[5], e[3], h[1], k[1], n[2], sv[1], z[1], q[1], y[1];
        if (!ReadReplyItem(reply, &p, 'B', {7}, b) || !ReadReplyItem(reply, &p, 'C', {1, 1, 1, 1, 3}, c) ||
            !ReadReplyItem(reply, &p, 'E', {1, 1, 1}, e) || !ReadReplyItem(reply, &p, 'H', {1}, h) ||
            !ReadReplyItem(reply, &p, 'K', {3}, k) || !ReadReplyItem(reply, &p, 'N', {3, 3}, n) ||
            !ReadReplyItem(reply, &p, 'S', {1}, sv) || !ReadReplyItem(reply, &p, 'Z', {3}, z) ||
            !ReadReplyItem(reply, &p, 'Q', {4}, q) || !ReadReplyItem(reply, &p, 'Y', {4}, y))
            return false;
        // Only these fields decide whether the block is sent. c[0], c[1], c[4] and e[2] are not
        // compared; the block writes constants there. The sweep bandwidth is not in the query, so
        // it takes no part either.
        same = b[0] == s->m_nDataRate && c[2] == s->m_nDifferentialDecoding && c[3] == s->m_nDescrambling &&
               e[0] == s->m_nSpectralInversion && e[1] == s->m_nDataInversion && h[0] == s->m_nModulation &&
               k[0] == s->m_nEbNoFaultLevel && n[0] == s->m_nMinimumFaultGain && n[1] == s->m_nMaximumFaultGain &&
               sv[0] == s->m_nDRODriveVoltage && z[0] == s->m_nFadeTimeout && q[0] == s->m_nStepSize &&
               y[0] == s->m_nMaximumDeviation;
    }
    if (!same) {
        if (!SendInitFrame(retries, kQueryTimeoutMs)) return false;
        const std::time_t now = m_now ? m_now() : std::time(nullptr);
        // The two N fields stand side by side and need three digits each: 5 and 250 give N005250.
        // Fields that the next letter closes can go without padding.
        const std::string block =
            StrFormat("B%dC%d%d%d%d%dE%d%d%dH%dK%03dN%03d%03dS%dZ%dX%dQ%dY%dO00p0", s->m_nDataRate, 0, 1,
                      s->m_nDifferentialDecoding, s->m_nDescrambling, 0, s->m_nSpectralInversion, s->m_nDataInversion,
                      0, s->m_nModulation, s->m_nEbNoFaultLevel, s->m_nMinimumFaultGain, s->m_nMaximumFaultGain,
                      s->m_nDRODriveVoltage, s->m_nFadeTimeout, s->m_nSweepBandwidth, s->m_nStepSize,
                      s->m_nMaximumDeviation) +
            LowRateClockSetForm(now) + StrFormat("t%02d!", s->m_nConfiguration);
        bool answered = false;
        // Repeats only for a reply that begins with W; a failed exchange or a refused letter ends
        // the configuration. Transact repeats on its own within each turn, so with retries 0 the
        // block may go out up to 2 x 2 = 4 times.
        for (int sending = 0; sending < Attempts(retries) && !answered; ++sending) {
            std::string reply;
            if (!Transact(block, retries, &reply, 15, kBlockTimeoutMs)) return false;
            if (LowRateReplyStart(reply) == 1) continue;  // not the answer: the block again
            // The letters follow the order of the block, and their number, 15, is the count of
            // frames awaited above.
            if (!AllAccepted(reply, 0, "BCEHKNSZXQYOpat")) return false;
            answered = true;
        }
        if (!answered) return false;
    }
    // Reached on both paths: the logged minimum and maximum are reset even when the configuration
    // already matched.
    std::string reply;
    return Transact(kLevelReset, retries, &reply, 2, kQueryTimeoutMs) &&
           AllAccepted(reply, LowRateReplyStart(reply), "LM");
}

// --- Status and housekeeping ---

bool CMorvaneLowRateReceiver::AppendStatusBeforePolarisation(std::string* text, int retries) {
    if (!CReceiver::AppendStatusBeforePolarisation(text, retries)) return false;
    std::string reply;
    // 19 is the number of letters ahead of P in the query, with one frame awaited for each.
    if (!Transact(kStatusQuery, retries, &reply, 19 + kHistoryFrames, kQueryTimeoutMs)) return false;
    AppendLowRateStatus(reply, text, GetUnavailableText(), GetUnknownText());
    return true;
}

bool CMorvaneLowRateReceiver::PerformHousekeeping(CLayer* layer, int retries) {
    auto log = [&](const std::string& line) {
        // A null layer means a silent run: no log lines and no query of levels and faults, but the
        // clear and reset are still done.
        if (layer) Log(line);
    };
    log("Performing receiver housekeeping");
    const bool wasEnabled = IsEnabled();
    // A receiver that was off is enabled only for this call; the end switches it off again.
    if (!wasEnabled) Enable(true);
    if (!IsEnabled()) {
        log("!!! Receiver housekeeping: Could not connect to receiver");
        return false;
    }
    // Must come before the clear below, which wipes the logged levels and the fault history read
    // here. A failure is logged but does not change the result.
    if (layer) {
        std::string reply;
        if (Transact(kHousekeepingQuery, retries, &reply, 2 + kHistoryFrames, kQueryTimeoutMs)) {
            size_t p = LowRateReplyStart(reply);
            int v[1];
            if (ReadReplyItem(reply, &p, 'L', {3}, v))
                log(StrFormat("Receiver signal/noise minimum: %.1fdB", v[0] / 10.0));
            if (ReadReplyItem(reply, &p, 'M', {3}, v))
                log(StrFormat("Receiver signal/noise maximum: %.1fdB", v[0] / 10.0));
            for (const CLowRateFault& f : ReadLowRateFaults(reply, &p)) log("Receiver fault: " + FormatLowRateFault(f));
        } else {
            log("!!! Receiver housekeeping: Could not obtain Eb/No limits or fault history");
        }
    }
    const std::time_t now = m_now ? m_now() : std::time(nullptr);
    std::string reply;
    bool ok = Transact("O00L0M0" + LowRateClockSetForm(now), retries, &reply, 4, kQueryTimeoutMs);
    if (ok) {
        static constexpr struct {
            char letter;
            const char* line;
        } kAcks[] = {{'O', "Receiver housekeeping: Cleared fault history"},
                     {'L', "Receiver housekeeping: Reset minimum receive level"},
                     {'M', "Receiver housekeeping: Reset maximum receive level"},
                     {'a', "Receiver housekeeping: Synchronised clock"}};
        size_t p = LowRateReplyStart(reply);
        for (const auto& ack : kAcks) {
            // The first letter not accepted ends the loop, so what follows it in the reply goes
            // unlogged and the whole run counts as failed.
            if (!ReadReplyLetter(reply, &p, ack.letter, false)) {
                ok = false;
                break;
            }
            log(ack.line);
        }
    }
    if (!ok) log("!!! Receiver housekeeping: Could not perform clear/reset");
    if (!wasEnabled) Enable(false);
    return ok;
}

// --- Data-rate preset through the USB LRIT interface's control byte ---

bool CMorvaneLowRateReceiver::SetDataRatePreset(int value, int retries) {
    const bool ok = CReceiver::SetDataRatePreset(value, retries);
    // The link is optional here: without it the base's success still stands. The byte takes the
    // low eight bits, so 256 would be sent as 0.
    if (ok)
        if (CReceiverIngestLink* link = IngestLinkOfType(kIngestUSBLRIT)) link->SetControlByte(uint8_t(value));
    return ok;
}

bool CMorvaneLowRateReceiver::GetDataRatePreset(int* value, int retries) {
    if (!CReceiver::GetDataRatePreset(value, retries)) return false;
    CReceiverIngestLink* link = IngestLinkOfType(kIngestUSBLRIT);
    uint8_t byte = 0;
    // Reading, unlike setting, needs the link; its byte replaces whatever value the base call
    // gave.
    if (!link || !link->GetControlByte(&byte)) return false;
    *value = byte;
    return true;
}

// --- 137 MHz receiver ---

CMorvaneLowRate137Receiver::CMorvaneLowRate137Receiver(const CReceiverSettings* settings, int mode)
    : CMorvaneLowRateReceiver(kReceiverLowRate137, settings, mode) {
    m_dFrequency = kFrequency;
}

void CMorvaneLowRate137Receiver::ResetDefaults() {
    CMorvaneLowRateReceiver::ResetDefaults();
    // Restored after the base reset, so the fixed frequency holds whatever the base puts there.
    m_dFrequency = kFrequency;
}

bool CMorvaneLowRate137Receiver::SetMode(int mode, int retries) {
    switch (mode) {
    // Other modes are refused before the base is called, so a refusal leaves the current mode as
    // it was.
    case 4: case 6: case 7: case 16: return CReceiver::SetMode(mode, retries);
    default: return false;
    }
}

bool CMorvaneLowRate137Receiver::GetFrequency(double* mhz, int retries) {
    m_dFrequency = kFrequency;
    return CReceiver::GetFrequency(mhz, retries);
}

// --- Synthesised receivers ---

CMorvaneLowRateSynthesisedReceiver::CMorvaneLowRateSynthesisedReceiver(int kind, const CReceiverSettings* settings,
                                                                       int mode)
    : CMorvaneLowRateReceiver(kind, settings, mode) {}

void CMorvaneLowRateSynthesisedReceiver::ResetDefaults() {
    CMorvaneLowRateReceiver::ResetDefaults();
    // With 0 here, GetFrequency fails during a transfer until SetFrequency has succeeded again.
    m_dOscillator = 0;
}

bool CMorvaneLowRateSynthesisedReceiver::SetMode(int mode, int retries) {
    switch (mode) {
    case 4: case 6: case 7: case 14: case 16: case 17: case 27: case 31: case 32:
        return CReceiver::SetMode(mode, retries);
    default: return false;
    }
}

bool CMorvaneLowRateSynthesisedReceiver::SetFrequency(double mhz, int retries) {
    double offset = 0;
    if (!CReceiver::SetFrequency(mhz, retries) || !GetOffset(&offset, retries)) return false;
    CReceiverIngestLink* link = IngestLinkOfType(kIngestUSBLRIT);
    // The converter's offset brings the RF down and the intermediate frequency is added on top:
    // 1691 with an offset of 1553.5 gives 137.5 + kIntermediateMHz. GetFrequency undoes this.
    const double oscillator = mhz - offset + kIntermediateMHz;
    if (!link || oscillator <= 0 || !link->SetXOFrequency(oscillator, true)) return false;
    // Kept only once the link has accepted it, as GetFrequency relies on it during a transfer.
    m_dOscillator = oscillator;
    return true;
}

bool CMorvaneLowRateSynthesisedReceiver::GetFrequency(double* mhz, int retries) {
    CReceiverIngestLink* link = IngestLinkOfType(kIngestUSBLRIT);
    double oscillator = 0, offset = 0;
    if (!link) return false;
    // During a transfer the oscillator is not read from the link; the last value set serves
    // instead.
    if (link->IsTransferring())
        oscillator = m_dOscillator;
    else if (!link->GetXOFrequency(&oscillator))
        return false;
    if (oscillator <= 0 || !GetOffset(&offset, retries)) return false;
    double rf = 0;
    // Going through text with four decimals rounds off the noise of the arithmetic: 137.50004
    // becomes 137.5.
    if (!ParseReplyDouble(StrFormat("%.4f", oscillator - kIntermediateMHz + offset), &rf)) return false;
    m_dFrequency = rf;
    return CReceiver::GetFrequency(mhz, retries);
}

}  // namespace halvarn
