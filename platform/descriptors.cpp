/*
 * Raises the soft descriptor limit, counts the numbers still free beneath it, and keeps a
 * mutex-guarded stock of open descriptors to give up one at a time. The stock's target size
 * survives each release. A later refill therefore knows how many to reopen.
 */
#include "platform/descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace halvarn {

bool RaiseDescriptorLimit() {
    struct rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    // A hard limit of 4096 gives 4096; one of 1000000 gives 65536.
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(kMostDescriptors)
                                                          : std::min<rlim_t>(limit.rlim_max, kMostDescriptors);
    // A soft limit already high enough is left alone, so this never lowers it.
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
    // At least one entry, even when the soft limit is 0.
    std::vector<pollfd> fds(static_cast<size_t>(std::min(kChunk, std::max(soft, 1))));
    int spare = 0;
    // A limit of 600 is polled as 256, 256 and 88 numbers. Counting stops only between chunks, so
    // the result can exceed enough.
    for (int first = 0; first < soft && spare < enough; first += kChunk) {
        const int count = std::min(kChunk, soft - first);
        for (int i = 0; i < count; ++i) fds[static_cast<size_t>(i)] = {first + i, 0, 0};
        if (::poll(fds.data(), static_cast<nfds_t>(count), 0) < 0) return spare;
        for (int i = 0; i < count; ++i) spare += (fds[static_cast<size_t>(i)].revents & POLLNVAL) != 0;
    }
    return spare;
}

namespace {

struct Reserve {
    std::mutex mutex;
    std::vector<int> fds;
    size_t wanted = 0;
};

Reserve& TheReserve() {
    static Reserve reserve;
    return reserve;
}

// The caller must hold the mutex. A failed open leaves the stock short; wanted stays, so a later
// call tries again.
void FillReserve(Reserve& reserve) {
    while (reserve.fds.size() < reserve.wanted) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        reserve.fds.push_back(fd);
    }
}

}  // namespace

void ReserveDescriptors(int count) {
    Reserve& reserve = TheReserve();
    std::lock_guard<std::mutex> lock(reserve.mutex);
    // A smaller count closes nothing already held.
    reserve.wanted = static_cast<size_t>(std::max(count, 0));
    FillReserve(reserve);
}

bool ReleaseReservedDescriptor() {
    Reserve& reserve = TheReserve();
    std::lock_guard<std::mutex> lock(reserve.mutex);
    if (reserve.fds.empty()) return false;
    ::close(reserve.fds.back());
    reserve.fds.pop_back();
    return true;
}

void ReplenishReserve() {
    Reserve& reserve = TheReserve();
    std::lock_guard<std::mutex> lock(reserve.mutex);
    FillReserve(reserve);
}

}  // namespace halvarn
