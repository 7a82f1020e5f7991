#pragma once
// This test process short of descriptors, as prlimit gives it from outside: the soft limit
// lowered to the lowest free descriptor number, so that every number under it is in use and no
// open succeeds (EMFILE) until what holds one lets go. Restored once it goes out of scope.
// Lowered() is false where the limit cannot be set.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace halvarn::test {

// Under the address sanitizer, work done in a shortage is not checked in this process: the
// sanitizer's type checks test an object's memory through a pipe of their own, which the
// shortage refuses, and then report sound objects as faults ("invalid vptr").
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizerNeedsDescriptors = true;
#else
inline constexpr bool kSanitizerNeedsDescriptors = false;
#endif

class DescriptorShortage {
public:
    DescriptorShortage() {
        const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (lowest < 0 || ::getrlimit(RLIMIT_NOFILE, &before_) != 0) return;
        ::close(lowest);
        struct rlimit shortage = before_;
        shortage.rlim_cur = static_cast<rlim_t>(lowest);
        lowered_ = ::setrlimit(RLIMIT_NOFILE, &shortage) == 0;
    }
    ~DescriptorShortage() { End(); }
    DescriptorShortage(const DescriptorShortage&) = delete;
    DescriptorShortage& operator=(const DescriptorShortage&) = delete;

    bool Lowered() const { return lowered_; }
    void End() {
        if (lowered_) ::setrlimit(RLIMIT_NOFILE, &before_);
        lowered_ = false;
    }

private:
    struct rlimit before_{};
    bool lowered_ = false;
};

}  // namespace halvarn::test
