/*
 * Gives the network tests controlled loopback peers: ports, listeners, a port that never answers,
 * a small DNS server and child processes. The classes take their resources in the constructor and
 * give them back in the destructor, and a failed set-up shows in a state query, not an exception.
 * The unanswered port relies on the kernel's socket table to count the clients stuck on it. The
 * DNS server works on its own thread, which shares the socket, a stop flag and a query counter
 * with its owner.
 */
#include "net_test_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace halvarn::test {

int StockLocalhostLookup(const char* host, const char* service, const addrinfo* hints, addrinfo** result) {
    // The host must not be null, since strcmp reads it.
    if (std::strcmp(host, "localhost") != 0) return ::getaddrinfo(host, service, hints, result);
    addrinfo* v4 = nullptr;
    // Numeric addresses need no hosts file. Each is looked up under the caller's hints, so these
    // must leave the address family open or one of the two lookups fails.
    if (const int rc = ::getaddrinfo("::1", service, hints, result); rc != 0) return rc;
    if (const int rc = ::getaddrinfo("127.0.0.1", service, hints, &v4); rc != 0) {
        // On failure the first list is released here, so the caller has nothing to free.
        freeaddrinfo(*result);
        return rc;
    }
    (*result)->ai_next = v4;  // each node is freed apart, so the two lists join into one
    return 0;
}

int FreeLoopbackPort(int sockType) {
    int fd = socket(AF_INET, sockType, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname then reports. Closing the socket
    // gives the port up, so another process may take it before the caller does.
    addr.sin_port = 0;
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        socklen_t len = sizeof addr;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port = ntohs(addr.sin_port);
    }
    if (fd >= 0) close(fd);
    return port;
}

bool WaitForTcpListener(int port, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // Each try needs a new socket. The connection that succeeds is closed at once, so the
        // server sees one extra client that sends nothing. With a timeout of 0 no try is made.
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int SmallBufferListener(int port, int backlog) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return -1;
    const int small = 4096;
    // Set before listen, so that connections have the small buffer from their start.
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, backlog) != 0) {
        close(listener);
        return -1;
    }
    return listener;
}

UnansweredPort::UnansweredPort(int port) {
    // The steps depend on each other: getsockname writes the chosen port into addr, and the
    // fillers then connect to that address. A failure on the way returns with ok_ false and leaves
    // the descriptors to Close.
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof addr;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener_, 0) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return;
    port_ = ntohs(addr.sin_port);
    // Fill the accept queue until a connect is left hanging: then the queue is full.
    for (int i = 0; i < 16 && !ok_; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        fillers_.push_back(fd);
        // A connect that finishes at once took a place in the queue, so another filler is needed.
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) continue;
        pollfd ready{fd, POLLOUT, 0};
        // errno is tested first because poll may change it. A filler that becomes writable within
        // 300 ms was answered and the loop goes on; one still waiting after that proves the queue
        // full and stays open as the last filler.
        ok_ = errno == EINPROGRESS && poll(&ready, 1, 300) == 0;
    }
}

UnansweredPort::~UnansweredPort() { Close(); }

void UnansweredPort::Close() {
    for (const int fd : fillers_) close(fd);
    fillers_.clear();
    if (listener_ >= 0) close(listener_);
    // Resetting the descriptor and emptying the list lets the destructor call this again after an
    // explicit Close.
    listener_ = -1;
}

int UnansweredPort::Hanging() const {
    // With two fillers and one client the table shows three connects, so the answer is 1. A filler
    // whose connect has ended is no longer in the table, and the result is then held at 0.
    const int n = ConnectsTo(port_) - static_cast<int>(fillers_.size());
    return n > 0 ? n : 0;
}

int ConnectsTo(int port, bool thisProcessOnly) {
    // This process's sockets by inode ("socket:[inode]" links of its descriptors).
    std::set<std::string> own;
    if (thisProcessOnly) {
        std::error_code error;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", error)) {
            const std::string link = std::filesystem::read_symlink(e.path(), error).string();
            // For "socket:[12345]", 14 characters long, this skips the first 8 and takes 5, giving
            // "12345".
            if (link.rfind("socket:[", 0) == 0) own.insert(link.substr(8, link.size() - 9));
        }
    }
    // /proc/net/tcp: each socket's remote address (127.0.0.1:port), state (01 established,
    // 02 SYN-SENT) and inode.
    char remote[32];
    // The table prints the address as a little-endian hex word and the port in hex: port 8080
    // gives "0100007F:1F90".
    std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // The first line holds the column titles.
    std::getline(table, line);
    int n = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, peer, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> peer >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        // Matching on the remote address picks the clients' ends; the server's end of a connection
        // has the client's port there. Only IPv4 sockets are in this table.
        if (peer == remote && (state == "01" || state == "02") && (!thisProcessOnly || own.count(inode))) ++n;
    }
    return n;
}

