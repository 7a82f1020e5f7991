/*
 * Deciphers the data fields of GK-2A files with DES and keeps the table of keys this needs.
 * ImportKeyMessage fills the table: it checks the message's CRC, deciphers the records with a key
 * built from the MAC address and swaps the finished table in. Load and Save carry the table and
 * its two dates between memory and the registry. DecryptFile reads the data field into memory,
 * finds the key by the number in the file's key header, deciphers the buffer and writes headers
 * and data out in place of the old file. Both operations clear the error text first and leave
 * their reason in it on failure.
 */
#include "session/coms_xrit_decryptor.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <botan/block_cipher.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "foundation/checksum.h"
#include "foundation/registry_helpers.h"
#include "platform/file_helpers.h"
#include "platform/format.h"
#include "transport/acquired_file.h"
#include "transport/xrit_file.h"
#include "transport/xrit_kept_records.h"

namespace halvarn {

namespace {

constexpr const char* kKeysKey = "Keys";
// The message opens with eight bytes that are not enciphered, seven of them the binary-coded date;
// the key records follow directly.
constexpr size_t kDateBlock = 8;
constexpr size_t kRecordSize = 18;  // key number, then one enciphered 16-byte key

// A descriptor closed on every way out.
class CFd {
public:
    // A flock taken through the descriptor ends with it, so the end of a CFd's scope also gives up
    // the lock.
    explicit CFd(int fd) : fd_(fd) {}
    ~CFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

bool ReadWhole(int fd, uint64_t offset, uint8_t* buffer, size_t size, size_t* got) {
    *got = 0;
    // One pread may return less than asked, so the loop goes on from where the last one stopped.
    // End of file is not an error here: the result is true with *got below size, and the caller
    // has to compare the two.
    while (*got < size) {
        const ssize_t n = ::pread(fd, buffer + *got, size - *got, static_cast<off_t>(offset + *got));
        if (n < 0) return false;
        if (n == 0) break;
        *got += static_cast<size_t>(n);
    }
    return true;
}

bool RunDES(const CCOMSXRITDecryptor::Key& key, uint8_t* data, size_t size, bool decrypt, std::string* error) {
    std::unique_ptr<Botan::BlockCipher> des;
    // Botan gives a null pointer for a cipher it does not have and throws on a bad key; both end
    // in the same error below.
    try {
        des = Botan::BlockCipher::create("DES");
        if (des) des->set_key(key.data(), key.size());
    } catch (const std::exception&) {
        des.reset();
    }
    if (!des) {
        if (error) *error = "Could not create decryptor object";
        return false;
    }
    try {
        // The division drops a partial block: 20 bytes make 2 blocks and the last 4 bytes stay as
        // they are. Each block is worked on by itself, with no chaining, so a record or data field
        // can start at any block without an initial vector.
        const size_t blocks = size / des->block_size();
        if (decrypt) {
            des->decrypt_n(data, data, blocks);
        } else {
            des->encrypt_n(data, data, blocks);
        }
    } catch (const std::exception&) {
        if (error) *error = "Decryption error";
        return false;
    }
    return true;
}

// Two binary-coded decimal digits (a byte printed as hexadecimal, read as decimal); a nibble
// above 9 reads as what strtol makes of the text.
int BCD(const uint8_t* bytes, int count) {
    std::string text;
    // The bytes 0x20 0x24 become the text "2024" and so the number 2024, not 8228 as a plain
    // big-endian read would give.
    for (int i = 0; i < count; ++i) text += StrFormat("%02X", bytes[i]);
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

// Each key is enciphered with PKCS#7 padding, which takes a whole second block behind the 8
// key bytes; padding that does not check out means the wrong key-message key (a wrong MAC
// address), and the message is refused rather than filling the table with wrong keys.
bool IsKeyPadding(const uint8_t* block) {
    const uint8_t pad = block[7];
    // Eight bytes of 08 pass; a last byte of 0 or 9 is refused here, which also keeps the loop's
    // start, 8 - pad, between 0 and 7.
    if (pad < 1 || pad > 8) return false;
    for (int i = 8 - pad; i < 8; ++i)
        if (block[i] != pad) return false;
    return true;
}

void PutLE64(uint8_t* out, int64_t value) {
    // The value is shifted as unsigned, so a time before 1970 keeps its bit pattern. 86399 is
    // 0x1517F and is stored as 7F 51 01 and five zeros.
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

int64_t GetLE64(const uint8_t* in) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | in[i];
    return static_cast<int64_t>(v);
}

}  // namespace

bool ParseMACAddress(const std::string& text, uint64_t* macAddress) {
    uint64_t value = 0;
    int digits = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A separator counts only after a whole pair of digits and before the last pair is
        // complete. One at the start, inside a pair or after the twelfth digit falls through to
        // the digit test and fails the parse.
        if ((c == ':' || c == '-') && digits % 2 == 0 && digits > 0 && digits < 12) continue;
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (v < 0 || ++digits > 12) return false;
        // The first typed digit ends up highest: "0A-1B-2C-3D-4E-5F" gives 0x0A1B2C3D4E5F, the
        // order KeyMessageKey relies on.
        value = value << 4 | static_cast<uint64_t>(v);
    }
    if (digits != 12) return false;
    if (macAddress) *macAddress = value;
    return true;
}

CCOMSXRITDecryptor::Key KeyMessageKey(uint64_t macAddress) {
    CCOMSXRITDecryptor::Key key{};
    // The shift runs from 40 down to 0, so 0x0A1B2C3D4E5F gives 0A 1B 2C 3D 4E 5F; the last two
    // bytes keep the zeros of the initialiser.
    for (int i = 0; i < 6; ++i) key[static_cast<size_t>(i)] = static_cast<uint8_t>(macAddress >> (40 - 8 * i));
    return key;
}

bool DESDecryptBlocks(const CCOMSXRITDecryptor::Key& key, uint8_t* data, size_t size, std::string* error) {
    return RunDES(key, data, size, true, error);
}

bool DESEncryptBlocks(const CCOMSXRITDecryptor::Key& key, uint8_t* data, size_t size, std::string* error) {
    return RunDES(key, data, size, false, error);
}

CCOMSXRITDecryptor::~CCOMSXRITDecryptor() {
    for (auto& [number, key] : m_keys) key.fill(0);
}

void CCOMSXRITDecryptor::ResetValues() {
    m_strError.clear();
    // The keys are overwritten before clear() hands their memory back. The base class's own values
    // are not touched here.
    for (auto& [number, key] : m_keys) key.fill(0);
    m_keys.clear();
    m_validFrom = CTimeEx(kNever);
    m_imported = CTimeEx(kNever);
    m_strLastImportFile.clear();
    m_strLastImportMAC.clear();
}

void CCOMSXRITDecryptor::DescribeValues(CSettingsValues& values) {
    CSettings::DescribeValues(values);
    values.Text("Last import file", m_strLastImportFile, "");
    values.Text("Last import MAC address", m_strLastImportMAC, "");
}

CSettings& CCOMSXRITDecryptor::CopyFrom(const CSettings& other) {
    const auto* o = dynamic_cast<const CCOMSXRITDecryptor*>(&other);
    // A settings record of another type, or this one itself, leaves everything as it is, the error
    // text included.
    if (!o || o == this) return *this;
    CSettings::CopyFrom(other);
    m_strError.clear();
    m_keys = o->m_keys;
    m_validFrom = o->m_validFrom;
    m_imported = o->m_imported;
    return *this;
}

bool CCOMSXRITDecryptor::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    if (setDefaultsFirst) SetDefaults();
    // The base class works on the key already opened here, and gets false because the defaults, if
    // wanted, were set just above.
    bool ok = CSettings::Load(nullptr, {}, false, key);
    for (auto [name, member] : {std::pair{"Valid from", &m_validFrom}, std::pair{"Imported", &m_imported}}) {
        uint8_t bytes[8];
        if (ReadRegistryBinary(key, name, bytes, sizeof bytes) == 0) {
            *member = CTimeEx(GetLE64(bytes));
        } else {
            // A date that cannot be read keeps its present value, which is written back so that
            // the store has an entry next time.
            PutLE64(bytes, member->GetTime());
            WriteRegistryBinary(key, name, bytes, sizeof bytes);
        }
    }
    std::map<uint16_t, Key> keys;
    HKEY keysKey = nullptr;
    if (OpenRegistryKey(key, kKeysKey, &keysKey, nullptr, true) == 0) {
        std::string name;
        for (uint32_t i = 0; EnumRegistryValue(keysKey, i, &name) == 0; ++i) {
            char* end = nullptr;
            const long number = std::strtol(name.c_str(), &end, 10);
            Key k{};
            // The whole name must be a decimal number that fits 16 bits, so "12" is taken, "12a"
            // and "70000" are skipped, and the cast below loses nothing.
            if (name.empty() || *end || number < 0 || number > 0xFFFF ||
                ReadRegistryBinary(keysKey, name, k.data(), k.size()) != 0)
                continue;  // not one of ours
            keys[static_cast<uint16_t>(number)] = k;
        }
        CloseRegistryKey(keysKey);
        // The old keys are zeroed before the swap, since afterwards they sit in the local map and
        // are freed with it. If the sub-key cannot be opened, the table is left alone and Load
        // returns false.
        for (auto& [number, k] : m_keys) k.fill(0);
        m_keys.swap(keys);
    } else {
        ok = false;
    }
    CloseRegistryKey(key, openKey != nullptr);
    return ok;
}

bool CCOMSXRITDecryptor::Save(HKEY parent, std::string_view subKey, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    bool ok = CSettings::Save(nullptr, {}, key);
    for (auto [name, member] : {std::pair{"Valid from", &m_validFrom}, std::pair{"Imported", &m_imported}}) {
        uint8_t bytes[8];
        PutLE64(bytes, member->GetTime());
        if (WriteRegistryBinary(key, name, bytes, sizeof bytes) != 0) ok = false;
    }
    // The stored keys are exactly the table's: an older import's numbers must not linger.
    HKEY keysKey = nullptr;
    if (OpenRegistryKey(key, kKeysKey, &keysKey, nullptr, true) == 0) {
        std::vector<std::string> names;
        for (const auto& [number, k] : m_keys) {
            // The name is listed even when its write fails, so the clean-up below does not delete
            // a value already stored under that number.
            names.push_back(StrFormat("%d", int{number}));
            if (WriteRegistryBinary(keysKey, names.back(), k.data(), k.size()) != 0) ok = false;
        }
        if (DeleteRegistryValuesExcept(keysKey, names) != 0) ok = false;
        CloseRegistryKey(keysKey);
    } else {
        ok = false;
    }
    CloseRegistryKey(key, openKey != nullptr);
    return ok;
}

bool CCOMSXRITDecryptor::DecryptFile(CAcquiredFile* file) {
    m_strError.clear();
    if (!file) {
        m_strError = "No file details supplied";
        return false;
    }
    const uint64_t length = file->GetDataLength();
    if (length == 0) {
        m_strError = "File is empty";
        return false;
    }
    const std::string path = file->GetCanonicalName(false, true, true);
    const uint64_t offset = file->GetDataOffset();
    std::vector<uint8_t> buffer;
    {
        CFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        struct stat st {};
        // The lock is asked for without waiting: a file that another process holds locked fails at
        // once instead of stalling the caller.
        if (fd.Get() < 0 || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.Get(), &st) != 0) {
            m_strError = "Encrypted data could not be read";
            return false;
        }
        // The header's length is outside data: the buffer never exceeds what the file holds.
        const uint64_t real = static_cast<uint64_t>(st.st_size);
        // An offset past the end counts as nothing available rather than wrapping to a huge
        // number. With 1000 bytes on disk and an offset of 200, a claimed length of 900 is refused
        // because only 800 remain.
        const uint64_t available = real > offset ? real - offset : 0;
        if (length > available) {
            m_strError = "Encrypted data size not as expected";
            return false;
        }
        try {
            buffer.resize(static_cast<size_t>(length));
        } catch (const std::bad_alloc&) {
            m_strError = "Could not allocate data buffer";
            return false;
        }
        size_t got = 0;
        if (!ReadWhole(fd.Get(), offset, buffer.data(), buffer.size(), &got)) {
            m_strError = "Encrypted data could not be read";
            return false;
        }
        if (got != buffer.size()) {
            m_strError = "Encrypted data size not as expected";
            return false;
        }
    }
    auto* xrit = dynamic_cast<CXRITFile*>(file);
    TGK2AKeyHeader header;
    if (!xrit || !ReadGK2AKeyHeader(*xrit, &header)) header.keyNumber = 0;
    // The table is indexed by the low 16 bits, so key number 0x10005 finds key 5. A file without a
    // key header is looked up as key 0.
    const auto it = m_keys.find(static_cast<uint16_t>(header.keyNumber));
    if (!xrit || it == m_keys.end()) {
        m_strError = "Decryption key not found in database";
        return false;
    }
    // Only the copy in memory is deciphered, so a failure here leaves the file on disk untouched.
    if (!DESDecryptBlocks(it->second, buffer.data(), buffer.size(), &m_strError)) return false;

