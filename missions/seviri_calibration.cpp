/*
 * Calibrates a SEVIRI plane by joining two sources: slope and offset from the repeat cycle's
 * prologue, and band constants from the table below. InitialiseFromPlane finds and reads the
 * prologue through the product tree, InitialiseFromPrologue is given one, and both end in
 * ApplyPrologue. The channel name links the two sources, so it must be set before ApplyPrologue
 * runs. A plane without usable coefficients is still accepted and merely stays uncalibrated.
 */
#include "missions/seviri_calibration.h"

#include <strings.h>

#include "calibration/seviri_prologue.h"
#include "foundation/time_ex.h"
#include "missions/msg_cycle_prologue.h"
#include "platform/archive_stream.h"
#include "presentation/available_data.h"

namespace halvarn {

// The row number is also the channel index passed to the prologue, so the order must not change.
// Solar bands have an irradiance and zeros for the rest; thermal bands have the reverse.
const CSEVIRICalibration::Channel CSEVIRICalibration::kChannelTable[kChannels] = {
    {"VIS006", 20.76, 0, 0, 0},
    {"VIS008", 23.24, 0, 0, 0},
    {"IR_016", 19.85, 0, 0, 0},
    {"IR_039", 0, 2569.094, 0.9959, 3.471},
    {"WV_062", 0, 1598.566, 0.9963, 2.219},
    {"WV_073", 0, 1362.142, 0.9991, 0.485},
    {"IR_087", 0, 1149.083, 0.9996, 0.181},
    {"IR_097", 0, 1034.345, 0.9999, 0.060},
    {"IR_108", 0, 930.659, 0.9983, 0.627},
    {"IR_120", 0, 839.661, 0.9988, 0.397},
    {"IR_134", 0, 752.381, 0.9981, 0.576},
    {"HRV", 25.11, 0, 0, 0},
};

CSEVIRICalibration::CSEVIRICalibration() {
    SetType(kTypeSEVIRI);
    SetInstrumentName("SEVIRI");
    SetZenithCorrection(true);
}

// After a reset the empty name matches no table row, so ApplyPrologue does nothing until a channel
// is set again.
void CSEVIRICalibration::ResetOwnValues() {
    CLinearCalibration::ResetOwnValues();
    m_strChannel.clear();
}

CSettings& CSEVIRICalibration::CopyFrom(const CSettings& other) {
    CLinearCalibration::CopyFrom(other);
    // Settings of another kind have no channel to give, and the present name is then kept.
    if (const auto* source = dynamic_cast<const CSEVIRICalibration*>(&other)) m_strChannel = source->m_strChannel;
    return *this;
}

void CSEVIRICalibration::Serialize(CArchiveStream& ar) {
    CLinearCalibration::Serialize(ar);
    if (ar.IsStoring()) {
        ar << kVersion << m_strChannel;
        return;
    }
    int32_t version = 0;
    ar >> version;
    m_strChannel.clear();
    // Archives before version 2 hold no channel name; it stays empty, and GetPlaneName() falls
    // back to the base class.
    if (version >= 2) ar >> m_strChannel;
}

std::string CSEVIRICalibration::GetPlaneName() const {
    return m_strChannel.empty() ? CLinearCalibration::GetPlaneName() : m_strChannel;
}

int CSEVIRICalibration::ChannelIndex(const std::string& name) {
    for (int k = 0; k < kChannels; ++k)
        if (strcasecmp(name.c_str(), kChannelTable[k].name) == 0) return k;
    return -1;
}

bool CSEVIRICalibration::InitialiseFromFile(CAcquiredFile*) {
    ResetValues(false);
    return false;
}

void CSEVIRICalibration::ApplyPrologue(const CSEVIRIPrologue& prologue, const CTimeEx& time) {
    const int index = ChannelIndex(m_strChannel);
    Coefficients c;
    // An unknown channel, or one the prologue gives no values for, leaves the present coefficients
    // untouched.
    if (index < 0 || !prologue.GetCalibration(index, &c.slope, &c.offset)) return;
    const Channel& channel = kChannelTable[index];
    // The band's irradiance at the day's Sun-Earth distance.
    const double d = SunEarthDistanceFactor(time);
    // With a factor of 1.01, VIS006 gets 20.76 / 1.0201, about 20.35. A factor of 0 would divide
    // by zero, so the table value is then used as it is. Thermal bands stay at 0.
    c.solarIrradiance = d != 0 ? channel.solarIrradiance / (d * d) : channel.solarIrradiance;
    c.wavenumber = channel.wavenumber;
    c.a = channel.a;
    c.b = channel.b;
    SetCoefficients(c);
}

bool CSEVIRICalibration::InitialiseFromPrologue(CAcquiredFile* file, const std::string& channel,
                                                const CSEVIRIPrologue& prologue, const CTimeEx& time) {
    // Names CCalibration on purpose: this class's own InitialiseFromFile always returns false.
    if (!CCalibration::InitialiseFromFile(file)) return false;
    m_strChannel = channel;
    ApplyPrologue(prologue, time);
    return true;
}

bool CSEVIRICalibration::ToRadiance(int count, double* out) const {
    // Count 0 marks a pixel without data (space, missing lines), on every channel.
    if (count == 0) return false;
    return CLinearCalibration::ToRadiance(count, out);
}

bool CSEVIRICalibration::InitialiseFromPlane(CAvailableDataProduct* product, CAcquiredFile* file, CAvailableData* tree) {
    if (!CCalibration::InitialiseFromPlane(product, file, tree)) return false;
    // Without a tree no prologue can be looked up, and the channel name is not set either.
    if (!tree) return true;
    m_strChannel = product->m_strName;
    if (strncasecmp(product->m_strSourceName.c_str(), "MSG", 3) != 0) return true;
    const std::string path = FindCycleProloguePath(tree, product->m_strSourceName, product->m_strSubtypeName,
                                                   product->m_time.GetTime());
    // No prologue in the tree is passed over in silence; one that is found but can't be read is
    // logged below.
    if (path.empty()) return true;
    CSEVIRIPrologue prologue;
    std::string problem;
    if (!ReadCyclePrologue(path, &prologue, &problem)) {
        LogToTree(tree, m_strChannel + " left uncalibrated: " + problem);
        return true;
    }
    ApplyPrologue(prologue, product->m_time);
    return true;
}

}  // namespace halvarn
