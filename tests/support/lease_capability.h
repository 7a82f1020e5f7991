#pragma once
// Root holds CAP_LEASE and is granted a lease on any file; an ordinary user is refused one on
// another user's file. Without it in the calling thread's effective set (which the threads it
// starts inherit) a test run as root asks as an ordinary user's program does. Capabilities
// belong to a thread: the others keep theirs.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace halvarn::test {

inline bool SetLeaseCapability(bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    if (on) data[0].effective |= data[0].permitted & (1u << CAP_LEASE);
    else data[0].effective &= ~(1u << CAP_LEASE);
    return ::syscall(SYS_capset, &header, data) == 0;
}

class WithoutLeaseCapability {
public:
    WithoutLeaseCapability() : ok_(SetLeaseCapability(false)) {}
    ~WithoutLeaseCapability() { SetLeaseCapability(true); }
    WithoutLeaseCapability(const WithoutLeaseCapability&) = delete;
    WithoutLeaseCapability& operator=(const WithoutLeaseCapability&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

}  // namespace halvarn::test
