#pragma once
// The reply side of the Quorum XRD text protocol (also spoken by the maker's RF modules): a
// reply is "!", a status character ('1' success), three characters the system ignores, the
// payload and CR LF; the payload's fields are separated by ";".
#include <string>
#include <string_view>

namespace halvarn {

class CQuorumXRDProtocol {
public:
    // A reply that begins with "!" and has come to its CR LF.
    static bool IsCompleteReply(const char* buffer, int total);
    // Keeps the payload for NextField; true when the device accepted the command. A reply
    // too short to hold its frame fails and leaves an empty payload.
    bool ParseReply(std::string_view reply);
    // The next field of the payload; empty after the last one.
    std::string NextField();
    void ResetProtocol() {
        m_strPayload.clear();
        m_nCursor = 0;
    }
    const std::string& GetPayload() const { return m_strPayload; }

private:
    std::string m_strPayload;
    int m_nCursor = 0;
};

}  // namespace halvarn
