// Feeds received bytes to every reply parser of the serial receivers and downconverters: the
// XRD replies (fields, numbers, mode lists), the MetCom replies and mode lists, the Novella
// reply packets (acceptance, fields, alarms) and the low-rate reply frames with the status
// report, fault history and item readers that read the joined text. Byte 0 picks how the
// low-rate bytes are split into polls; every parser sees the whole input besides.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "receivers/low_rate_protocol.h"
#include "receivers/novella_downconverter.h"
#include "receivers/quorum_metcom_receiver.h"
#include "receivers/reply_text.h"
#include "receivers/rf_module_downconverters.h"
#include "receivers/xrd_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace halvarn;
    if (size < 1) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string text(bytes);

    CQuorumXRDProtocol xrd;
    CQuorumXRDProtocol::IsCompleteReply(text.data(), int(text.size()));
    xrd.ParseReply(bytes);
    int n = 0;
    double d = 0;
    for (std::string field = xrd.NextField(); !field.empty(); field = xrd.NextField()) {
        ParseReplyInt(field, &n);
        ParseReplyHex(field, &n);
        ParseReplyDouble(field, &d);
        CMorvaneProgrammableDownconverter::TextAfterColon(field);
    }

    CQuorumMetComReceiver::IsCompleteReply(int(text.size()), text.data(), int(text.size()), true);
    CQuorumMetComReceiver::ParseModeList(text);
    CQuorumMetComReceiver::ParseLockStatus(text);
    CQuorumMetComReceiver::GetModeFromName(text);

    CNovellaDownconverter::IsAcceptedReply(bytes, 'A');
    CNovellaDownconverter::ParseStatus(bytes);
    bool flags[8];
    CNovellaDownconverter::ParseAlarms(bytes, flags);

    // The low-rate frames in pieces of the chosen size, as polls would bring them.
    const size_t piece = size_t(data[0] % 32) + 1;
    CLowRateFrameScanner scanner;
    for (size_t at = 0; at < bytes.size(); at += piece)
        scanner.Feed(bytes.data() + at, std::min(piece, bytes.size() - at));
    std::string status;
    AppendLowRateStatus(scanner.Text(), &status, "(unavailable)", "(unknown)");
    AppendLowRateStatus(bytes, &status, "(unavailable)", "(unknown)");
    size_t position = LowRateReplyStart(bytes);
    ReadLowRateFaults(bytes, &position);
    std::string field;
    position = 0;
    ReadTextField(bytes, &position, 46, &field);
    return 0;
}
