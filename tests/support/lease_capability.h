#pragma once
// Root holds CAP_LEASE and is granted a lease on any file; an ordinary user is refused one on
// another user's file. Without it in the calling thread's effective set (which the threads it
// starts inherit) a test run as root asks as an ordinary user's program does. Capabilities
// belong to a thread: the others keep theirs.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace halvarn::test {

// Puts the capabilities of bits (of the first 32) into the calling thread's effective set, as
// far as it is permitted them, or takes them out.
inline bool SetEffectiveCapabilities(unsigned bits, bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    if (on) data[0].effective |= data[0].permitted & bits;
    else data[0].effective &= ~bits;
    return ::syscall(SYS_capset, &header, data) == 0;
}

inline bool SetLeaseCapability(bool on) { return SetEffectiveCapabilities(1u << CAP_LEASE, on); }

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

// Root's power over other accounts' files (reading, searching and moving them whatever their
// modes), off in the calling thread while it lives: a test run as root then meets another
// account's files as an ordinary account's program does.
class WithoutPowerOverOthersFiles {
public:
    WithoutPowerOverOthersFiles() : ok_(Set(false)) {}
    ~WithoutPowerOverOthersFiles() { Set(true); }
    WithoutPowerOverOthersFiles(const WithoutPowerOverOthersFiles&) = delete;
    WithoutPowerOverOthersFiles& operator=(const WithoutPowerOverOthersFiles&) = delete;
    bool ok() const { return ok_; }

private:
    static bool Set(bool on) {
        return SetEffectiveCapabilities((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER), on);
    }
    bool ok_;
};

}  // namespace halvarn::test
