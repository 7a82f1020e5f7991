// Feeds stored document records to their readers: the first input byte picks the reader
// (a calibration, a calibration array, image characteristics, an RGB recipe), the rest is the
// stream. Whatever loads is converted a little and re-stored; a second load of that stream must
// re-store the same bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "calibration/calibration.h"
#include "calibration/calibration_array.h"
#include "imaging/image_characteristics.h"
#include "imaging/rgb_recipe.h"
#include "platform/archive_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;
using halvarn::CArchiveStream;

void Exercise(halvarn::CCalibration& cal) {
    for (int value : {-1, 0, 1, 255, 1023, 0x7FFFFFFF}) {
        int count = 0;
        double out = 0;
        cal.ValueToCount(value, &count);
        cal.ToPhysicalWithZenith(count, 85.0, &out, 2);
        cal.ToRadiance(count, &out);
    }
    cal.GetCoefficientsText();
}

// Loads, re-stores; false when the stream did not load.
template <class Load, class StoreFn>
bool Cycle(Bytes in, Bytes* out, Load load, StoreFn store) {
    CArchiveStream ar(&in, CArchiveStream::kLoad);
    try {
        if (!load(ar)) return false;
    } catch (const std::exception&) {
        return false;
    }
    CArchiveStream st(out, CArchiveStream::kStore);
    store(st);
    return true;
}

template <class T>
void RoundTrip(const Bytes& stream) {
    T record;
    auto load = [&](CArchiveStream& ar) {
        record.Serialize(ar);
        return true;
    };
    auto store = [&](CArchiveStream& ar) { record.Serialize(ar); };
    Bytes first, second;
    if (!Cycle(stream, &first, load, store)) return;
    if (!Cycle(first, &second, load, store) || first != second) __builtin_trap();
}

void CalibrationRoundTrip(const Bytes& stream) {
    std::unique_ptr<halvarn::CCalibration> cal;
    auto load = [&](CArchiveStream& ar) {
        cal.reset(halvarn::CCalibration::CreateFromArchive(ar));
        return cal != nullptr;
    };
    auto store = [&](CArchiveStream& ar) { cal->Serialize(ar); };
    Bytes first, second;
    if (!Cycle(stream, &first, load, store)) return;
    Exercise(*cal);
    first.clear();
    { CArchiveStream ar(&first, CArchiveStream::kStore); cal->Serialize(ar); }
    if (!Cycle(first, &second, load, store) || first != second) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const Bytes stream(data + 1, data + size);
    switch (data[0] & 3) {
    case 0: CalibrationRoundTrip(stream); break;
    case 1: RoundTrip<halvarn::CCalibrationArray>(stream); break;
    case 2: RoundTrip<halvarn::CImageCharacteristics>(stream); break;
    default: RoundTrip<halvarn::CRGBRecipe>(stream); break;
    }
    return 0;
}
