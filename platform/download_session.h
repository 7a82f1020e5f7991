#pragma once
// CDownloadSession: fetches one file over HTTP or HTTPS into place. The body goes into a
// temporary file beside the target, which replaces the target only after a complete 2xx
// transfer; any failure leaves the old file as it was and no temporary behind. Only http and
// https are followed (redirects too, a bounded number of them), certificates are verified,
// the body is capped, and a connection that cannot be made or stalls is given up.
#include <cstdint>
#include <string>

namespace halvarn {

struct TDownloadLimits {
    uint64_t maxBytes = uint64_t{64} << 20;
    long connectTimeoutSeconds = 30;
    long stallSeconds = 60;       // less than stallBytesPerSecond for this long ends it
    long stallBytesPerSecond = 1;
    long maxRedirects = 5;
};

class CDownloadSession {
public:
    CDownloadSession() = default;
    explicit CDownloadSession(const TDownloadLimits& limits) : limits_(limits) {}

    // Certificates are verified against the system's store, or against this file of CA
    // certificates (PEM) when it is set.
    void SetCAFile(const std::string& path) { caFile_ = path; }
    const TDownloadLimits& GetLimits() const { return limits_; }

    // True once the whole body of a 2xx answer is in place at target. error (optional) says
    // why not.
    bool Download(const std::string& url, const std::string& target, std::string* error = nullptr) const;

private:
    TDownloadLimits limits_;
    std::string caFile_;
};

}  // namespace halvarn
