// The calibration factory: one table of creators indexed by type code. This library fills the
// entries of its own classes; later libraries add theirs through CCalibration::RegisterType.
#include <array>
#include <atomic>
#include <new>

#include "calibration/avhrr_calibration.h"
#include "calibration/calibration.h"
#include "calibration/dmsp_calibration.h"
#include "calibration/fengyun_calibration.h"
#include "calibration/fy3_imager_calibration.h"
#include "calibration/goes_abi_calibration.h"
#include "calibration/goes_xrit_calibration.h"
#include "calibration/gvar_calibration.h"
#include "calibration/linear_calibration.h"
#include "calibration/noaa_avhrr_calibration.h"
#include "calibration/product_calibrations.h"
#include "calibration/tabular_calibration.h"
#include "platform/archive_stream.h"

namespace halvarn {

namespace {

constexpr int kFirstCode = -1;
// Slots begin at code -1, so a code's index is code + 1, and codes -1 to 38 need 38 + 1 + 1 = 40
// slots.
constexpr int kSlots = CCalibration::kHighestTypeCode - kFirstCode + 1;

// Gives every class the same creator signature, so the table can hold plain function pointers. T
// needs a default constructor, and that constructor has to set the type code, since Clone goes by
// GetType.
template <class T>
CCalibration* Make() {
    return new T;
}

// Codes -1 and 3 to 10 name no class; everything else does, once registered.
bool HasClass(int code) { return code == 0 || code == 1 || code == 2 || (code >= 11 && code <= CCalibration::kHighestTypeCode); }

using Table = std::array<std::atomic<CCalibration::Creator>, kSlots>;

// Constant-initialised, so registrations from any library's start-up code find it ready;
// atomics because outputs create calibrations on their own worker threads.
constinit Table g_creators{};

// Does not check its argument: callers pass the code through HasClass first, because the array is
// indexed without a bounds check. Code 21 lands in slot 22.
std::atomic<CCalibration::Creator>& Slot(int code) { return g_creators[static_cast<size_t>(code - kFirstCode)]; }

// Asked only when a slot is empty, so these classes need no registration call and a registered
// creator takes precedence over the case here. Null for codes without a case.
CCalibration::Creator BuiltIn(int code) {
    switch (code) {
    case CCalibration::kTypeBase: return &Make<CCalibration>;
    case CCalibration::kTypeLinear: return &Make<CLinearCalibration>;
    case CCalibration::kTypeTabular: return &Make<CTabularCalibration>;
    case CGOESLRITCalibration::kTypeCode: return &Make<CGOESLRITCalibration>;
    case CGOESHRITCalibration::kTypeCode: return &Make<CGOESHRITCalibration>;
    case CGOESABICalibration::kTypeCode: return &Make<CGOESABICalibration>;
    case CGVARCalibration::kTypeCode: return &Make<CGVARCalibration>;
    case CProductCalibration::kTypeCode: return &Make<CProductCalibration>;
    case CIPOPPNCCAlbedoCalibration::kTypeCode: return &Make<CIPOPPNCCAlbedoCalibration>;
    case CIPOPPBrightnessTemperatureCalibration::kTypeCode: return &Make<CIPOPPBrightnessTemperatureCalibration>;
    case CIPOPPCorrectedReflectanceCalibration::kTypeCode: return &Make<CIPOPPCorrectedReflectanceCalibration>;
    case CIPOPPReflectanceCalibration::kTypeCode: return &Make<CIPOPPReflectanceCalibration>;
    case CIPOPPVIIRSBrightnessTemperatureCalibration::kTypeCode:
        return &Make<CIPOPPVIIRSBrightnessTemperatureCalibration>;
    case CIPOPPATMSBrightnessTemperatureCalibration::kTypeCode:
        return &Make<CIPOPPATMSBrightnessTemperatureCalibration>;
    case CIPOPPCrISBrightnessTemperatureCalibration::kTypeCode:
        return &Make<CIPOPPCrISBrightnessTemperatureCalibration>;
    case 17: return &Make<CHRPT12Calibration>;
    case 18: return &Make<CHRPT14Calibration>;
    case 19: return &Make<CHRPTKLMCalibration>;
    // The case number has to equal the code the class gives itself, 20 here and 21 for
    // CDMSPCalibration; otherwise Clone would make an object of another class.
    case 20: return &Make<CFengYunCalibration>;
    case 21: return &Make<CDMSPCalibration>;
    case 22: return &Make<CSeaWiFSCalibration>;
    case 23: return &Make<CAHRPTACalibration>;
    case 36: return &Make<CMERSICalibration>;
    case 37: return &Make<CVIRRCalibration>;
    default: return nullptr;
    }
}

// Indexed by code + 1 like the creators, so the order is fixed and a new name replaces the null of
// its code. Having a name does not mean that a class can be made: -1 is "None" here, yet
// CreateByType refuses it.
const char* const kTypeNames[kSlots] = {
    "None",                        // -1
    "Base",                        // 0
    "Linear",                      // 1
    "SEVIRI",                      // 2
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 3 to 10
    "Tabular",                     // 11
    "GOES LRIT",                   // 12
    "MTSAT LRIT/HRIT",             // 13
    "GVAR",                        // 14
    "GOES LRIT",                   // 15
    "METEOSAT",                    // 16
    "NOAA 12",                     // 17
    "NOAA 14",                     // 18
    "NOAA KLM",                    // 19
    "Feng Yun",                    // 20
    "DMSP",                        // 21
    "SeaWiFS",                     // 22
    "Metop",                       // 23
    "COMS/GK-2A LRIT/HRIT/UHRIT",  // 24
    "Electro-L LRIT/HRIT",         // 25
    "GOES HRIT",                   // 26
    "GOES ABI",                    // 27
    "Product",                     // 28
    "IPOPP NCC Albedo",            // 29
    "IPOPP Brightness Temperature",  // 30
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 31 to 38
};

}  // namespace

bool CCalibration::RegisterType(int typeCode, Creator create) {
    if (!create || !HasClass(typeCode)) return false;
    // Release pairs with the acquire in CreateByType, so a thread that sees the creator also sees
    // what was written before its registration.
    Slot(typeCode).store(create, std::memory_order_release);
    return true;
}

CCalibration* CCalibration::CreateByType(int typeCode) {
    if (!HasClass(typeCode)) return nullptr;
    Creator create = Slot(typeCode).load(std::memory_order_acquire);
    if (!create) create = BuiltIn(typeCode);
    if (!create) return nullptr;
    try {
        // Only a failed allocation becomes null; any other exception from a constructor passes to
        // the caller.
        return create();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::string CCalibration::GetTypeName(int typeCode) {
    if (typeCode < kFirstCode || typeCode > kHighestTypeCode) return "(unknown)";
    const char* name = kTypeNames[typeCode - kFirstCode];
    // Codes such as 5 hold a null pointer, from which a std::string must not be built.
    return name ? name : "(unknown)";
}

CCalibration* CCalibration::Clone(const CCalibration* other) { return other ? CreateByType(other->GetType()) : nullptr; }

CCalibration* CCalibration::CreateFromArchive(CArchiveStream& ar) {
    if (!ar.IsLoading()) return nullptr;
    int32_t code = 0;
    try {
        ar >> code;
    } catch (const std::exception&) {
        return nullptr;
    }
    // CreateByType screens the code from the stream, so a value such as 5 or 99 ends as null
    // before any table access.
    CCalibration* calibration = CreateByType(code);
    if (!calibration) return nullptr;
    try {
        calibration->Serialize(ar);
    } catch (const std::exception&) {
        // A half-read object is deleted here, so the caller gets either a fully read calibration
        // or null, which CCalibrationArray::Serialize turns into an exception.
        delete calibration;
        return nullptr;
    }
    return calibration;
}

}  // namespace halvarn