LoopbackNameServer::LoopbackNameServer(const std::string& address, const std::string& name, bool silent)
    : name_(name), silent_(silent) {
    const int handle = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    if (handle < 0 || inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1 ||
        bind(handle, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        if (handle >= 0) close(handle);
        return;
    }
    // Set before the thread starts, because Run reads it.
    socket_ = handle;
    thread_ = std::thread([this] { Run(); });
}

LoopbackNameServer::~LoopbackNameServer() {
    stop_ = true;
    // The thread must end before its socket is closed. It sees the flag within about 100 ms, the
    // poll timeout in Run.
    if (thread_.joinable()) thread_.join();
    if (socket_ >= 0) close(socket_);
}

void LoopbackNameServer::Run() {
    unsigned char query[512];
    while (!stop_) {
        pollfd ready{socket_, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t n = recvfrom(socket_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
        // A DNS header is 12 bytes long; anything shorter is not counted as a query.
        if (n < 12) continue;
        ++asked_;
        if (silent_) continue;
        // The question: its name's labels, then its type and class.
        std::string asked;
        size_t at = 12;
        // Each label is a length byte and its text, and a zero byte ends the name: 4 "mail" 4
        // "test" 0 becomes "mail.test". A label that would run past the datagram stops the loop.
        while (at < static_cast<size_t>(n) && query[at] != 0 && at + 1 + query[at] <= static_cast<size_t>(n)) {
            if (!asked.empty()) asked += '.';
            asked.append(reinterpret_cast<const char*>(query + at + 1), query[at]);
            at += 1 + query[at];
        }
        // Five bytes must remain: the closing zero, two of type and two of class.
        if (at + 5 > static_cast<size_t>(n)) continue;
        const size_t questionEnd = at + 5;
        const int type = query[at + 1] << 8 | query[at + 2];
        // DNS names ignore case, so the question is lowered; name_ must be given in lower case and
        // without a final dot.
        std::transform(asked.begin(), asked.end(), asked.begin(), [](unsigned char c) { return std::tolower(c); });
        const bool known = asked == name_;
        // Copying the header and question keeps the query's id, by which the resolver matches the
        // reply.
        std::string answer(reinterpret_cast<const char*>(query), questionEnd);
        answer[2] = static_cast<char>(0x84 | (query[2] & 0x01));  // a response, authoritative, RD as asked
        answer[3] = static_cast<char>(known ? 0x80 : 0x83);       // recursion available; NXDOMAIN for others
        // Clears the answer, authority and additional counts, since any records after the question
        // were not copied.
        answer[6] = answer[7] = answer[8] = answer[9] = answer[10] = answer[11] = 0;
        // Type 1 is an IPv4 address. For another type, such as 28 for IPv6, a known name gets a
        // reply without records and without an error, so the resolver does not take the name for
        // missing.
        if (known && type == 1) {
            answer[7] = 1;
            // 0xc00c points back to the name at offset 12; then come type 1, class 1, 60 seconds
            // to live, and the 4 address bytes.
            const unsigned char record[] = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1};
            answer.append(reinterpret_cast<const char*>(record), sizeof record);
        }
        sendto(socket_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromSize);
    }
}

ChildProcess::ChildProcess(const std::string& command, const std::string& logPath) {
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        if (!logPath.empty()) {
            int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
                close(fd);
            }
        }
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        // _exit skips the exit handlers and buffered output inherited from the parent.
        _exit(127);
    }
    // Parent and child both set the group, so it exists whichever runs first; Stop signals by
    // group. If fork fails, pid_ is -1 and running() is false.
    if (pid > 0) setpgid(pid, pid);
    pid_ = pid;
}

ChildProcess::~ChildProcess() { Stop(); }

// -1 can mean no child, a timeout or death by a signal. Only after a timeout is running() still
// true, as a reaped child has its pid_ cleared.
int ChildProcess::Wait(int timeoutMs) {
    if (pid_ <= 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

void ChildProcess::Stop() {
    if (pid_ <= 0) return;
    // The negative id signals the whole group, including what the shell started.
    kill(-pid_, SIGTERM);
    // A child ended by SIGTERM also makes Wait answer -1, but with pid_ already -1; without the
    // second test the next kill would go to process 1.
    if (Wait(3000) == -1 && pid_ > 0) {
        kill(-pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

}  // namespace halvarn::test
