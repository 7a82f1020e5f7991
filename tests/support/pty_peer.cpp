/*
 * Plays a scripted serial device on the master side of a pseudo-terminal. The constructor opens
 * both sides and starts a thread that gathers incoming bytes, cuts them into requests, compares
 * each with the step at the front of the script and writes that step's reply. One mutex guards the
 * script, terminator, trace and busy flag, and it is released while a reply goes out, so tests can
 * add steps or read the trace meanwhile. The atomic stop flag is checked in the loops that read,
 * wait and write.
 */
#include "support/pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace halvarn::test {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

PtyPeer::PtyPeer() {
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // A failure here or just below leaves the master at -1 and starts no thread, which IsValid()
    // reports.
    if (m_master < 0) return;
    char name[128] = {};
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0 || ptsname_r(m_master, name, sizeof name) != 0) {
        close(m_master);
        m_master = -1;
        return;
    }
    m_name = name;
    // Non-blocking, so a full terminal buffer cannot hold the thread inside write() where it would
    // miss the stop flag.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // Raw from the start, so bytes sent before the device sets its line are not echoed back.
    m_slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave >= 0) {
        termios t{};
        tcgetattr(m_slave, &t);
        cfmakeraw(&t);
        tcsetattr(m_slave, TCSANOW, &t);
    }
    m_thread = std::thread([this] { Run(); });
}

PtyPeer::~PtyPeer() {
    // The thread uses the master descriptor, so it has to end before the descriptors are closed.
    Stop();
    if (m_slave >= 0) close(m_slave);
    if (m_master >= 0) close(m_master);
}

void PtyPeer::Stop() {
    m_stop = true;
    // The joinable check lets a test call Stop() before the destructor does, and covers a thread
    // that never started.
    if (m_thread.joinable()) m_thread.join();
}

void PtyPeer::SetRequestTerminator(const std::string& terminator) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_terminator = terminator;
}

void PtyPeer::Expect(const PtyStep& step) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_steps.push_back(step);
}

void PtyPeer::SendNow(const std::string& bytes) { WriteAll(bytes.data(), bytes.size()); }

bool PtyPeer::WaitPending(size_t n, int timeoutMs) const {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int pending = 0;
        // FIONREAD counts the waiting bytes without taking them from the code under test.
        if (m_slave >= 0 && ioctl(m_slave, FIONREAD, &pending) == 0 && size_t(pending) >= n) return true;
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool PtyPeer::WaitIdle(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A step leaves the queue before its reply is written, so an empty queue alone does not mean
    // the answer is finished.
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_steps.empty() && !m_busy; });
}

std::vector<std::string> PtyPeer::Trace() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_trace;
}

bool PtyPeer::SleepUnlessStopped(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!m_stop) {
        const auto now = Clock::now();
        if (now >= end) return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, std::chrono::milliseconds(5)));
    }
    return false;
}

bool PtyPeer::WriteAll(const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        if (m_stop) return false;
        const ssize_t n = write(m_master, data + done, size - done);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            // The buffer is full: wait up to 20 ms for room, then look at the stop flag again.
            pollfd p{m_master, POLLOUT, 0};
            poll(&p, 1, 20);
        }
    }
    return true;
}

void PtyPeer::Answer(const PtyStep& step) {
    if (step.silent) return;
    if (step.delayMs > 0 && !SleepUnlessStopped(step.delayMs)) return;
    // The default partial, npos, selects the whole reply; a partial of 3 on a 5-byte reply sends 3
    // bytes.
    const size_t count = step.partial < step.reply.size() ? step.partial : step.reply.size();
    if (step.flood) {
        while (!m_stop && !step.reply.empty())
            if (!WriteAll(step.reply.data(), step.reply.size())) return;
        return;
    }
    if (step.byteGapMs <= 0) {
        WriteAll(step.reply.data(), count);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        // The gap comes only between bytes: 3 bytes with a gap of 10 ms take about 20 ms.
        if (i > 0 && !SleepUnlessStopped(step.byteGapMs)) return;
        WriteAll(step.reply.data() + i, 1);
    }
}

void PtyPeer::Run() {
    std::string pending;
    while (!m_stop) {
        pollfd p{m_master, POLLIN, 0};
        // The timeout bounds how long Stop() waits for a quiet line.
        if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
            char buffer[512];
            const ssize_t n = read(m_master, buffer, sizeof buffer);
            if (n > 0) pending.append(buffer, size_t(n));
        }
        // One read can hold several requests or a piece of one, so complete ones are taken in turn
        // and the rest stays pending.
        for (;;) {
            std::unique_lock<std::mutex> lock(m_mutex);
            size_t length = 0;
            if (!m_terminator.empty()) {
                // With the terminator "\r", pending "AB\rC" gives length 3 and leaves "C" for
                // later.
                const size_t at = pending.find(m_terminator);
                if (at != std::string::npos) length = at + m_terminator.size();
            } else if (!m_steps.empty()) {
                if (pending.size() >= m_steps.front().request.size()) length = m_steps.front().request.size();
            } else {
                // With neither terminator nor step to give a length, whatever has arrived counts
                // as one unexpected request.
                length = pending.size();
            }
            if (length == 0) break;
            const std::string request = pending.substr(0, length);
            pending.erase(0, length);
            // A mismatch leaves the step in place, so the right request can still match it later.
            if (m_steps.empty() || m_steps.front().request != request) {
                m_trace.push_back("?" + request);
                continue;
            }
            m_trace.push_back(request);
            // Copied, because the pop destroys the original while Answer() still needs it.
            const PtyStep step = m_steps.front();
            m_steps.pop_front();
            m_busy = true;
            lock.unlock();
            Answer(step);
            lock.lock();
            m_busy = false;
            m_idle.notify_all();
        }
    }
}

}  // namespace halvarn::test
