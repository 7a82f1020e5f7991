#pragma once
// The platform's error exception: raised by the few operations whose callers expect an
// exception with an HRESULT-style code rather than a result (local-time construction from
// out-of-range fields). Everything else reports failure by its result.
#include <stdexcept>
#include <string>

namespace halvarn {

enum : long {
    kE_FAIL = static_cast<long>(0x80004005L),
    kE_INVALIDARG = static_cast<long>(0x80070057L),
    kE_POINTER = static_cast<long>(0x80004003L),
};

class CPlatformException : public std::runtime_error {
public:
    CPlatformException(long code, const std::string& what) : std::runtime_error(what), code_(code) {}
    long code() const { return code_; }
private:
    long code_;
};

}  // namespace halvarn
