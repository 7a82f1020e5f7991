// Feeds outside data to the reader of kept mails as a spool file. A mail it reads, with its body
// from where the reader found it, must be written back by the spool to the same bytes, and a
// short read must never pass.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/mail_spool.h"

namespace {

// The file's bytes as the spool writes a mail of the format it was read as: the magic line,
// in the second format the failing time as 20 digits, then each field as "<length>\n<bytes>\n"
// (the set only in the second format).
std::string Encode(const halvarn::TSpooledMail& mail) {
    std::string text = mail.version == 1 ? "HVMAIL 1\n" : "HVMAIL 2\n";
    if (mail.version != 1) {
        char digits[32];
        std::snprintf(digits, sizeof digits, "%020lld\n", static_cast<long long>(mail.failingSinceMs));
        text += digits;
    }
    std::vector<const std::string*> fields{&mail.name, &mail.to, &mail.from, &mail.subject};
    if (mail.version != 1) fields.push_back(&mail.set);
    fields.push_back(&mail.body);
    for (const std::string* field : fields) text += std::to_string(field->size()) + "\n" + *field + "\n";
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;  // fmemopen takes no empty buffer
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file) return 0;
    halvarn::TSpooledMail mail;
    const bool read = halvarn::CMailSpool::Read(file, size, &mail);
    std::fclose(file);
    if (read) {
        // The body is noted, not read: it must lie within the file, where the spool sends it from.
        if (mail.bodyOffset > size || mail.bodyLength > size - mail.bodyOffset) std::abort();
        mail.body.assign(reinterpret_cast<const char*>(data) + mail.bodyOffset, mail.bodyLength);
        if (Encode(mail) != std::string(reinterpret_cast<const char*>(data), size)) std::abort();
    }
    // The same bytes said to be one longer than they are: the file was cut short.
    if (size > 1) {
        file = fmemopen(const_cast<uint8_t*>(data), size - 1, "rb");
        if (!file) return 0;
        halvarn::TSpooledMail cut;
        if (halvarn::CMailSpool::Read(file, size, &cut)) std::abort();
        std::fclose(file);
    }
    return 0;
}
