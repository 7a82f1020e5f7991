// Feeds hostile bytes to the DMSP calibration: as the stored body behind type code 21 (a
// calibration that loads is rebuilt, converted and must store, load and store to the same
// bytes), and as the registry's "Type" and "Constants" values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "calibration/dmsp_calibration.h"
#include "foundation/registry_helpers.h"
#include "platform/archive_stream.h"

using namespace halvarn;

namespace {

// Serialises a calibration into a fresh byte vector, so that two stored forms can be compared byte
// by byte.
std::vector<uint8_t> Store(CCalibration& cal) {
    std::vector<uint8_t> bytes;
    CArchiveStream ar(&bytes, CArchiveStream::kStore);
    cal.Serialize(ar);
    ar.Flush();
    return bytes;
}

void FromRegistry(const uint8_t* data, size_t size) {
    HKEY key = nullptr;
    const char* path = "Software\\Halvarn\\Fuzz\\DMSP";
    if (OpenRegistryKey(RegCurrentUser(), path, &key, nullptr, false) != 0) return;
    // The remainder runs from 0 to size, so either value can be empty. With 10 bytes and a first
    // byte of 25, 25 % 11 = 3: "Type" gets 3 bytes and "Constants" the other 7.
    const size_t split = size ? data[0] % (size + 1) : 0;
    WriteRegistryString(key, "Type", std::string(reinterpret_cast<const char*>(data), split));
    WriteRegistryBinary(key, "Constants", data + split, static_cast<uint32_t>(size - split));
    WriteRegistryInt(key, "Version", static_cast<int32_t>(size));
    CloseRegistryKey(key);
    CDMSPCalibration cal;
    // The low bits of size choose the variant: size 6 passes 0 here, then infrared and 6 to
    // InitialiseFromFormat.
    cal.Load(RegCurrentUser(), path, size & 1, nullptr);
    cal.InitialiseFromFormat(size & 2 ? CCalibration::kInfraRed : CCalibration::kVisible, size & 4 ? 6 : 8, false);
    cal.BuildTable();
    double out = 0;
    for (int count : {0, 31, 63, 255}) cal.ToPhysical(count, &out, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(4 + size);
    const int32_t code = CDMSPCalibration::kTypeDMSP;
    // The type code goes in front, lowest byte first, so 21 becomes 21, 0, 0, 0.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(code >> (8 * i));
    std::copy(data, data + size, bytes.begin() + 4);
    CArchiveStream ar(&bytes, CArchiveStream::kLoad);
    std::unique_ptr<CCalibration> cal(CCalibration::CreateFromArchive(ar));
    if (auto* dmsp = dynamic_cast<CDMSPCalibration*>(cal.get())) {
        dmsp->BuildTable();
        double out = 0;
        for (int count : {-1, 0, 50, 63, 255, 256}) dmsp->ToPhysical(count, &out, 2);
        TCoefficientTable table;
        dmsp->ListCoefficients(&table);
        // The listed coefficients are applied back before the first store, so the comparison below
        // covers the calibration as this step leaves it.
        dmsp->ApplyCoefficientsText(table);
        const std::vector<uint8_t> first = Store(*dmsp);
        // The load stream gets a copy, which keeps the first bytes untouched for the comparison.
        std::vector<uint8_t> copy = first;
        CArchiveStream again(&copy, CArchiveStream::kLoad);
        std::unique_ptr<CCalibration> reloaded(CCalibration::CreateFromArchive(again));
        if (!reloaded || Store(*reloaded) != first) std::abort();
    }
    // Below 256 bytes, the single first byte can reach every split point in FromRegistry.
    if (size < 256) FromRegistry(data, size);
    return 0;
}
