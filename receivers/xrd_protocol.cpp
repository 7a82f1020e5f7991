/*
 * Checks the frame of a reply, keeps its payload and hands the fields out one at a time through a
 * cursor that becomes -1 after the last.
 */
#include "receivers/xrd_protocol.h"

namespace halvarn {

namespace {
constexpr size_t kFrameLength = 7;  // "!", status, three characters, CR LF
}

bool CQuorumXRDProtocol::IsCompleteReply(const char* buffer, int total) {
    return buffer && total >= 3 && buffer[0] == '!' && buffer[total - 2] == '\r' && buffer[total - 1] == '\n';
}

bool CQuorumXRDProtocol::ParseReply(std::string_view reply) {
    ResetProtocol();
    if (reply.size() < kFrameLength || reply[0] != '!') return false;
    // "!1abcX;Y" with CR LF is 10 bytes, so 3 are kept from position 5: "X;Y". A refused reply
    // keeps its payload too.
    m_strPayload.assign(reply.substr(5, reply.size() - kFrameLength));
    return reply[1] == '1';
}

std::string CQuorumXRDProtocol::NextField() {
    if (m_nCursor < 0 || size_t(m_nCursor) > m_strPayload.size()) {
        m_nCursor = -1;
        return {};
    }
    const size_t start = size_t(m_nCursor);
    const size_t end = m_strPayload.find(';', start);
    if (end == std::string::npos) {
        m_nCursor = -1;
        return m_strPayload.substr(start);
    }
    // After a closing ";" the cursor equals the payload size, which still yields one empty field
    // before the end.
    m_nCursor = int(end + 1);
    return m_strPayload.substr(start, end - start);
}

}  // namespace halvarn
