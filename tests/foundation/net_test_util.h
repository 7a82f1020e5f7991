#pragma once
// Loopback helpers for the network tests: a free port and a child process (socat, the SMTP
// server) that is stopped when it goes out of scope.
#include <string>

namespace halvarn::test {

// A port on 127.0.0.1 that was free a moment ago (SOCK_STREAM or SOCK_DGRAM).
int FreeLoopbackPort(int sockType);

// Waits until something accepts TCP connections on 127.0.0.1:port (bounded).
bool WaitForTcpListener(int port, int timeoutMs);

class ChildProcess {
public:
    // Runs command through /bin/sh in its own process group; output goes to logPath when given.
    explicit ChildProcess(const std::string& command, const std::string& logPath = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    bool running() const { return pid_ > 0; }
    // Waits for the child to end by itself (bounded); answers its exit status or -1.
    int Wait(int timeoutMs);
    void Stop();
private:
    int pid_ = -1;
};

}  // namespace halvarn::test
