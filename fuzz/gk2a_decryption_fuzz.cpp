// Feeds the GK-2A decryption road and the GOES picture probe with outside data. The first
// byte chooses: 0 a key message file (imported with a fixed MAC address), 1 a GK-2A xRIT file
// deciphered with a table holding keys 1, 5 and 4464, 2 a picture measured from memory, 3 a
// MAC address text. The decryptor must never read or allocate beyond the file it is given.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/checksum.h"
#include "platform/image_kit/image_kit.h"
#include "session/coms_xrit_decryptor.h"
#include "transport/xrit_file.h"

namespace {

constexpr uint64_t kMac = 0x0A1B2C3D4E5Full;

const std::string& Folder() {
    static const std::string folder = [] {
        char name[] = "/tmp/fuzz_gk2aXXXXXX";
        if (!::mkdtemp(name)) std::abort();
        return std::string(name);
    }();
    return folder;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

// A decryptor with three keys, imported once from a key message made here.
const halvarn::CCOMSXRITDecryptor& Keys() {
    static const halvarn::CCOMSXRITDecryptor keys = [] {
        std::vector<uint8_t> message = {0x20, 0x24, 0x03, 0x15, 0x09, 0x30, 0x00, 0x00};
        const auto messageKey = halvarn::KeyMessageKey(kMac);
        for (uint16_t number : {1, 5, 4464}) {
            message.push_back(static_cast<uint8_t>(number >> 8));
            message.push_back(static_cast<uint8_t>(number));
            std::vector<uint8_t> block(16, 0x08);
            for (int i = 0; i < 8; ++i) block[size_t(i)] = static_cast<uint8_t>(number * 31 + i);
            halvarn::DESEncryptBlocks(messageKey, block.data(), block.size(), nullptr);
            message.insert(message.end(), block.begin(), block.end());
        }
        uint16_t crc = 0;
        halvarn::CCRC16CCITT().Compute(message.data(), message.size(), &crc);
        message.push_back(static_cast<uint8_t>(crc >> 8));
        message.push_back(static_cast<uint8_t>(crc));
        const std::string path = Folder() + "/keys.ekm";
        WriteFile(path, message.data(), message.size());
        halvarn::CCOMSXRITDecryptor d;
        if (!d.ImportKeyMessage(path, kMac)) std::abort();
        return d;
    }();
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0] & 3;
    ++data;
    --size;
    switch (mode) {
        case 0: {
            const std::string path = Folder() + "/in.ekm";
            WriteFile(path, data, size);
            halvarn::CCOMSXRITDecryptor d(Keys());
            const size_t before = d.GetKeyCount();
            // A refused message leaves the table as it was.
            if (!d.ImportKeyMessage(path, kMac) && d.GetKeyCount() != before) std::abort();
            break;
        }
        case 1: {
            const std::string path = Folder() + "/in.lrit";
            WriteFile(path, data, size);
            halvarn::CXRITStandInFile file(halvarn::CAcquiredFile::kCOMSXRITFile);
            if (file.Open(path, false)) {
                halvarn::CCOMSXRITDecryptor d(Keys());
                d.DecryptFile(&file);
            }
            break;
        }
        case 2: {
            try {
                const auto info = halvarn::image_kit::ProbePicture(data, size);
                if (info.width <= 0 || info.height <= 0) std::abort();
            } catch (const halvarn::CImageKitError&) {
            }
            break;
        }
        default: {
            uint64_t mac = 0;
            if (halvarn::ParseMACAddress(std::string(reinterpret_cast<const char*>(data), size), &mac) &&
                mac >> 48)
                std::abort();
            break;
        }
    }
    return 0;
}
