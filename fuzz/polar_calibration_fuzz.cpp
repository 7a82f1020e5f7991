// Feeds stored calibrations of the polar-orbiter classes (NOAA 12, NOAA 14, NOAA KLM, Feng
// Yun, SeaWiFS, Metop, MERSI, VIRR) to CCalibration::CreateFromArchive. The first input byte
// chooses the type code; the rest is the stored body behind it. A calibration that loads is
// rebuilt, converted at a few counts, and stored, loaded and stored again, which must give
// the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "calibration/avhrr_calibration.h"
#include "calibration/calibration.h"
#include "platform/archive_stream.h"

namespace {

using halvarn::CArchiveStream;
using halvarn::CCalibration;

constexpr int32_t kCodes[] = {17, 18, 19, 20, 22, 23, 36, 37};

std::vector<uint8_t> Store(CCalibration& cal) {
    std::vector<uint8_t> bytes;
    CArchiveStream ar(&bytes, CArchiveStream::kStore);
    cal.Serialize(ar);
    ar.Flush();
    return bytes;
}

void CheckStoredForm(CCalibration& cal) {
    const std::vector<uint8_t> first = Store(cal);
    std::vector<uint8_t> copy = first;
    CArchiveStream ar(&copy, CArchiveStream::kLoad);
    std::unique_ptr<CCalibration> again(CCalibration::CreateFromArchive(ar));
    if (!again || Store(*again) != first) std::abort();
}

void Drive(CCalibration& cal) {
    double out = 0;
    int count = 0;
    for (int value : {-1, 0, 1, 255, 1023, 1024, 70000}) {
        if (cal.ValueToCount(value, &count)) cal.ToPhysical(count, &out, 0);
        cal.ToPhysical(value, &out, value & 3);
        cal.ToPhysicalWithZenith(value, 45.0, &out, 2);
    }
    cal.GetChannelText();
    cal.GetPlaneName();
    cal.GetCentralWavelength();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::vector<uint8_t> stored(4 + size - 1);
    const int32_t code = kCodes[data[0] % (sizeof kCodes / sizeof kCodes[0])];
    for (int i = 0; i < 4; ++i) stored[static_cast<size_t>(i)] = static_cast<uint8_t>(code >> (8 * i));
    for (size_t i = 1; i < size; ++i) stored[3 + i] = data[i];
    CArchiveStream ar(&stored, CArchiveStream::kLoad);
    std::unique_ptr<CCalibration> cal(CCalibration::CreateFromArchive(ar));
    if (!cal) return 0;
    Drive(*cal);
    CheckStoredForm(*cal);
    if (auto* avhrr = dynamic_cast<halvarn::CBaseAVHRRCalibration*>(cal.get())) {
        // Rebuilding from whatever the stream held; the bits and channel come from it too.
        avhrr->InitialiseChannel(data[0] >> 3, (data[0] & 0x80) != 0);
        Drive(*avhrr);
        CheckStoredForm(*avhrr);
    }
    return 0;
}
