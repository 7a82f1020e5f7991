#include "platform/descriptors.h"

#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <vector>

namespace halvarn {

bool RaiseDescriptorLimit() {
    struct rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(kMostDescriptors)
                                                          : std::min<rlim_t>(limit.rlim_max, kMostDescriptors);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= wanted) return true;
    limit.rlim_cur = wanted;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

int SpareDescriptors(int enough) {
    struct rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    const int soft = limit.rlim_cur == RLIM_INFINITY ? kMostDescriptors
                                                     : static_cast<int>(std::min<rlim_t>(limit.rlim_cur, kMostDescriptors));
    // A closed descriptor number polls as POLLNVAL; poll opens none, and takes at most the soft
    // limit's count of entries at once.
    constexpr int kChunk = 256;
    std::vector<pollfd> fds(static_cast<size_t>(std::min(kChunk, std::max(soft, 1))));
    int spare = 0;
    for (int first = 0; first < soft && spare < enough; first += kChunk) {
        const int count = std::min(kChunk, soft - first);
        for (int i = 0; i < count; ++i) fds[static_cast<size_t>(i)] = {first + i, 0, 0};
        if (::poll(fds.data(), static_cast<nfds_t>(count), 0) < 0) return spare;
        for (int i = 0; i < count; ++i) spare += (fds[static_cast<size_t>(i)].revents & POLLNVAL) != 0;
    }
    return spare;
}

}  // namespace halvarn
