#pragma once
// Test helpers for the ingest devices: a child process (socat as the far end of a loopback
// connection), a free loopback port, a known byte stream and a reader that drains a device
// and compares what it hands over with the bytes fed to the device.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace halvarn {
class CIngestDevice;
}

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

// What a reader saw.
struct Received {
    size_t bytes = 0;
    size_t blocks = 0;  // reads that handed over data
    size_t mismatchAt = SIZE_MAX;
    bool overflow = false;
    bool failed = false;
};

// Reads until the expected bytes have come, the device fails or the time is up. onBlock, when
// given, sees each block's length and the bytes read so far (a check on the block, or what a
// paced sender or a holding bus watches).
Received ReadStream(CIngestDevice& d, const std::vector<uint8_t>& expected, int timeoutMs,
                    const std::function<void(uint32_t length, size_t total)>& onBlock = {});

}  // namespace halvarn::test
