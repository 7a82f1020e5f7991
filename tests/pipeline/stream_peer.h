#pragma once
// Test helpers for the network ingest devices: a child process (socat as the far end of a
// loopback connection), a free loopback port and a known byte stream.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace halvarn::test {

class ChildProcess {
public:
    // Runs the command through sh; the child is killed (and reaped) when the object goes.
    explicit ChildProcess(const std::string& command);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    pid_t pid() const { return pid_; }
    // Waits up to timeoutMs for the child to end; true with its exit status when it did.
    bool Wait(int timeoutMs, int* status = nullptr);
    void Signal(int sig);

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// Waits up to timeoutMs until something listens on the TCP port (without connecting to it).
bool WaitListening(int port, int timeoutMs = 5000);
// A port on 127.0.0.1 that was free a moment ago (SOCK_STREAM or SOCK_DGRAM).
int FreeLoopbackPort(int type);
// size bytes of a reproducible pseudo-random sequence.
std::vector<uint8_t> KnownStream(size_t size, uint32_t seed = 1);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
int64_t SteadyMsNow();

}  // namespace halvarn::test
