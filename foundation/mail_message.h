#pragma once
// One e-mail: sender, recipients, subject and body, with the address helpers the SMTP client
// uses for its envelope and header lines.
#include <string>
#include <vector>

namespace halvarn {

class CMailMessage {
public:
    CMailMessage() = default;
    CMailMessage(const std::string& from, const std::string& to, const std::string& subject,
                 const std::string& body);
    virtual ~CMailMessage() = default;

    bool SetMessage(const std::string& from, const std::string& to, const std::string& subject,
                    const std::string& body);
    // Cuts the text at commas, trims each piece and keeps the pieces that are not empty.
    bool SplitRecipients(const std::string& text);

    static bool HasAngleBrackets(const std::string& text);
    // The bare address of "Name <addr>", "addr>" or "addr".
    static std::string ExtractAddress(const std::string& text);
    // The text as it is when it has angle brackets, else "<text>".
    static std::string FormatAddress(const std::string& text);
    // False for an address that could break out of an SMTP command or header line: CR, LF,
    // other control characters or angle brackets.
    static bool IsSafeAddress(const std::string& address);
    // The text with every CR and LF removed, for header values.
    static std::string StripLineBreaks(const std::string& text);

    std::string GetRecipientsText(const std::string& separator) const;

    const std::string& GetFrom() const { return from_; }
    const std::vector<std::string>& GetRecipients() const { return recipients_; }
    const std::string& GetSubject() const { return subject_; }
    const std::string& GetBody() const { return body_; }

private:
    std::string from_;
    std::vector<std::string> recipients_;
    std::string subject_;
    std::string body_;
};

}  // namespace halvarn
