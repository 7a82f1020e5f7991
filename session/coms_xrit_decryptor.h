#pragma once
// CCOMSXRITDecryptor: the table of GK-2A decryption keys by key number, the deciphering of a
// file's data field with it (DES), and the import of the table from an Encryption Key Message
// file, which is itself enciphered with a key built from the station's MAC address. A
// settings record: the GK-2A session settings keep one under "\Decryptor".
//
// Keys and the MAC address are secrets: they live in the registry store (readable by the user
// alone) and in memory, and are never logged or put into the error text.
#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "foundation/settings.h"
#include "foundation/time_ex.h"

namespace halvarn {

class CAcquiredFile;

class CCOMSXRITDecryptor : public CSettings {
public:
    using Key = std::array<uint8_t, 8>;
    // 1970-01-01 23:59:59: "never" and "unknown".
    static constexpr int64_t kNever = 86399;

    CCOMSXRITDecryptor() { ResetValues(); }
    CCOMSXRITDecryptor(const CCOMSXRITDecryptor& other) : CSettings(other) { CopyFrom(other); }
    ~CCOMSXRITDecryptor() override;

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { ResetValues(); }
    // Values as listed; "Valid from" and "Imported" as 8-byte little-endian second counts;
    // the keys under the sub-key "Keys", one 8-byte value per key number ("%d").
    bool Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) override;
    bool Save(HKEY parent, std::string_view subKey, HKEY openKey) override;

    // Deciphers the data field of the file in place (the key of the low 16 bits of its key
    // number) and rewrites it with a key header that says not encrypted. False with the error
    // text set on failure; the file is then as it was.
    bool DecryptFile(CAcquiredFile* file);
    // Replaces the whole table from a key message file enciphered with the MAC address (48
    // bits, the first typed byte highest). On failure the table is as it was before.
    bool ImportKeyMessage(const std::string& path, uint64_t macAddress);

    bool HasKey(uint32_t keyNumber) const { return m_keys.count(static_cast<uint16_t>(keyNumber)) != 0; }
    const std::string& GetError() const { return m_strError; }
    size_t GetKeyCount() const { return m_keys.size(); }
    const CTimeEx& GetValidFrom() const { return m_validFrom; }
    const CTimeEx& GetImported() const { return m_imported; }
    const std::string& GetLastImportFile() const { return m_strLastImportFile; }
    const std::string& GetLastImportMACAddress() const { return m_strLastImportMAC; }
    const std::map<uint16_t, Key>& GetKeys() const { return m_keys; }

protected:
    void DescribeValues(CSettingsValues& values) override;

private:
    void ResetValues();

    std::string m_strError;
    std::map<uint16_t, Key> m_keys;
    CTimeEx m_validFrom{kNever};
    CTimeEx m_imported{kNever};
    std::string m_strLastImportFile;
    std::string m_strLastImportMAC;
};

// The key-message key of a MAC address: its six bytes in the order typed, then two zeros.
CCOMSXRITDecryptor::Key KeyMessageKey(uint64_t macAddress);
// Deciphers the whole 8-byte blocks of data in place with DES under the key; a trailing
// partial block is left as it is (the key issuer pads nothing). False when the cipher cannot
// be made (error "Could not create decryptor object") or fails ("Decryption error").
bool DESDecryptBlocks(const CCOMSXRITDecryptor::Key& key, uint8_t* data, size_t size, std::string* error);
// The same, enciphering (for test files).
bool DESEncryptBlocks(const CCOMSXRITDecryptor::Key& key, uint8_t* data, size_t size, std::string* error);

}  // namespace halvarn
