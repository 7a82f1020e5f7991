#include "foundation/address_connect.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include "foundation/host_lookup.h"
#include "platform/format.h"

namespace halvarn {

bool ConnectToAddresses(CWizSyncSocket* socket, const std::vector<sockaddr_storage>& addresses, int sendTimeout,
                        int timeoutMs, const std::function<bool()>& cancel, std::string* why,
                        const std::function<void(int ms)>& wait) {
    using Clock = std::chrono::steady_clock;
    const auto msUntil = [](Clock::time_point at) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now()).count();
    };
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The last try still gets a first wait's time of the bound.
    const Clock::time_point lastTry = deadline - std::chrono::milliseconds(kRefusedFirstWaitMs);
    const auto cancelled = [&] { return cancel && cancel(); };
    int retryWaitMs = kRefusedFirstWaitMs;
    std::string failures;
    for (bool again = false;; again = true) {
        failures.clear();
        bool refused = false;
        for (size_t i = 0; i < addresses.size(); ++i) {
            const int share =
                static_cast<int>(std::max<int64_t>(msUntil(deadline) / static_cast<int64_t>(addresses.size() - i), 1));
            const sockaddr_storage& address = addresses[i];
            if (socket->ConnectTo(reinterpret_cast<const sockaddr*>(&address), AddressSize(address), 0, sendTimeout,
                                  share, cancel))
                return true;
            const int error = CWizSyncSocket::GetLastError();
            socket->Close();
            refused |= error == CWizSyncSocket::MapErrno(ECONNREFUSED);
            // An unanswered connect made no connection that could have been dropped; its time is
            // said to the tenth of a second, as the lines say every bound: its share of a first
            // try, the whole bound once the tries have used it.
            const int bound = again ? timeoutMs : share;
            const std::string failure =
                error == 10060 ? StrFormat("no connection within %s", SecondsText((bound + 50) / 100 * 100).c_str())
                               : CWizSyncSocket::GetErrorText(error);
            CWizSyncSocket::SetLastError(error);
            if (addresses.size() == 1)
                failures = failure;
            else
                failures += (failures.empty() ? "" : ", ") + AddressText(address) + ": " + failure;
            if (cancelled()) break;
        }
        // A peer that refused may be restarting: it is asked again, ever less often, while the
        // bound lasts.
        if (!refused || cancelled()) break;
        const Clock::time_point next =
            std::min(Clock::now() + std::chrono::milliseconds(retryWaitMs), lastTry);
        if (next <= Clock::now()) break;
        retryWaitMs = static_cast<int>(std::min<int64_t>(int64_t{retryWaitMs} * 2, std::max(timeoutMs, 1)));
        for (int64_t left = msUntil(next); left > 0 && !cancelled(); left = msUntil(next)) {
            if (wait)
                wait(static_cast<int>(left));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(left));
        }
        if (cancelled()) break;
    }
    *why = addresses.size() == 1 ? failures
                                 : StrFormat("none of its %zu addresses took the connection (%s)", addresses.size(),
                                             failures.c_str());
    return false;
}

}  // namespace halvarn
