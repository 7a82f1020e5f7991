/*
 * Answers a converter's offset in MHz by table lookup, with no device access: GetOffset hands the
 * object's type to PlanOffset, which tests the mode against the list for that type. The requested
 * frequency plays no part.
 */
#include "receivers/fixed_plan_downconverters.h"

#include <initializer_list>
#include <new>

namespace halvarn {
namespace {

bool OneOf(int value, std::initializer_list<int> values) {
    for (int v : values)
        if (v == value) return true;
    return false;
}

// Modes of the 1.7 GHz band that the single-band converters serve.
constexpr std::initializer_list<int> kHrptAndLrit = {0, 6, 12, 16, 18, 26, 27, 32};
constexpr std::initializer_list<int> kHrptLritAndHrit = {0, 6, 12, 16, 17, 18, 26, 27, 32, 33};
constexpr std::initializer_list<int> kGeostationary = {6, 16, 17, 27, 32, 33};

}  // namespace

double CFixedPlanDownconverter::PlanOffset(int type, int mode) {
    // Types sharing a case share a plan. Type 9 gives 1565 in mode 12, 2115 in mode 13 and 0 in
    // mode 17, which kHrptAndLrit leaves out.
    switch (type) {
    case 0:
    case 10: return OneOf(mode, kHrptAndLrit) ? 1565 : 0;
    case 2:
    case 4: return OneOf(mode, kHrptLritAndHrit) ? 1553.5 : 0;
    case 6: return OneOf(mode, kHrptLritAndHrit) ? 1556 : mode == 13 ? 2115 : 0;
    case 7: return OneOf(mode, kGeostationary) ? 1555.4 : 0;
    case 8: return OneOf(mode, kGeostationary) ? 1548.2 : 0;
    case 9: return OneOf(mode, kHrptAndLrit) ? 1565 : mode == 13 ? 2115 : 0;
    case 11: return OneOf(mode, kGeostationary) ? 1548.7 : 0;
    case 12: return OneOf(mode, kGeostationary) ? 1550.1 : 0;
    default: return 0;
    }
}

double CFixedPlanDownconverter::GetOffset(int mode, double) const { return PlanOffset(m_nModelType, mode); }

}  // namespace halvarn
