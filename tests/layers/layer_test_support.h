#pragma once
// Test doubles for the layer tests: a logger that records its lines, a clock the test sets,
// and a small layer kind that counts the jobs it sees and hands them on.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "layers/layer.h"
#include "layers/layer_clock.h"
#include "layers/layer_logger.h"

namespace halvarn::test {

// Log lines one a line, for a failure message: gtest prints only the first 32 of a vector.
inline std::string OneALine(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

class RecordingLogger : public CLayerLogger {
public:
    bool Log(const std::string& text) override { return Write("", text); }
    bool Write(const std::string& logName, const std::string& text) override {
        if (text.empty()) return true;
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(logName.empty() ? text : logName + "| " + text);
        return true;
    }
    bool RaiseAlarm(const std::string& text, int level) override { return SendAlarm(GetName(), text, level); }
    bool SendAlarm(const std::string& source, const std::string& text, int level) override {
        std::lock_guard<std::mutex> lock(mutex_);
        alarms_.push_back(source + "|" + std::to_string(level) + "|" + text);
        return true;
    }
    bool CheckDiskSpace(const std::string& path, const std::string& description, std::string* logText,
                        std::string* alarmText) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!lowSpace_) return false;
        *logText = "!!! Low space " + description + " " + path;
        *alarmText = "Space is short for " + description + ".";
        return true;
    }
    void SetName(const std::string& name) override {
        std::lock_guard<std::mutex> lock(mutex_);
        name_ = name;
    }
    std::string GetName() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return name_;
    }

    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    std::vector<std::string> Alarms() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return alarms_;
    }
    // Lines that start with prefix, in order.
    std::vector<std::string> LinesOf(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& l : Lines())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
        alarms_.clear();
    }
    void SetLowSpace(bool low) {
        std::lock_guard<std::mutex> lock(mutex_);
        lowSpace_ = low;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> alarms_;
    std::string name_ = "Unnamed";
    bool lowSpace_ = false;
};

// A clock the test moves by hand. Installed for the test's lifetime.
class FakeClock : public CLayerClock {
public:
    explicit FakeClock(int64_t utcMs, int32_t biasSeconds = 0) : utc_(utcMs), bias_(biasSeconds) {
        SetLayerClock(this);
    }
    ~FakeClock() override { SetLayerClock(nullptr); }
    int64_t UtcMilliseconds() const override { return utc_.load(); }
    int32_t LocalBiasSeconds(int64_t) const override { return bias_.load(); }
    int64_t SteadyMilliseconds() const override { return steady_.load(); }

    // Time passes: both clocks move.
    void Advance(int64_t ms) {
        utc_ += ms;
        steady_ += ms;
    }
    // The wall clock is set: only it moves.
    void Step(int64_t ms) { utc_ += ms; }
    void SetUtc(int64_t ms) { utc_ = ms; }

private:
    std::atomic<int64_t> utc_;
    std::atomic<int64_t> steady_{1000000};
    std::atomic<int32_t> bias_;
};

// Milliseconds of a UTC date and time.
inline int64_t UtcMs(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    SYSTEMTIME t;
    t.wYear = static_cast<uint16_t>(y);
    t.wMonth = static_cast<uint16_t>(mo);
    t.wDay = static_cast<uint16_t>(d);
    t.wHour = static_cast<uint16_t>(h);
    t.wMinute = static_cast<uint16_t>(mi);
    t.wSecond = static_cast<uint16_t>(s);
    t.wMilliseconds = static_cast<uint16_t>(ms);
    return MillisecondsFromSystemTime(t);
}

struct CountJob : CLayerJob {
    explicit CountJob(uint64_t n = 0) : number(n) {}
    uint64_t number;
};

// A status with one counter, to see whole-record copies.
struct CountStatus : CLayerStatus {
    CLayerStatus& CopyFrom(const CLayerStatus& other) override {
        CLayerStatus::CopyFrom(other);
        jobs = static_cast<const CountStatus&>(other).jobs;
        return *this;
    }
    void Reset() override {
        jobs = 0;
        CLayerStatus::Reset();
    }
    uint64_t jobs = 0;
};

// Settings with one value and a count of the copies made into this record.
struct CountSettings : CLayerSettings {
    CountSettings() { SetDefaults(); }
    CSettings& CopyFrom(const CSettings& other) override {
        CLayerSettings::CopyFrom(other);
        ++copies;
        return *this;
    }
    uint32_t value = 0;
    int copies = 0;

protected:
    void DescribeValues(CSettingsValues& values) override {
        CLayerSettings::DescribeValues(values);
        values.Dword("Value", value, 0);
    }
};

