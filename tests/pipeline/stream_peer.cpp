/*
 * Gives the ingest tests a far end and a yardstick: a shell command in a process group of its own,
 * loopback ports to reach it on, a reproducible byte sequence, and a loop that drains a device
 * while comparing its blocks with that sequence. Timed waits poll against the steady clock, so
 * wall-clock changes don't affect them. The child is signalled only until it is reaped, since its
 * pid may belong to another process afterwards.
 */
#include "stream_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "pipeline/ingest_device.h"

namespace halvarn::test {

ChildProcess::ChildProcess(const std::string& command) {
    pid_ = fork();
    if (pid_ == 0) {
        // The child leads a new process group, so a signal to -pid_ reaches the shell and the
        // commands it starts, not just the shell.
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
        kill(-pid_, SIGKILL);
        // The group exists only once the child has run setpgid, so the pid is killed directly as
        // well; otherwise the waitpid below could block on a child that was never hit.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool ChildProcess::Wait(int timeoutMs, int* status) {
    if (pid_ <= 0) return false;
    if (reaped_) return true;
    const int64_t end = SteadyMsNow() + timeoutMs;
    do {
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            reaped_ = true;
            if (status) *status = st;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (SteadyMsNow() < end);
    return false;
}

void ChildProcess::Signal(int sig) {
    if (pid_ > 0 && !reaped_) kill(-pid_, sig);
}

bool WaitListening(int port, int timeoutMs) {
    char want[16];
    // The kernel lists ports as four upper-case hex digits after the address, so 5020 is looked
    // for as ":139C"; state 0A is LISTEN.
    std::snprintf(want, sizeof want, ":%04X", port);
    const int64_t end = SteadyMsNow() + timeoutMs;
    do {
        if (std::FILE* f = std::fopen("/proc/net/tcp", "r")) {
            char line[512];
            bool found = false;
            while (!found && std::fgets(line, sizeof line, f)) {
                char local[64] = {}, remote[64] = {};
                unsigned state = 0;
                if (std::sscanf(line, " %*d: %63s %63s %x", local, remote, &state) == 3 && state == 0x0A &&
                    std::string(local).find(want) != std::string::npos)
                    found = true;
            }
            std::fclose(f);
            if (found) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (SteadyMsNow() < end);
    return false;
}

int FreeLoopbackPort(int type) {
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the kernel pick a free port, which getsockname then reports. After the close
    // nothing reserves it.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

std::vector<uint8_t> KnownStream(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    // The + 1 keeps seed 0 away from state 0, which the xorshift steps below would never leave.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = uint8_t(x >> 11);
    }
    return out;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

int64_t SteadyMsNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Received ReadStream(CIngestDevice& d, const std::vector<uint8_t>& expected, int timeoutMs,
                    const std::function<void(uint32_t length, size_t total)>& onBlock) {
    Received r;
    const int64_t end = SteadyMsNow() + timeoutMs;
    while (r.bytes < expected.size() && SteadyMsNow() < end) {
        uint8_t* data = nullptr;
        uint32_t length = 0;
        bool overflow = false;
        if (!d.Read(&data, &length, &overflow)) {
            r.failed = true;
            break;
        }
        r.overflow |= overflow;
        if (length == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        ++r.blocks;
        const size_t n = std::min<size_t>(length, expected.size() - r.bytes);
        // A block running past the expected end counts as a mismatch too. mismatchAt is the offset
        // where the first differing block begins, not the exact byte, and r.bytes can end above
        // expected.size().
        if (r.mismatchAt == SIZE_MAX && (n != length || std::memcmp(data, expected.data() + r.bytes, n) != 0))
            r.mismatchAt = r.bytes;
        r.bytes += length;
        if (onBlock) onBlock(length, r.bytes);
    }
    return r;
}

}  // namespace halvarn::test
