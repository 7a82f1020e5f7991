#include "foundation/address_connect.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include "foundation/host_lookup.h"
#include "platform/format.h"

namespace halvarn {

namespace {

// A refused connect is tried again this often while the bound lasts; the wait between looks at
// cancel in slices, so that a stop ends it at once.
constexpr int kRefusedRetryMs = 250;
constexpr int kCancelSliceMs = 50;

}  // namespace

bool ConnectToAddresses(CWizSyncSocket* socket, const std::vector<sockaddr_storage>& addresses, int sendTimeout,
                        int timeoutMs, const std::function<bool()>& cancel, std::string* why) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto cancelled = [&] { return cancel && cancel(); };
    std::string failures;
    for (;;) {
        failures.clear();
        bool refused = false;
        for (size_t i = 0; i < addresses.size(); ++i) {
            const int64_t left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            const int share =
                static_cast<int>(std::max<int64_t>(left / static_cast<int64_t>(addresses.size() - i), 1));
            const sockaddr_storage& address = addresses[i];
            if (socket->ConnectTo(reinterpret_cast<const sockaddr*>(&address), AddressSize(address), 0, sendTimeout,
                                  share, cancel))
                return true;
            const int error = CWizSyncSocket::GetLastError();
            socket->Close();
            refused |= error == CWizSyncSocket::MapErrno(ECONNREFUSED);
            // An unanswered connect made no connection that could have been dropped; its time is
            // said to the tenth of a second, as the lines say every bound.
            const std::string failure =
                error == 10060 ? StrFormat("no connection within %s", SecondsText((share + 50) / 100 * 100).c_str())
                               : CWizSyncSocket::GetErrorText(error);
            CWizSyncSocket::SetLastError(error);
            if (addresses.size() == 1)
                failures = failure;
            else
                failures += (failures.empty() ? "" : ", ") + AddressText(address) + ": " + failure;
            if (cancelled()) break;
        }
        // A peer that refused may be restarting: it is asked again, spaced, while the bound lasts.
        const Clock::time_point again = Clock::now() + std::chrono::milliseconds(kRefusedRetryMs);
        if (!refused || cancelled() || again >= deadline) break;
        while (Clock::now() < again && !cancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(kCancelSliceMs));
        if (cancelled()) break;
    }
    *why = addresses.size() == 1 ? failures
                                 : StrFormat("none of its %zu addresses took the connection (%s)", addresses.size(),
                                             failures.c_str());
    return false;
}

}  // namespace halvarn
