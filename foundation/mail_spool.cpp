#include "foundation/mail_spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "foundation/data_root.h"
#include "platform/file_helpers.h"
#include "platform/format.h"

namespace halvarn {

namespace {

constexpr const char* kSpoolFolder = ".mail-spool";
// The first format has no failing time and no set; files of it are still read.
constexpr const char* kMagic1 = "HVMAIL 1\n";
constexpr const char* kMagic = "HVMAIL 2\n";
constexpr size_t kMagicLength = 9;
constexpr size_t kFailingDigits = 20;
constexpr const char* kSuffix = ".mail";
constexpr size_t kDigits = 20;

// The folder's name: a digest of the key, never the key's own text.
std::string FolderNameOf(const std::string& key) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    std::string name;
    for (unsigned int i = 0; i < std::min(length, 16u); ++i) name += StrFormat("%02x", digest[i]);
    return name;
}

// "<20 digits>.mail": its number, 0 for any other name. With setAside, also the number of a
// file set aside ("<20 digits>.mail.set-aside...").
uint64_t NumberOf(const std::string& name, bool setAside = false) {
    const size_t end = kDigits + std::strlen(kSuffix);
    if (name.size() < end || name.compare(kDigits, std::strlen(kSuffix), kSuffix) != 0) return 0;
    if (name.size() != end && (!setAside || name.compare(end, std::string::npos, ".set-aside", 10) != 0)) return 0;
    uint64_t number = 0;
    for (size_t i = 0; i < kDigits; ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        number = number * 10 + static_cast<uint64_t>(name[i] - '0');
    }
    return number;
}

std::string NameOf(uint64_t number) { return StrFormat("%020llu%s", static_cast<unsigned long long>(number), kSuffix); }

std::string FailingDigits(int64_t ms) { return StrFormat("%020lld", static_cast<long long>(std::max<int64_t>(ms, 0))); }

std::string Encode(const TSpooledMail& mail) {
    std::string text = kMagic + FailingDigits(mail.failingSinceMs) + "\n";
    for (const std::string* field : {&mail.name, &mail.to, &mail.from, &mail.subject, &mail.set, &mail.body})
        text += std::to_string(field->size()) + "\n" + *field + "\n";
    return text;
}

}  // namespace

// After the magic line, in the second format, the failing time as 20 digits and a line feed;
// then each field as "<length>\n<bytes>\n" (the set only in the second format), and nothing
// after the last.
bool CMailSpool::Read(std::FILE* file, uint64_t size, TSpooledMail* mail) {
    const size_t magic = kMagicLength;
    char head[kFailingDigits + 1];
    if (size < magic || std::fread(head, 1, magic, file) != magic) return false;
    if (std::memcmp(head, kMagic, magic) == 0) {
        mail->version = 2;
    } else if (std::memcmp(head, kMagic1, magic) == 0) {
        mail->version = 1;
    } else {
        return false;
    }
    uint64_t left = size - magic;
    mail->failingSinceMs = 0;
    mail->set.clear();
    if (mail->version == 2) {
        if (left < kFailingDigits + 1 || std::fread(head, 1, kFailingDigits + 1, file) != kFailingDigits + 1 ||
            head[kFailingDigits] != '\n')
            return false;
        int64_t since = 0;
        for (size_t i = 0; i < kFailingDigits; ++i) {
            // At most 18 significant digits: no count of milliseconds since 1970 needs more.
            if (head[i] < '0' || head[i] > '9' || (i < 2 && head[i] != '0')) return false;
            since = since * 10 + (head[i] - '0');
        }
        mail->failingSinceMs = since;
        left -= kFailingDigits + 1;
    }
    mail->body.clear();
    std::vector<std::string*> fields{&mail->name, &mail->to, &mail->from, &mail->subject};
    if (mail->version == 2) fields.push_back(&mail->set);
    fields.push_back(&mail->body);
    for (std::string* field : fields) {
        // The length as the spool writes it: 1 to 10 digits, no leading zero, and a line feed.
        uint64_t length = 0;
        size_t digits = 0;
        for (;;) {
            const int c = std::fgetc(file);
            if (c == '\n' && digits > 0) break;
            if (c < '0' || c > '9' || (digits == 1 && length == 0) || ++digits > 10) return false;
            length = length * 10 + static_cast<uint64_t>(c - '0');
        }
        if (left < digits + 1) return false;
        left -= digits + 1;
        // The bytes and their line feed, within what is left of the file.
        if (length >= left) return false;
        if (field == &mail->body) {
            // Noted, not read: it may be larger than memory should hold.
            mail->bodyOffset = size - left;
            mail->bodyLength = length;
            if (std::fseek(file, static_cast<long>(length), SEEK_CUR) != 0) return false;
        } else {
            field->resize(length);
            if (length && std::fread(field->data(), 1, length, file) != length) return false;
        }
        if (std::fgetc(file) != '\n') return false;
        left -= length + 1;
    }
    return left == 0 && std::fgetc(file) == EOF;
}

