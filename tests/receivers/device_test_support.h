#pragma once
// Shared by the device protocol tests: a clock that runs device time faster than real time
// (and keeps every wait it was asked for), a scripted ingest link in place of the USB
// interfaces, the pseudo-terminal peer's trace joined into one text, the outcomes of one
// transaction against a table of scripted replies, and the line settings a unit left on its
// terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "receivers/device_clock.h"
#include "receivers/receiver_ingest_link.h"
#include "support/pty_peer.h"

namespace halvarn::test {

class ScaledClock : public CDeviceClock {
public:
    explicit ScaledClock(int scale = 10) : m_scale(scale), m_start(std::chrono::steady_clock::now()) {}
    int64_t NowMs() override {
        const auto real = std::chrono::steady_clock::now() - m_start;
        return std::chrono::duration_cast<std::chrono::microseconds>(real).count() * m_scale / 1000;
    }
    void SleepMs(int64_t ms) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sleeps.push_back(ms);
        }
        if (ms > 0) std::this_thread::sleep_for(std::chrono::microseconds(ms * 1000 / m_scale));
    }
    // How many waits of exactly ms device milliseconds were made.
    int Count(int64_t ms) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (int64_t s : m_sleeps) n += s == ms;
        return n;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sleeps.clear();
    }
    // Real milliseconds for a span of device time (for the peer's delays).
    int Real(int deviceMs) const { return deviceMs / m_scale; }

private:
    int m_scale;
    std::chrono::steady_clock::time_point m_start;
    mutable std::mutex m_mutex;
    std::vector<int64_t> m_sleeps;
};

// The controls of an ingest device of a given type: a control byte and an oscillator.
class FakeIngestLink : public CReceiverIngestLink {
public:
    explicit FakeIngestLink(int type) : m_type(type) {}
    int GetIngestType() const override { return m_type; }
    bool IsTransferring() override { return transferring; }
    bool GetControlByte(uint8_t* v) override {
        if (!works) return false;
        *v = controlByte;
        return true;
    }
    bool SetControlByte(uint8_t v) override {
        controlByte = v;
        ++controlByteWrites;
        return works;
    }
    bool GetXOFrequency(double* mhz) override {
        if (!works) return false;
        *mhz = oscillator;
        return true;
    }
    bool SetXOFrequency(double mhz, bool store) override {
        if (!works) return false;
        oscillator = mhz;
        stored = store;
        return true;
    }

    bool works = true;
    bool transferring = false;
    uint8_t controlByte = 0;
    int controlByteWrites = 0;
    double oscillator = 0;
    bool stored = false;

private:
    int m_type;
};

inline std::string JoinTrace(const PtyPeer& peer, const char* separator = "|") {
    std::string all;
    for (const std::string& r : peer.Trace()) {
        if (!all.empty()) all += separator;
        all += r;
    }
    return all;
}

// One scripted transaction: the peer's steps, the retries allowed, what the call answers,
// whether the unit is left timed out, how many requests the peer saw and how many 100 ms
// pauses came between the tries.
struct TransactionCase {
    const char* name;
    std::vector<PtyStep> steps;
    int retries;
    bool result, timedOut;
    int requests, pauses;
};

// Runs every case on a fresh fixture (its peer, clock and unit): transact(fixture, retries)
// makes the call, timedOut(fixture) reads the unit afterwards.
template <class Fixture, class Transact, class TimedOut>
void ExpectTransactionOutcomes(const std::vector<TransactionCase>& cases, Transact transact, TimedOut timedOut) {
    for (const TransactionCase& c : cases) {
        Fixture t;
        for (const PtyStep& s : c.steps) t.peer.Expect(s);
        EXPECT_EQ(transact(t, c.retries), c.result) << c.name;
        EXPECT_EQ(timedOut(t), c.timedOut) << c.name;
        EXPECT_EQ(t.clock.Count(100), c.pauses) << c.name;
        EXPECT_TRUE(t.peer.WaitIdle());
        EXPECT_EQ(int(t.peer.Trace().size()), c.requests) << c.name << ": " << JoinTrace(t.peer);
    }
}

// The line settings the terminal of the port holds; false when they cannot be read.
inline bool ReadTerminalSettings(const std::string& port, termios* tio) {
    const int fd = open(port.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    *tio = termios{};
    const bool read = tcgetattr(fd, tio) == 0;
    close(fd);
    return read;
}

}  // namespace halvarn::test
