#include "foundation/address_connect.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "foundation/host_lookup.h"
#include "platform/format.h"

namespace halvarn {

bool ConnectToAddresses(CWizSyncSocket* socket, const std::vector<sockaddr_storage>& addresses, int sendTimeout,
                        int timeoutMs, const std::function<bool()>& cancel, std::string* why) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string failures;
    for (size_t i = 0; i < addresses.size(); ++i) {
        const int64_t left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int share = static_cast<int>(std::max<int64_t>(left / static_cast<int64_t>(addresses.size() - i), 1));
        const sockaddr_storage& address = addresses[i];
        if (socket->ConnectTo(reinterpret_cast<const sockaddr*>(&address), AddressSize(address), 0, sendTimeout,
                              share, cancel))
            return true;
        const int error = CWizSyncSocket::GetLastError();
        socket->Close();
        // An unanswered connect made no connection that could have been dropped; its time is
        // said to the tenth of a second, as the lines say every bound.
        const std::string failure =
            error == 10060 ? StrFormat("no connection within %s", SecondsText((share + 50) / 100 * 100).c_str())
                           : CWizSyncSocket::GetErrorText(error);
        CWizSyncSocket::SetLastError(error);
        if (addresses.size() == 1) {
            *why = failure;
            return false;
        }
        failures += (failures.empty() ? "" : ", ") + AddressText(address) + ": " + failure;
        if (cancel && cancel()) break;
    }
    *why = StrFormat("none of its %zu addresses took the connection (%s)", addresses.size(), failures.c_str());
    return false;
}

}  // namespace halvarn
