/*
 * Turns a comma-separated recipient text into a stored list and joins it back with each entry in
 * angle brackets. The constructor and SetMessage both go through SplitRecipients, which replaces
 * the earlier list. The static helpers work on their argument alone and touch no stored field;
 * sender, subject and body are stored exactly as given.
 */
#include "foundation/mail_message.h"

#include <new>

namespace halvarn {

namespace {

std::string Trim(const std::string& text) {
    const char* ws = " \t\r\n\v\f";
    size_t first = text.find_first_not_of(ws);
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(ws);
    return text.substr(first, last - first + 1);
}

}  // namespace

CMailMessage::CMailMessage(const std::string& from, const std::string& to, const std::string& subject,
                           const std::string& body) {
    SetMessage(from, to, subject, body);
}

bool CMailMessage::SetMessage(const std::string& from, const std::string& to,
                              const std::string& subject, const std::string& body) {
    // Split first: when it reports failure, sender, subject and body keep their earlier values.
    if (!SplitRecipients(to)) return false;
    from_ = from;
    subject_ = subject;
    body_ = body;
    return true;
}

bool CMailMessage::SplitRecipients(const std::string& text) {
    recipients_.clear();
    try {
        size_t start = 0;
        for (;;) {
            size_t comma = text.find(',', start);
            std::string piece = Trim(text.substr(start, comma == std::string::npos ? std::string::npos
                                                                                   : comma - start));
            if (!piece.empty()) recipients_.push_back(piece);
            if (comma == std::string::npos) break;
            // For "a, ,b" start goes 0, 2, 4 and the blank middle piece is dropped. After a
            // trailing comma start equals the size, which substr accepts, giving an empty piece.
            start = comma + 1;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CMailMessage::HasAngleBrackets(const std::string& text) {
    size_t open = text.find('<');
    size_t close = text.find('>');
    return open != std::string::npos && close != std::string::npos && open < close;
}

std::string CMailMessage::ExtractAddress(const std::string& text) {
    size_t close = text.find('>');
    if (close == std::string::npos) return text;
    size_t open = text.find('<');
    // "Name <a@b>" has open 5 and close 9, so 3 characters from 6 give "a@b".
    if (open != std::string::npos && open < close) return text.substr(open + 1, close - open - 1);
    return text.substr(0, close);
}

std::string CMailMessage::FormatAddress(const std::string& text) {
    return HasAngleBrackets(text) ? text : "<" + text + ">";
}

bool CMailMessage::IsSafeAddress(const std::string& address) {
    // Unsigned, so that UTF-8 bytes from 0x80 up don't compare as negative and fail the 0x20 test.
    for (unsigned char c : address) {
        if (c < 0x20 || c == 0x7F || c == '<' || c == '>') return false;
    }
    return true;
}

std::string CMailMessage::StripLineBreaks(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n') out += c;
    }
    return out;
}

std::string CMailMessage::GetRecipientsText(const std::string& separator) const {
    std::string out;
    for (size_t i = 0; i < recipients_.size(); ++i) {
        if (i) out += separator;
        out += FormatAddress(recipients_[i]);
    }
    return out;
}

}  // namespace halvarn