// The plain frame of a layer at the top of a test chain: standard worker, base status and
// settings. Subclasses keep what reaches ProcessJob and stop the worker in their own
// destructor, while their members still exist.
class SinkLayer : public CLayer {
protected:
    SinkLayer(const char* name, const char* prefix, uint32_t idleMs) {
        m_strName = name;
        m_strLogPrefix = prefix;
        m_nIdleInterval = idleMs;
        m_pWorkerProc = &CLayer::StandardWorker;
        UseBaseRecords();
    }
};

// A layer kind for tests: records the numbers of the jobs it processes (read them after the
// worker has stopped), hands each on to the next layer when told to, and counts its timers.
class TestLayer : public CLayer {
public:
    TestLayer(const std::string& name, const std::string& prefix, uint32_t idleMs = 50, bool forward = true)
        : forward_(forward) {
        m_strName = name;
        m_strDisplayName = name;
        m_strLogPrefix = prefix;
        m_nIdleInterval = idleMs;
        m_pWorkerProc = &CLayer::StandardWorker;
        m_pSharedStatus = std::make_unique<CountStatus>();
        m_pWorkingStatus = std::make_unique<CountStatus>();
        m_pSharedSettings = std::make_unique<CountSettings>();
        m_pWorkingSettings = std::make_unique<CountSettings>();
    }
    ~TestLayer() override { StopWorker(); }

    bool ProcessJob(CLayerJob* job, bool result) override {
        if (!job) job = m_pCurrentJob;
        auto* count = static_cast<CountJob*>(job);
        received.push_back(count->number);
        processed.fetch_add(1, std::memory_order_release);
        auto& status = static_cast<CountStatus&>(*m_pWorkingStatus);
        ++status.jobs;
        if (publish) PublishStatus(&status);
        if (hold) hold(*count);
        if (forward_) {
            CLayerJob* next = new CountJob(count->number);
            next->m_bEndOfData = count->m_bEndOfData;
            if (!PassJobToNextLayer(next)) delete next;
        }
        return CLayer::ProcessJob(job, result);
    }
    bool OnPeriodicTimer() override {
        ++periodic;
        return CLayer::OnPeriodicTimer();
    }
    bool PerformHousekeeping() override {
        ++housekeeping;
        return CLayer::PerformHousekeeping();
    }
    bool Initialise() override { return failInitialise ? false : CLayer::Initialise(); }
    bool CleanUp() override {
        ++cleanUps;
        return CLayer::CleanUp();
    }

    CountSettings& Working() { return static_cast<CountSettings&>(*m_pWorkingSettings); }
    CountStatus& WorkingStatus() { return static_cast<CountStatus&>(*m_pWorkingStatus); }
    void SetPeriodicInterval(int64_t seconds) { m_nPeriodicInterval = seconds; }
    void SetWorker(LayerWorkerProc proc) { m_pWorkerProc = proc; }
    void DropWorkingSettings() { m_pWorkingSettings.reset(); }

    // A worker that runs one turn each time the test calls Step(), so a test decides when
    // the worker's turns happen while the layer is otherwise fully started.
    static uint32_t SteppedWorker(CLayer* base) {
        auto* layer = static_cast<TestLayer*>(base);
        if (layer->OnStarted() && layer->Initialise()) {
            while (!layer->IsStopRequested()) {
                {
                    std::unique_lock<std::mutex> lock(layer->stepMutex_);
                    if (!layer->stepCv_.wait_for(lock, std::chrono::milliseconds(5),
                                                 [&] { return layer->stepsAsked_ > layer->stepsDone_; }))
                        continue;
                }
                layer->LoopTurn();
                std::lock_guard<std::mutex> lock(layer->stepMutex_);
                ++layer->stepsDone_;
                layer->stepCv_.notify_all();
            }
            layer->CleanUp();
        }
        layer->SetStatusNotRunning();
        layer->OnStopped();
        return 0;
    }
    // Runs one turn on the worker and waits for it.
    void Step() {
        std::unique_lock<std::mutex> lock(stepMutex_);
        const uint64_t target = ++stepsAsked_;
        stepCv_.notify_all();
        stepCv_.wait(lock, [&] { return stepsDone_ >= target; });
    }

    std::vector<uint64_t> received;  // worker thread only while running
    std::atomic<uint64_t> processed{0};
    std::atomic<int> periodic{0};
    std::atomic<int> housekeeping{0};
    std::atomic<int> cleanUps{0};
    bool publish = false;
    bool failInitialise = false;
    std::function<void(CountJob&)> hold;  // runs inside ProcessJob (on the worker)

private:
    bool forward_;
    std::mutex stepMutex_;
    std::condition_variable stepCv_;
    uint64_t stepsAsked_ = 0;
    uint64_t stepsDone_ = 0;
};

// Something a worker waits on until the test opens it.
class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return open_; });
    }
    bool WaitFor(std::chrono::milliseconds ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, ms, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Polls cond every millisecond for up to timeout.
template <class Cond>
bool Eventually(Cond cond, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace halvarn::test
