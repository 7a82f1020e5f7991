/*
 * Resolves host names on detached threads while the caller waits for a bounded time; numeric
 * addresses are answered directly. Caller and thread share one Pending through shared pointers, so
 * either may leave first. Lookup keeps it in pending_ when the wait ends early, and a later call
 * for the same host picks it up. LookupHostBounded uses a temporary CHostLookup, so nothing
 * survives its call. pending_ itself has no lock, so one CHostLookup must not serve two threads at
 * once.
 */
#include "foundation/host_lookup.h"

#include <arpa/inet.h>
#include <resolv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/format.h"

namespace halvarn {

// Shared by the caller and the lookup thread; whichever finishes last frees it.
struct CHostLookup::Pending {
    // Set before the thread starts and not changed afterwards, so the thread reads it without the
    // mutex. The mutex guards finished, rc and addresses.
    std::string host;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int rc = 0;
    std::vector<sockaddr_storage> addresses;
};

namespace {

std::atomic<int> g_running{0};

// The lookup is asked without a service, so the port is filled in here, at the place the address
// family dictates.
void SetPort(sockaddr_storage* address, int port) {
    if (address->ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(address)->sin6_port = htons(static_cast<uint16_t>(port));
    else
        reinterpret_cast<sockaddr_in*>(address)->sin_port = htons(static_cast<uint16_t>(port));
}

// A numeric address needs no name server.
bool Numeric(const std::string& host, int family, sockaddr_storage* out) {
    *out = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(out);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
    if (family != AF_INET && inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        return true;
    }
    return false;
}

}  // namespace

// 5000 gives "5 s" and 300 gives "0.3 s".
std::string SecondsText(int ms) {
    return ms % 1000 ? StrFormat("%.1f s", ms / 1000.0) : StrFormat("%d s", ms / 1000);
}

socklen_t AddressSize(const sockaddr_storage& address) {
    return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

std::string AddressText(const sockaddr_storage& address) {
    // Zeroed, so a failed conversion yields an empty text.
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
    else
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text, sizeof text);
    return text;
}

int ResolverLookupMs() {
    constexpr int kLeastMs = 5000, kMostMs = 30000;
    struct __res_state resolver {};
    if (res_ninit(&resolver) != 0) return kLeastMs;
    // With a 5 s timeout and two name servers this is 5 * 2 * 1000 + 1000 = 11000 ms. No listed
    // server counts as one, and 10 s with three servers, 31000 ms, is cut to 30000.
    const int ms = resolver.retrans * std::max(resolver.nscount, 1) * 1000 + 1000;
    res_nclose(&resolver);
    return std::clamp(ms, kLeastMs, kMostMs);
}

int CHostLookup::Running() { return g_running; }

bool CHostLookup::Lookup(const std::string& host, int port, int timeoutMs, std::vector<sockaddr_storage>* addresses,
                         std::string* error, HostLookupFn lookup, const std::function<bool()>& cancel) {
    sockaddr_storage out{};
    if (Numeric(host, family_, &out)) {
        SetPort(&out, port);
        *addresses = {out};
        return true;
    }
    if (timeoutMs <= 0) timeoutMs = ResolverLookupMs();
    // The lookup a bound gave up on is waited for again while it is under way, and the
    // addresses it found since serve; a failure it met since was of its time, not of now.
    if (pending_) {
        bool stale = false;
        {
            std::lock_guard<std::mutex> lock(pending_->mutex);
            // The port is not compared, as kept addresses get theirs from the call that uses them.
            stale = pending_->host != host || (pending_->finished && pending_->rc != 0);
        }
        // Dropped with its mutex free: the last holder's reset destroys that mutex.
        if (stale) pending_.reset();
    }
    if (!pending_) {
        auto state = std::make_shared<Pending>();
        state->host = host;
        try {
            // Counted before the thread exists, so its own decrement cannot come first; the catch
            // takes the count back when no thread starts.
            ++g_running;
            // Captures copies and not this, because the CHostLookup may be destroyed while the
            // lookup still blocks.
            std::thread([state, lookup, family = family_] {
                addrinfo hints{};
                hints.ai_family = family;
                hints.ai_socktype = SOCK_STREAM;
                addrinfo* found = nullptr;
                // Runs without the mutex, otherwise the caller could not wake to check its
                // deadline.
                const int rc = lookup(state->host.c_str(), nullptr, &hints, &found);
                {
                    std::lock_guard<std::mutex> lock(state->mutex);
                    if (rc == 0)
                        for (const addrinfo* at = found; at; at = at->ai_next) {
                            // The size check keeps the copy below within sockaddr_storage.
                            if ((at->ai_family != AF_INET && at->ai_family != AF_INET6) ||
                                at->ai_addrlen > sizeof(sockaddr_storage))
                                continue;
                            sockaddr_storage address{};
                            std::memcpy(&address, at->ai_addr, at->ai_addrlen);
                            state->addresses.push_back(address);
                        }
                    // An answer without a usable address becomes a failure, so success means at
                    // least one address. LookupHostBounded relies on this when it takes the front
                    // one.
                    state->rc = rc != 0 ? rc : state->addresses.empty() ? EAI_NONAME : 0;
                    state->finished = true;
                    state->done.notify_all();
                }
                if (found) freeaddrinfo(found);
                --g_running;
            }).detach();
        } catch (const std::system_error&) {
            --g_running;
            *error = "Host name lookup could not be started";
            return false;
        }
        // Stored before the wait, so that giving up or running out of time leaves the lookup for
        // the next call.
        pending_ = std::move(state);
    }
    // This copy keeps the mutex alive after pending_ is reset below. It is declared before the
    // lock, so the lock is released first.
    const std::shared_ptr<Pending> state = pending_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(state->mutex);
    while (!state->finished) {
        // Called with the mutex held, so a slow cancel delays the thread's delivery. It is not
        // asked when the answer is already there.
        if (cancel && cancel()) {
            *error = "Host name lookup given up: " + host;
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            *error = "Host name lookup took longer than " + SecondsText(timeoutMs) + ": " + host;
            return false;
        }
        // In slices, so that a stop is seen within a tenth of a second.
        state->done.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(100)));
    }
    // An answer is used once: the next call asks the name server again.
    pending_.reset();
    if (state->rc != 0) {
        *error = std::string("Host not found: ") + gai_strerror(state->rc);
        return false;
    }
    *addresses = state->addresses;
    for (sockaddr_storage& address : *addresses) SetPort(&address, port);
    return true;
}

bool LookupHostBounded(const std::string& host, int port, int timeoutMs, sockaddr_in* address, std::string* error,
                       HostLookupFn lookup, const std::function<bool()>& cancel) {
    // AF_INET keeps the request to IPv4, so the result fits the caller's sockaddr_in.
    CHostLookup once(AF_INET);
    std::vector<sockaddr_storage> found;
    if (!once.Lookup(host, port, timeoutMs, &found, error, lookup, cancel)) return false;
    std::memcpy(address, &found.front(), sizeof *address);
    return true;
}

}  // namespace halvarn