bool CMailSpool::Open(const std::string& key, std::string* why) {
    m_strFolder.clear();
    const std::string root = GetDataRootFolder();
    const std::string name = FolderNameOf(key);
    if (root.empty() || name.empty()) {
        *why = "there is no data folder";
        return false;
    }
    std::error_code error;
    std::filesystem::create_directories(root, error);
    for (const auto& [parent, child] : {std::pair{root, std::string(kSpoolFolder)},
                                        std::pair{root + "/" + kSpoolFolder, name}}) {
        const int fd = OpenOwnFolder(parent, child.c_str(), why);
        if (fd < 0) return false;
        ::close(fd);
    }
    m_strFolder = root + "/" + kSpoolFolder + "/" + name;
    return true;
}

std::vector<std::pair<uint64_t, std::string>> CMailSpool::Scan(bool sweep) {
    std::vector<std::pair<uint64_t, std::string>> files;
    // A write a crash cut short: its mail is still in memory nowhere, and was never kept. Only one
    // of an earlier run: another queue's batch of this run waits aside for its flush.
    if (sweep)
        RemoveTemporariesLeftByADeath(m_strFolder, [](const std::string& name, const struct stat& st) {
            return S_ISREG(st.st_mode) && IsOwnTemporaryName(name);
        });
    if (DIR* dir = ::opendir(m_strFolder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (const uint64_t number = NumberOf(name)) {
                files.emplace_back(number, name);
                m_nNext = std::max(m_nNext, number + 1);
            }
            // Numbers go on from the files set aside too: a new mail never takes the number
            // of one set aside before.
            else if (const uint64_t aside = NumberOf(name, true)) {
                m_nNext = std::max(m_nNext, aside + 1);
            }
        }
        ::closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

void CMailSpool::SkipNumbersInUse() {
    if (IsOpen()) Scan(false);
}

std::vector<TSpooledMail> CMailSpool::Load(std::vector<TUnreadable>* unreadable) {
    std::vector<TSpooledMail> mails;
    if (!IsOpen()) return mails;
    const std::vector<std::pair<uint64_t, std::string>> files = Scan(true);
    for (const auto& [number, name] : files) {
        const std::string path = m_strFolder + "/" + name;
        std::string why;
        TSpooledMail mail;
        bool read = false;
        // Never through a link: it could show any file of the user's as a mail to send.
        if (std::FILE* file = OpenRegularFileForReading(path, &why, kMaxFileBytes, false)) {
            struct stat st{};
            read = ::fstat(::fileno(file), &st) == 0 && Read(file, static_cast<uint64_t>(st.st_size), &mail);
            std::fclose(file);
            if (!read) why = "not a kept mail";
        }
        if (!read) {
            TUnreadable entry{path, why, SetFileAside(path), {}};
            if (entry.aside.empty()) entry.errorText = std::strerror(errno);
            if (unreadable) unreadable->push_back(std::move(entry));
            continue;
        }
        mail.number = number;
        mails.push_back(std::move(mail));
    }
    return mails;
}

bool CMailSpool::Write(TSpooledMail& mail, std::string* why) {
    mail.number = 0;
    if (!IsOpen()) {
        *why = "the spool folder is not open";
        return false;
    }
    const std::string text = Encode(mail);
    if (text.size() > kMaxFileBytes) {
        *why = "the mail is larger than a kept mail may be";
        return false;
    }
    const uint64_t number = m_nNext;
    // Only the user reads the mails.
    if (!WriteFileReplacing(
            m_strFolder + "/" + NameOf(number), kOwnTemporaryPrefix,
            [&text](std::FILE* out) { return std::fwrite(text.data(), 1, text.size(), out) == text.size(); }, true,
            0600)) {
        *why = std::strerror(errno);
        return false;
    }
    m_nNext = number + 1;
    mail.number = number;
    mail.bodyLength = mail.body.size();
    mail.bodyOffset = text.size() - mail.body.size() - 1;
    mail.version = 2;
    return true;
}

bool CMailSpool::WriteAside(const TSpooledMail& mail, TAside* aside, std::string* why) const {
    *aside = TAside();
    if (!IsOpen()) {
        *why = "the spool folder is not open";
        return false;
    }
    const std::string text = Encode(mail);
    if (text.size() > kMaxFileBytes) {
        *why = "the mail is larger than a kept mail may be";
        return false;
    }
    std::string path;
    // Only the user reads the mails.
    if (!WriteFileAside(
            m_strFolder, kOwnTemporaryPrefix,
            [&text](std::FILE* out) { return std::fwrite(text.data(), 1, text.size(), out) == text.size(); }, 0600,
            &path)) {
        *why = std::strerror(errno);
        return false;
    }
    aside->path = std::move(path);
    aside->bodyLength = mail.body.size();
    aside->bodyOffset = text.size() - mail.body.size() - 1;
    return true;
}

bool CMailSpool::FlushAside(const std::vector<TAside>& aside, std::string* why) const {
    // Each file's writing was begun as it was written: one after the other, the waits overlap.
    for (const TAside& file : aside) {
        if (!file.path.empty() && !FlushFileAt(file.path)) {
            *why = std::strerror(errno);
            return false;
        }
    }
    return true;
}

bool CMailSpool::FlushPlaced(std::string* why) const {
    if (!IsOpen() || !FlushFolder(m_strFolder)) {
        *why = IsOpen() ? std::strerror(errno) : "the spool folder is not open";
        return false;
    }
    return true;
}

bool CMailSpool::PutInPlace(TAside& aside, TSpooledMail& mail, std::string* why) {
    mail.number = 0;
    if (!IsOpen() || aside.path.empty()) {
        *why = "the spool folder is not open";
        DropAside(aside);
        return false;
    }
    // Another spool of the folder may have taken a number since: never over its file.
    for (;;) {
        const uint64_t number = m_nNext++;
        if (RenameNoReplace(aside.path, m_strFolder + "/" + NameOf(number))) {
            mail.number = number;
            break;
        }
        if (errno != EEXIST) {
            *why = std::strerror(errno);
            DropAside(aside);
            return false;
        }
    }
    aside.path.clear();
    mail.bodyLength = aside.bodyLength;
    mail.bodyOffset = aside.bodyOffset;
    mail.version = 2;
    return true;
}

void CMailSpool::DropAside(TAside& aside) {
    if (!aside.path.empty()) ::unlink(aside.path.c_str());
    aside.path.clear();
}

std::FILE* CMailSpool::OpenBody(const TSpooledMail& mail, std::string* why) const {
    if (!mail.number || !IsOpen()) {
        *why = "the mail is not on disk";
        return nullptr;
    }
    const std::string path = m_strFolder + "/" + NameOf(mail.number);
    std::FILE* file = OpenRegularFileForReading(path, why, kMaxFileBytes, false);
    if (!file) return nullptr;
    struct stat st{};
    // The file as it was kept: its body where it was, its last line feed behind it.
    if (::fstat(::fileno(file), &st) != 0 || static_cast<uint64_t>(st.st_size) != mail.bodyOffset + mail.bodyLength + 1 ||
        std::fseek(file, static_cast<long>(mail.bodyOffset), SEEK_SET) != 0) {
        std::fclose(file);
        *why = "its file has changed since it was kept";
        return nullptr;
    }
    return file;
}

std::string CMailSpool::SetAside(TSpooledMail& mail) {
    if (!mail.number || !IsOpen()) {
        errno = ENOENT;
        return {};
    }
    const std::string aside = SetFileAside(m_strFolder + "/" + NameOf(mail.number));
    // Still at its name, the mail is still kept: only a file that went is no longer.
    if (!aside.empty()) mail.number = 0;
    return aside;
}

bool CMailSpool::NoteFailing(const TSpooledMail& mail) const {
    if (!mail.number || mail.version < 2 || !IsOpen()) return false;
    const std::string path = m_strFolder + "/" + NameOf(mail.number);
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st{};
    // The file as it was kept, rewritten where the time stands: the rest is left as it is.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<uint64_t>(st.st_size) == mail.bodyOffset + mail.bodyLength + 1;
    if (ok) {
        const std::string digits = FailingDigits(mail.failingSinceMs);
        ok = ::pwrite(fd, digits.data(), digits.size(), static_cast<off_t>(kMagicLength)) ==
             static_cast<ssize_t>(digits.size());
    }
    ::close(fd);
    return ok;
}

std::string CMailSpool::Digest(const TSpooledMail& mail) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return {};
    // Each field behind its length, so that no two mails give the same bytes.
    auto add = [&](const void* data, size_t size) { return EVP_DigestUpdate(context.get(), data, size) == 1; };
    auto field = [&](const std::string& text) {
        const std::string length = std::to_string(text.size()) + "\n";
        return add(length.data(), length.size()) && add(text.data(), text.size());
    };
    if (!field(mail.name) || !field(mail.to) || !field(mail.from) || !field(mail.subject) || !field(mail.set))
        return {};
    if (!mail.number) {
        if (!field(mail.body)) return {};
    } else {
        std::string why;
        std::FILE* file = OpenBody(mail, &why);
        if (!file) return {};
        const std::string length = std::to_string(mail.bodyLength) + "\n";
        bool ok = add(length.data(), length.size());
        char buffer[1 << 16];
        for (uint64_t left = mail.bodyLength; ok && left > 0;) {
            const size_t n = std::fread(buffer, 1, static_cast<size_t>(std::min<uint64_t>(sizeof buffer, left)), file);
            ok = n > 0 && add(buffer, n);
            left -= n;
        }
        std::fclose(file);
        if (!ok) return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1) return {};
    return std::string(reinterpret_cast<const char*>(digest), size);
}

void CMailSpool::Remove(TSpooledMail& mail) {
    if (!mail.number || !IsOpen()) return;
    ::unlink((m_strFolder + "/" + NameOf(mail.number)).c_str());
    mail.number = 0;
}

}  // namespace halvarn
