#pragma once
// The downconverters without a control line (models 0 to 12): each answers its offset from a
// fixed plan per mode and never fails a configuration.
#include "receivers/downconverter.h"

namespace halvarn {

class CFixedPlanDownconverter : public CDownconverter {
public:
    // The model's local-oscillator frequency in the mode, 0 when the plan has none.
    static double PlanOffset(int type, int mode);
    double GetOffset(int mode, double rfMHz) const override;
protected:
    explicit CFixedPlanDownconverter(int type) : CDownconverter(type) {}
};

// Each model differs only in its type, by which its plan is found.
template <int Type>
class CFixedPlanModel : public CFixedPlanDownconverter {
public:
    CFixedPlanModel() : CFixedPlanDownconverter(Type) {}
};
using CWilmanco1702to137Downconverter = CFixedPlanModel<0>;
using CQuorum1691to137Downconverter = CFixedPlanModel<2>;
using CWilmanco1691to137Downconverter = CFixedPlanModel<4>;
using CQuorumMETMFDownconverter = CFixedPlanModel<6>;
using CLannionDC15554Downconverter = CFixedPlanModel<7>;
using CLannionDC15482Downconverter = CFixedPlanModel<8>;
using CQuorumLSBandDownconverter = CFixedPlanModel<9>;
using CQuorum1702to137Downconverter = CFixedPlanModel<10>;
using CDIRPFDC15487Downconverter = CFixedPlanModel<11>;
using CDIRPFDC15501Downconverter = CFixedPlanModel<12>;

}  // namespace halvarn