    // The file object says not encrypted from here on; should the new file not be written, its
    // key number goes back so that object and file still agree.
    file->MarkDecrypted();
    // The headers must change before the write, because WriteHeaders takes them from the file
    // object; otherwise plain data would sit behind a header that still names a key.
    SetGK2AKeyNumber(*xrit, 0);
    const bool written = WriteFileReplacing(path, "DCR", [&](std::FILE* out) {
        return file->WriteHeaders(out) && std::fwrite(buffer.data(), 1, buffer.size(), out) == buffer.size();
    });
    if (!written) {
        SetGK2AKeyNumber(*xrit, header.keyNumber);
        m_strError = "Decrypted data could not be written";
        return false;
    }
    return true;
}

bool CCOMSXRITDecryptor::ImportKeyMessage(const std::string& path, uint64_t macAddress) {
    m_strError.clear();
    std::vector<uint8_t> message;
    {
        CFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        // Other readers may share the file, but a writer holding its lock makes this fail at once.
        // A directory, pipe or device is refused, as its size says nothing about its content.
        if (fd.Get() < 0 || ::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0 || ::fstat(fd.Get(), &st) != 0 ||
            !S_ISREG(st.st_mode)) {
            m_strError = "File too short or not accessible";
            return false;
        }
        if (st.st_size == 0) {
            m_strError = "File is empty";
            return false;
        }
        try {
            message.resize(static_cast<size_t>(st.st_size));
        } catch (const std::bad_alloc&) {
            m_strError = "Could not allocate buffer";
            return false;
        }
        size_t got = 0;
        // Ten bytes, the date block and the CRC, are the least accepted, so size - 2 and size - 10
        // below cannot wrap.
        if (!ReadWhole(fd.Get(), 0, message.data(), message.size(), &got) || got != message.size() ||
            message.size() < kDateBlock + 2) {
            m_strError = "File too short or not accessible";
            return false;
        }
    }
    const size_t size = message.size();
    uint16_t crc = 0;
    CCRC16CCITT().Compute(message.data(), size - 2, &crc);
    // The CRC is stored high byte first and covers the bytes while still enciphered. It therefore
    // shows a damaged file whatever the MAC address, and a wrong address shows up only in the
    // padding test.
    if (crc != (message[size - 2] << 8 | message[size - 1])) {
        m_strError = "CRC check failed";
        return false;
    }

    // Built aside: the table in use changes only when the whole message has been read.
    const Key messageKey = KeyMessageKey(macAddress);
    std::map<uint16_t, Key> keys;
    // The 10 is the date block plus the CRC: a message of 64 bytes holds (64 - 10) / 18 = 3
    // records.
    const size_t records = (size - 10) / kRecordSize;
    for (size_t i = 0; i < records; ++i) {
        uint8_t* record = message.data() + kDateBlock + i * kRecordSize;
        // The key number in the record's first two bytes is plain; the 16 bytes behind it decipher
        // to the key and its padding block. One bad record refuses the whole message.
        if (!DESDecryptBlocks(messageKey, record + 2, 16, &m_strError) || !IsKeyPadding(record + 2 + 8)) {
            if (m_strError.empty()) m_strError = "Decryption error";
            for (auto& [number, k] : keys) k.fill(0);
            std::fill(message.begin(), message.end(), 0);
            return false;
        }
        Key key;
        std::memcpy(key.data(), record + 2, key.size());
        // The number is high byte first, so 01 02 is key 258. If a number occurs twice, the later
        // record wins.
        keys[static_cast<uint16_t>(record[0] << 8 | record[1])] = key;
    }
    // The date block is spared because it is still read below.
    std::fill(message.begin() + kDateBlock, message.end(), 0);

    // The reset has to come before the swap, or it would wipe the new keys; it also clears the old
    // import details, which are then set again.
    ResetValues();
    m_keys.swap(keys);
    m_strLastImportFile = path;
    m_strLastImportMAC = StrFormat("%012llX", static_cast<unsigned long long>(macAddress & 0xFFFFFFFFFFFFull));
    m_validFrom = CTimeEx(UTCSecondsFromDate(BCD(message.data(), 2), BCD(message.data() + 2, 1),
                                             BCD(message.data() + 3, 1), BCD(message.data() + 4, 1),
                                             BCD(message.data() + 5, 1), BCD(message.data() + 6, 1)));
    m_imported = CTimeEx::GetCurrentTime();
    return true;
}

}  // namespace halvarn
