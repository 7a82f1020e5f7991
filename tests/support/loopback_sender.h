#pragma once
// The far end of a received stream's link for tests: listens on a free loopback port (or the
// one given) and sends the bytes to the one client that connects (within a minute), then
// closes. Or one that hangs up on every connection.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace halvarn::test {

class LoopbackSender {
public:
    explicit LoopbackSender(std::vector<uint8_t> bytes, int port = 0) : bytes_(std::move(bytes)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        if (port) ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(uint16_t(port));
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~LoopbackSender() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }
    int Port() const { return port_; }
    bool AllSent() const { return sent_; }

private:
    void Serve() {
        pollfd p{listener_, POLLIN, 0};
        int client = -1;
        for (int i = 0; i < 1200 && !stop_ && client < 0; ++i)  // a minute at most
            if (::poll(&p, 1, 50) > 0) client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        size_t at = 0;
        while (at < bytes_.size() && !stop_) {
            const ssize_t n = ::send(client, bytes_.data() + at, std::min<size_t>(bytes_.size() - at, 65536), MSG_NOSIGNAL);
            if (n <= 0) break;
            at += size_t(n);
        }
        sent_ = at == bytes_.size();
        ::shutdown(client, SHUT_WR);
        // The receiver reads to the end before the connection goes.
        pollfd c{client, POLLIN, 0};
        for (int i = 0; i < 600 && !stop_; ++i)
            if (::poll(&c, 1, 50) > 0) break;
        ::close(client);
    }

    std::vector<uint8_t> bytes_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false}, sent_{false};
};

// A peer that misbehaves: listens on a free loopback port and answers every connection with
// the bytes given (none: it takes the connection and drops it at once), then hangs up. Counts
// the connections.
class LoopbackHangUp {
public:
    explicit LoopbackHangUp(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~LoopbackHangUp() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }
    int Port() const { return port_; }
    int Connections() const { return connections_; }

private:
    void Serve() {
        pollfd p{listener_, POLLIN, 0};
        while (!stop_) {
            if (::poll(&p, 1, 20) <= 0) continue;
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            ++connections_;
            if (!bytes_.empty()) ::send(client, bytes_.data(), bytes_.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    std::vector<uint8_t> bytes_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
};

}  // namespace halvarn::test
