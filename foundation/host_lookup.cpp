#include "foundation/host_lookup.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace halvarn {

namespace {

// Shared by the caller and the lookup thread; whichever finishes last frees it.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int rc = 0;
    sockaddr_in address{};
};

}  // namespace

bool LookupHostBounded(const std::string& host, int port, int timeoutMs, sockaddr_in* address, std::string* error,
                       HostLookupFn lookup, const std::function<bool()>& cancel) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<uint16_t>(port));
    // A dotted address needs no name server.
    if (inet_pton(AF_INET, host.c_str(), &out.sin_addr) == 1) {
        *address = out;
        return true;
    }
    auto state = std::make_shared<Lookup>();
    try {
        std::thread([state, host, lookup] {
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            const int rc = lookup(host.c_str(), nullptr, &hints, &found);
            std::lock_guard<std::mutex> lock(state->mutex);
            state->rc = rc != 0 ? rc : found ? 0 : EAI_NONAME;
            if (state->rc == 0)
                std::memcpy(&state->address, found->ai_addr, std::min<size_t>(sizeof state->address, found->ai_addrlen));
            if (found) freeaddrinfo(found);
            state->finished = true;
            state->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        *error = "Host name lookup could not be started";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(state->mutex);
    while (!state->finished) {
        if (cancel && cancel()) {
            *error = "Host name lookup given up: " + host;
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            *error = "Host name lookup took longer than " + std::to_string(timeoutMs) + " ms: " + host;
            return false;
        }
        // In slices, so that a stop is seen within a tenth of a second.
        state->done.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(100)));
    }
    if (state->rc != 0) {
        *error = std::string("Host not found: ") + gai_strerror(state->rc);
        return false;
    }
    out.sin_addr = state->address.sin_addr;
    *address = out;
    return true;
}

}  // namespace halvarn
