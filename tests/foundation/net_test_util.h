#pragma once
// Loopback helpers for the network tests: a free port, a port whose connections never come
// about, and a child process (socat, the SMTP server) that is stopped when it goes out of scope.
#include <netdb.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace halvarn::test {

// A host name lookup (getaddrinfo's form) that answers "localhost" as a stock Debian hosts
// file does, whatever this machine's says: ::1 first, then 127.0.0.1. Any other name is looked
// up as usual.
int StockLocalhostLookup(const char* host, const char* service, const addrinfo* hints, addrinfo** result);

// A port on 127.0.0.1 that was free a moment ago (SOCK_STREAM or SOCK_DGRAM).
int FreeLoopbackPort(int sockType);

// A listening socket on 127.0.0.1:port with a small receive buffer (its connections inherit
// it), so that a peer that reads slowly or not at all soon stalls the writer; -1 when it cannot
// be made.
int SmallBufferListener(int port, int backlog);

// Waits until something accepts TCP connections on 127.0.0.1:port (bounded).
bool WaitForTcpListener(int port, int timeoutMs);

// The sockets of this machine, or of this process only, connecting or connected to
// 127.0.0.1:port (the clients' ends).
int ConnectsTo(int port, bool thisProcessOnly = false);

// A port on 127.0.0.1 whose connects hang as to a host that drops every SYN: a listener whose
// accept queue is full of connections nobody accepts, so the kernel drops each new SYN and the
// client sends it again and again. No privileges, no namespace, nothing beyond this machine.
class UnansweredPort {
public:
    explicit UnansweredPort(int port = 0);
    ~UnansweredPort();
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;
    // False when the queue could not be filled (the connects are answered).
    bool ok() const { return ok_; }
    int port() const { return port_; }
    // Connects to the port under way now, the fillers' own not counted.
    int Hanging() const;
    // Frees the port (for a server that takes it over).
    void Close();

private:
    int listener_ = -1;
    int port_ = -1;
    bool ok_ = false;
    std::vector<int> fillers_;
};

// A name server on UDP port 53 of a loopback address (root only), for a resolver
// configuration that names it: it answers name with 127.0.0.1 (no IPv6 address, no other
// name), or, made silent, takes every query and answers none, as a name server that is down
// behind a network that drops its packets.
class LoopbackNameServer {
public:
    LoopbackNameServer(const std::string& address, const std::string& name, bool silent = false);
    ~LoopbackNameServer();
    LoopbackNameServer(const LoopbackNameServer&) = delete;
    LoopbackNameServer& operator=(const LoopbackNameServer&) = delete;
    // False when the port could not be bound (not root, or taken).
    bool ok() const { return socket_ >= 0; }
    // The queries it has taken.
    int Asked() const { return asked_; }

private:
    void Run();
    std::string name_;
    bool silent_;
    int socket_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> asked_{0};
    std::thread thread_;
};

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
