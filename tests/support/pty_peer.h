#pragma once
// Test support: a simulated serial device on the far end of a pseudo-terminal. The code under
// test opens PortName() like any serial port; the peer answers on its own thread from a script
// of steps, each waiting for one request and then replying (at once, after a delay, byte by
// byte, only in part, not at all, or without end). Every request received is kept in a trace,
// so a test can compare the commands a device sent with what it expected.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace halvarn::test {

struct PtyStep {
    // The request the step waits for. A request is complete when the bytes received end with
    // the peer's terminator (SetRequestTerminator), or, without one, after this many bytes.
    std::string request;
    std::string reply;
    int delayMs = 0;           // before the reply
    int byteGapMs = 0;         // between two bytes of the reply (0: all at once)
    size_t partial = std::string::npos;  // send only this many bytes of the reply
    bool silent = false;       // send nothing
    bool flood = false;        // send the reply over and over until the peer is stopped

    static PtyStep Reply(std::string request, std::string reply) { return {std::move(request), std::move(reply)}; }
    static PtyStep Silent(std::string request) {
        PtyStep s = Reply(std::move(request), {});
        s.silent = true;
        return s;
    }
    static PtyStep Delayed(std::string request, std::string reply, int delayMs) {
        PtyStep s = Reply(std::move(request), std::move(reply));
        s.delayMs = delayMs;
        return s;
    }
    static PtyStep Dribbled(std::string request, std::string reply, int byteGapMs) {
        PtyStep s = Reply(std::move(request), std::move(reply));
        s.byteGapMs = byteGapMs;
        return s;
    }
    static PtyStep Partial(std::string request, std::string reply, size_t count) {
        PtyStep s = Reply(std::move(request), std::move(reply));
        s.partial = count;
        return s;
    }
    static PtyStep Flood(std::string request, std::string reply) {
        PtyStep s = Reply(std::move(request), std::move(reply));
        s.flood = true;
        return s;
    }
};

class PtyPeer {
public:
    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    // The terminal's name for the code under test (/dev/pts/N).
    const std::string& PortName() const { return m_name; }
    bool IsValid() const { return m_master >= 0; }

    // Requests end with this text (for example "\r"); empty: by the length of each step's request.
    void SetRequestTerminator(const std::string& terminator);
    // Adds steps to the script; they are answered in order.
    void Expect(const PtyStep& step);
    void ExpectReply(const std::string& request, const std::string& reply) { Expect(PtyStep::Reply(request, reply)); }
    // Sends bytes now, unasked (for example left-over input that a send must drop).
    void SendNow(const std::string& bytes);
    // Waits (at most timeoutMs) until the terminal side has at least n bytes waiting to be read.
    bool WaitPending(size_t n, int timeoutMs = 2000) const;
    // Waits (at most timeoutMs) until every step has been answered.
    bool WaitIdle(int timeoutMs = 5000);

    // Every request received, in order; one that matched no step is marked with a leading "?".
    std::vector<std::string> Trace() const;
    // Ends a flood and the peer's thread (also done by the destructor).
    void Stop();

private:
    void Run();
    void Answer(const PtyStep& step);
    bool WriteAll(const char* data, size_t size);
    bool SleepUnlessStopped(int ms);

    int m_master = -1;
    int m_slave = -1;  // kept open so the terminal stays up while the device closes and reopens
    std::string m_name;
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    std::string m_terminator;
    std::deque<PtyStep> m_steps;
    bool m_busy = false;
    std::vector<std::string> m_trace;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace halvarn::test
