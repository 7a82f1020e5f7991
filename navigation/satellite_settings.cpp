/*
 * Keeps the settings of one satellite and moves them between the registry (Load, Save), an archive
 * (Serialize) and the orbit model's record (GetNavigationElements, SetFromNavigationElements). The
 * members hold angles in degrees and motions in revolutions per day, while the model's record uses
 * radians and minutes, so values are converted at that border. UpdateElements refreshes the
 * orbital numbers from a two-line element file, works out the pass direction and calls ParseTBUS
 * for the bulletin text. The pass direction and the two validity flags are results of
 * UpdateElements and are not stored, so it has to run after loading before they mean anything.
 */
#include "navigation/satellite_settings.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>

#include "calibration/calibration.h"
#include "foundation/path_utils.h"
#include "foundation/registry_helpers.h"
#include "foundation/time_ex.h"
#include "orbits/orbit_text.h"
#include "orbits/polar_data_types.h"
#include "orbits/sgp4_model.h"
#include "platform/archive_stream.h"
#include "platform/format.h"

namespace halvarn {
namespace {

constexpr double kDegrees = 57.29577951308232;
constexpr double kPerMinute = 0.004363323129985824;        // revolutions per day -> radians per minute
constexpr double kPerMinuteSquared = 3.0300855069346e-6;  // revolutions per day^2 -> radians per minute^2
// 2 pi radians per revolution over 1440 minutes per day cubed: revolutions per day^3 to radians
// per minute^3.
constexpr double kPerMinuteCubed = 2 * 3.14159265358979323846 / (1440.0 * 1440.0 * 1440.0);

// Sets how many calibrations RebuildCalibrations creates. An unknown type, including the default
// -1, has no channels, so the list stays empty.
int ChannelCount(int dataType) {
    switch (dataType) {
        case 0:
        case 2:
        case 3: return 5;
        case 1: return 10;
        case 5: return 1;
        default: return 0;
    }
}

// A double stored as a text: converted only when the value is present.
void ReadDoubleText(HKEY key, const char* name, double& member, int decimals) {
    std::string text;
    // When the value is missing or cannot be read, the member keeps its current value and that
    // value is written to the key. Loading can therefore write to the registry.
    if (RegistryValueExists(key, name) && ReadRegistryString(key, name, &text, "") == 0) {
        member = ParseCDouble(text);
    } else {
        WriteRegistryString(key, name, FormatFixed(member, decimals));
    }
}

}  // namespace

// A preset outside 0 to 3 gives 0, which GetFrequency passes on as it is.
double GetPresetFrequency(int preset) {
    switch (preset) {
        case 0: return 1691;
        case 1: return 1698;
        case 2: return 1702.5;
        case 3: return 1707;
        default: return 0;
    }
}

CSatelliteSettings::CSatelliteSettings() { SetDefaults(); }

CSatelliteSettings::CSatelliteSettings(const CSatelliteSettings& other) : CSettings(other) {
    SetDefaults();
    CopyValues(other);
}

// With dataType -1 there are no channels to calibrate, and with preset 0 switched on GetFrequency
// returns 1691 although the frequency member is 0.
void CSatelliteSettings::SetDefaults() {
    name.clear();
    dataType = calibrationType = -1;
    calibrations.RemoveAll();
    useFrequencyPreset = true;
    frequencyPreset = 0;
    frequency = 0;
    polarisation = 0;
    swathe = 0;
    scanRate = 0;
    predDataFile.clear();
    predDataName.clear();
    epoch = rightAscension = argumentOfPerigee = eccentricity = inclination = drag = meanAnomaly = meanMotion =
        meanMotionDot = meanMotionDDot = 0;
    predDataLine1.clear();
    predDataLine2.clear();
    tbusFile.clear();
    tbusName.clear();
    tbusData.clear();
    mode = -1;
    attitudeBiasValid = false;
    attitudeBiasPitch = attitudeBiasRoll = attitudeBiasYaw = 0;
    yawSteeringValid = false;
    yawSteeringPitch = yawSteeringRoll = yawSteeringYaw = 0;
    passDirection = 0;
    elementsValid = tbusValid = false;
}

void CSatelliteSettings::CopyValues(const CSatelliteSettings& o) {
    name = o.name;
    dataType = o.dataType;
    calibrationType = o.calibrationType;
    calibrations.CopyFrom(o.calibrations);
    useFrequencyPreset = o.useFrequencyPreset;
    frequencyPreset = o.frequencyPreset;
    frequency = o.frequency;
    polarisation = o.polarisation;
    swathe = o.swathe;
    scanRate = o.scanRate;
    predDataFile = o.predDataFile;
    predDataName = o.predDataName;
    // Brings over the ten orbital numbers and the TBUS text, which is why they are not assigned in
    // this method.
    CopyElements(o);
    tbusFile = o.tbusFile;
    tbusName = o.tbusName;
    mode = o.mode;
    attitudeBiasValid = o.attitudeBiasValid;
    attitudeBiasPitch = o.attitudeBiasPitch;
    attitudeBiasRoll = o.attitudeBiasRoll;
    attitudeBiasYaw = o.attitudeBiasYaw;
    yawSteeringValid = o.yawSteeringValid;
    yawSteeringPitch = o.yawSteeringPitch;
    yawSteeringRoll = o.yawSteeringRoll;
    yawSteeringYaw = o.yawSteeringYaw;
    passDirection = o.passDirection;
    elementsValid = o.elementsValid;
    tbusValid = o.tbusValid;
}

CSettings& CSatelliteSettings::CopyFrom(const CSettings& other) {
    // Settings of another class are ignored without a sign to the caller, and a self-copy is
    // skipped so that the calibrations are not copied from themselves.
    if (const auto* o = dynamic_cast<const CSatelliteSettings*>(&other); o && o != this) CopyValues(*o);
    return *this;
}

void CSatelliteSettings::CopyElements(const CSatelliteSettings& o) {
    epoch = o.epoch;
    rightAscension = o.rightAscension;
    argumentOfPerigee = o.argumentOfPerigee;
    eccentricity = o.eccentricity;
    inclination = o.inclination;
    drag = o.drag;
    meanAnomaly = o.meanAnomaly;
    meanMotion = o.meanMotion;
    meanMotionDot = o.meanMotionDot;
    meanMotionDDot = o.meanMotionDDot;
    name = o.name;
    predDataLine2 = o.predDataLine2;
    tbusData = o.tbusData;
}

void CSatelliteSettings::RebuildCalibrations() {
    calibrations.RemoveAll();
    for (int channel = 0; channel < ChannelCount(dataType); ++channel) {
        // A calibration type for which nothing is created leaves its channel unset; the loop goes
        // on with the next one.
        if (CCalibration* calibration = CCalibration::CreateByType(calibrationType)) {
            calibrations.SetAt(channel, calibration);
        }
    }
}

bool CSatelliteSettings::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    // Checked before the defaults are set, so a key that cannot be opened leaves the object as it
    // was.
    if (!key) return false;
    if (setDefaultsFirst) SetDefaults();
    ReadRegistryText(key, "Name", name);
    ReadRegistryInt(key, "Data type", dataType);
    ReadRegistryInt(key, "Calibration type", calibrationType);
    // Needs the data type and calibration type read just above, and must come before the
    // calibrations are loaded, because it empties the list.
    RebuildCalibrations();
    // The result is kept for the end: the remaining values are read even when the calibrations
    // fail, so after a false return they may still have changed.
    const bool calibrated = calibrations.Load(key, "Calibrations", false, nullptr);
    ReadRegistryFlag(key, "Use frequency preset", useFrequencyPreset);
    ReadRegistryInt(key, "Frequency preset", frequencyPreset);
    // The number of decimals matters only when the value is missing and gets written; it matches
    // the one used in Save.
    ReadDoubleText(key, "Frequency", frequency, 4);
    ReadRegistryInt(key, "Polarisation", polarisation);
    ReadDoubleText(key, "Swathe", swathe, 4);
    ReadRegistryInt(key, "Scan rate", scanRate);
    ReadRegistryText(key, "Pred data file", predDataFile);
    ReadRegistryText(key, "Pred data name", predDataName);
    ReadDoubleText(key, "Pred data epoch", epoch, 8);
    ReadDoubleText(key, "Pred data RAAN", rightAscension, 8);
    ReadDoubleText(key, "Pred data AoP", argumentOfPerigee, 8);
    ReadDoubleText(key, "Pred data eccen", eccentricity, 8);
    ReadDoubleText(key, "Pred data incl", inclination, 8);
    ReadDoubleText(key, "Pred data drag", drag, 8);
    ReadDoubleText(key, "Pred data MA", meanAnomaly, 8);
    ReadDoubleText(key, "Pred data MM", meanMotion, 8);
    ReadDoubleText(key, "Pred data MMTD1", meanMotionDot, 8);
    ReadDoubleText(key, "Pred data MMTD2", meanMotionDDot, 8);
    ReadRegistryText(key, "Pred data line 1", predDataLine1);
    ReadRegistryText(key, "Pred data line 2", predDataLine2);
    ReadRegistryText(key, "TBUS file", tbusFile);
    ReadRegistryText(key, "TBUS name", tbusName);
    ReadRegistryText(key, "TBUS data", tbusData);
    // Without a stored mode it is derived from the data type, so this has to come after that value
    // has been read.
    if (!RegistryValueExists(key, "Mode")) mode = GetDataTypeReceiverMode(dataType);
    ReadRegistryInt(key, "Mode", mode);
    ReadRegistryFlag(key, "Attitude bias valid", attitudeBiasValid);
    ReadDoubleText(key, "Attitude bias pitch", attitudeBiasPitch, 8);
    ReadDoubleText(key, "Attitude bias roll", attitudeBiasRoll, 8);
    ReadDoubleText(key, "Attitude bias yaw", attitudeBiasYaw, 8);
    ReadRegistryFlag(key, "Yaw steering valid", yawSteeringValid);
    ReadDoubleText(key, "Yaw steering pitch cx", yawSteeringPitch, 8);
    ReadDoubleText(key, "Yaw steering roll cy", yawSteeringRoll, 8);
    ReadDoubleText(key, "Yaw steering yaw cz", yawSteeringYaw, 8);
    // The second argument tells whether the caller passed in an open key of its own.
    CloseRegistryKey(key, openKey != nullptr);
    return calibrated;
}

bool CSatelliteSettings::Save(HKEY parent, std::string_view subKey, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    // Doubles are stored as text. Value names and decimals must stay in step with those in Load: 4
    // for frequency and swathe, 8 for the orbital numbers and the attitude and yaw values.
    auto text = [&](const char* n, double v, int decimals) { WriteRegistryString(key, n, FormatFixed(v, decimals)); };
    WriteRegistryString(key, "Name", name);
    WriteRegistryInt(key, "Data type", dataType);
    WriteRegistryInt(key, "Calibration type", calibrationType);
    const bool saved = calibrations.Save(key, "Calibrations", nullptr);
    WriteRegistryFlag(key, "Use frequency preset", useFrequencyPreset);
    WriteRegistryInt(key, "Frequency preset", frequencyPreset);
    text("Frequency", frequency, 4);
    WriteRegistryInt(key, "Polarisation", polarisation);
    text("Swathe", swathe, 4);
    WriteRegistryInt(key, "Scan rate", scanRate);
    WriteRegistryString(key, "Pred data file", predDataFile);
    WriteRegistryString(key, "Pred data name", predDataName);
    text("Pred data epoch", epoch, 8);
    text("Pred data RAAN", rightAscension, 8);
    text("Pred data AoP", argumentOfPerigee, 8);
    text("Pred data eccen", eccentricity, 8);
    text("Pred data incl", inclination, 8);
    text("Pred data drag", drag, 8);
    text("Pred data MA", meanAnomaly, 8);
    text("Pred data MM", meanMotion, 8);
    text("Pred data MMTD1", meanMotionDot, 8);
    text("Pred data MMTD2", meanMotionDDot, 8);
    WriteRegistryString(key, "Pred data line 1", predDataLine1);
    WriteRegistryString(key, "Pred data line 2", predDataLine2);
    WriteRegistryString(key, "TBUS file", tbusFile);
    WriteRegistryString(key, "TBUS name", tbusName);
    WriteRegistryString(key, "TBUS data", tbusData);
    WriteRegistryInt(key, "Mode", mode);
    WriteRegistryFlag(key, "Attitude bias valid", attitudeBiasValid);
    text("Attitude bias pitch", attitudeBiasPitch, 8);
    text("Attitude bias roll", attitudeBiasRoll, 8);
    text("Attitude bias yaw", attitudeBiasYaw, 8);
    WriteRegistryFlag(key, "Yaw steering valid", yawSteeringValid);
    text("Yaw steering pitch cx", yawSteeringPitch, 8);
    text("Yaw steering roll cy", yawSteeringRoll, 8);
    text("Yaw steering yaw cz", yawSteeringYaw, 8);
    CloseRegistryKey(key, openKey != nullptr);
    // The result comes from the calibrations alone; the plain values are written whether or not
    // those were saved.
    return saved;
}

void CSatelliteSettings::Serialize(CArchiveStream& ar) {
    // One table of pointers serves both directions, so the ten numbers are written and read in the
    // same order. A change to this order would make existing archives read wrongly.
    double* elements[] = {&epoch, &rightAscension, &argumentOfPerigee, &eccentricity, &inclination,
                          &drag,  &meanAnomaly,    &meanMotion,        &meanMotionDot, &meanMotionDDot};
    if (ar.IsStoring()) {
        // All groups are written, including those the reader takes only from version 5 on, so
        // kFormatVersion must be at least 5. A new field goes at the end, behind a higher version
        // and a check of its own.
        ar << kFormatVersion << name << dataType << calibrationType;
        calibrations.Serialize(ar);
        ar << useFrequencyPreset << frequencyPreset << frequency << polarisation << swathe << scanRate << predDataFile
           << predDataName;
        for (double* v : elements) ar << *v;
        ar << predDataLine1 << predDataLine2 << tbusFile << tbusName << tbusData << mode;
        ar << attitudeBiasValid << attitudeBiasPitch << attitudeBiasRoll << attitudeBiasYaw << yawSteeringValid
           << yawSteeringPitch << yawSteeringRoll << yawSteeringYaw;
        return;
    }
    int32_t version = 0;
    ar >> version >> name >> dataType >> calibrationType;
    calibrations.Serialize(ar);
    ar >> useFrequencyPreset >> frequencyPreset >> frequency >> polarisation >> swathe >> scanRate >> predDataFile >>
        predDataName;
    for (double* v : elements) ar >> *v;
    // Fields that came with later versions are reset first, so that reading an older archive into
    // a used object leaves no old values behind.
    predDataLine1.clear();
    predDataLine2.clear();
    tbusFile.clear();
    tbusName.clear();
    tbusData.clear();
    // Archives before version 4 carry no mode, so it follows from the data type read above.
    mode = GetDataTypeReceiverMode(dataType);
    attitudeBiasValid = yawSteeringValid = false;
    attitudeBiasPitch = attitudeBiasRoll = attitudeBiasYaw = 0;
    yawSteeringPitch = yawSteeringRoll = yawSteeringYaw = 0;
    // The checks build on each other: a version 3 archive supplies the element lines and the TBUS
    // fields, keeps the derived mode and leaves the attitude and yaw values at zero.
    if (version >= 2) ar >> predDataLine1 >> predDataLine2;
    if (version >= 3) ar >> tbusFile >> tbusName >> tbusData;
    if (version >= 4) ar >> mode;
    if (version >= 5) {
        ar >> attitudeBiasValid >> attitudeBiasPitch >> attitudeBiasRoll >> attitudeBiasYaw >> yawSteeringValid >>
            yawSteeringPitch >> yawSteeringRoll >> yawSteeringYaw;
    }
}

// The preset wins while its flag is set: preset 2 gives 1702.5 whatever the frequency member
// holds.
double CSatelliteSettings::GetFrequency() const {
    return useFrequencyPreset ? GetPresetFrequency(frequencyPreset) : frequency;
}

bool CSatelliteSettings::UpdateElements(const std::string& folder, int64_t passStartUtc, int lines) {
    // Results of an earlier call are cleared first, so a failed parse leaves direction 0 and
    // elementsValid false. The orbital numbers themselves then keep their former values.
    passDirection = 0;
    elementsValid = false;
    if (predDataFile.empty()) {
        // Without an element file the numbers already held count as valid. No direction is worked
        // out in this case.
        elementsValid = true;
    } else {
        std::string path;
        ResolveFolder(folder, predDataFile, &path, false);
        CSGP4Model model;
        TOrbitalElements e{};
        // A return of 0 means success. The model's record is in radians and minutes, so the values
        // are turned back into the units of the members.
        if (CSGP4Model::ParseTwoLineElements(path, predDataName, &e) == 0) {
            epoch = e.epoch;
            rightAscension = e.rightAscension * kDegrees;
            argumentOfPerigee = e.argumentOfPerigee * kDegrees;
            inclination = e.inclination * kDegrees;
            meanAnomaly = e.meanAnomaly * kDegrees;
            eccentricity = e.eccentricity;
            drag = e.bstar;
            // About 0.061959 radians per minute divided by kPerMinute gives 14.2 revolutions per
            // day.
            meanMotion = e.meanMotion / kPerMinute;
            meanMotionDot = e.meanMotionDot2 / kPerMinuteSquared;
            // Multiplying by 1440 and dividing by kPerMinuteSquared equals dividing by
            // kPerMinuteCubed, so GetNavigationElements reverses this exactly but for rounding.
            meanMotionDDot = e.meanMotionDDot6 * 1440.0 / kPerMinuteSquared;
            elementsValid = true;
            // Without a start time, or with 12 lines or fewer, the direction stays 0 while the
            // elements still count as valid.
            if (passStartUtc != 0 && lines > 12) {
                // Which way the satellite moves around the middle of the pass.
                const CTimeEx start(passStartUtc);
                // The station lies at zero because only the satellite's latitude is read from the
                // results.
                const TStationRecord centre = {"0", "0", "0", 0};
                TPropagationRecord at{};
                std::snprintf(at.year, sizeof at.year, "%4d", start.GetYear());
                std::snprintf(at.month, sizeof at.month, "%2d", start.GetMonth());
                std::snprintf(at.day, sizeof at.day, "%2d", start.GetDay());
                const double minutes = start.GetHour() * 60.0 + start.GetMinute() + start.GetSecond() / 60.0;
                const int n = lines / 2;
                // The time is in minutes of the day. For 7200 lines n is 3600, so the two samples
                // lie 1796/360 = 4.989 and 1804/360 = 5.011 minutes after the start, 1.33 seconds
                // apart.
                at.timeOfDay = minutes + (n / 2.0 - 4) / 360.0;
                model.Propagate(&centre, &e, &at);
                const double before = at.latitude;
                at.timeOfDay = minutes + (n / 2.0 + 4) / 360.0;
                model.Propagate(&centre, &e, &at);
                // 4 stands for a rising latitude, 5 for one that falls or stays the same.
                passDirection = at.latitude > before ? 4 : 5;
            }
            // The two source lines are kept as text too, so that they can be stored with the
            // settings.
            CSGP4Model::ReadTwoLineElements(path, predDataName, nullptr, &predDataLine1, &predDataLine2);
        }
    }
    // A missing TBUS file or name is no failure. If both are set, the bulletin must be found for
    // the whole update to succeed, even when the elements were read.
    tbusValid = (!tbusFile.empty() && !tbusName.empty()) ? ParseTBUS(folder) : true;
    return elementsValid && tbusValid;
}

bool CSatelliteSettings::GetNavigationElements(TOrbitalElements* r) const {
    if (!r) return false;
    // Clearing the record first also ends the name with a zero: at most one byte less than the
    // array is copied, so a longer name is cut and still terminated.
    std::memset(r, 0, sizeof *r);
    r->flag1 = r->flag2 = r->changed = 1;
    std::memcpy(r->name, name.data(), std::min(name.size(), sizeof r->name - 1));
    r->halfSwath = static_cast<float>(swathe);
    r->scanRate = static_cast<int16_t>(scanRate);
    r->passWindows[0] = 0;
    r->passWindows[1] = 1439;
    r->passWindows[2] = 1439;
    r->passWindows[3] = 1439;
    // The reverse of the conversion in UpdateElements: degrees become radians, and revolutions per
    // day become radians per minute. Eccentricity, drag and epoch need no conversion.
    r->meanAnomaly = meanAnomaly / kDegrees;
    r->rightAscension = rightAscension / kDegrees;
    r->argumentOfPerigee = argumentOfPerigee / kDegrees;
    r->inclination = inclination / kDegrees;
    r->eccentricity = eccentricity;
    r->meanMotion = meanMotion * kPerMinute;
    r->meanMotionDot2 = meanMotionDot * kPerMinuteSquared;
    r->meanMotionDDot6 = meanMotionDDot * kPerMinuteCubed;
    r->bstar = drag;
    r->epoch = epoch;
    return true;
}

// Takes a model record back into the members' units. The element file name is left alone, so if
// one is set, a later UpdateElements that can read it replaces these numbers.
void CSatelliteSettings::SetFromNavigationElements(const TOrbitalElements& r) {
    // strnlen stops at the array's size, so a name that fills the array without a closing zero is
    // read correctly.
    name.assign(r.name, strnlen(r.name, sizeof r.name));
    dataType = GetDataTypeFromSatelliteCode(r.satelliteCode);
    swathe = r.halfSwath;
    scanRate = r.scanRate;
    meanAnomaly = r.meanAnomaly * kDegrees;
    rightAscension = r.rightAscension * kDegrees;
    argumentOfPerigee = r.argumentOfPerigee * kDegrees;
    inclination = r.inclination * kDegrees;
    eccentricity = r.eccentricity;
    meanMotion = r.meanMotion / kPerMinute;
    meanMotionDot = r.meanMotionDot2 / kPerMinuteSquared;
    meanMotionDDot = r.meanMotionDDot6 / kPerMinuteCubed;
    drag = r.bstar;
    epoch = r.epoch;
}

// Searches the file for the bulletin whose third line carries tbusName and stores its whole text
// in tbusData. When the file cannot be opened or no bulletin matches, the result is false and
// tbusData keeps its former text.
bool CSatelliteSettings::ParseTBUS(const std::string& folder) {
    if (tbusFile.empty() || tbusName.empty()) return true;
    std::string path;
    ResolveFolder(folder, tbusFile, &path, false);
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // The mark is expected at the second to fifth characters, whatever the first one is; a line
    // beginning directly with TBUS does not match.
    auto marked = [](const std::string& line, const char* mark) { return line.size() >= 5 && line.compare(1, 4, mark) == 0; };
    std::string line;
    while (ReadTextLine(in, &line)) {
        if (line.size() < 5 || !marked(line, "TBUS")) continue;
        // ReadTextLine delivers lines without their ends, so each gets a uniform CR LF in the
        // collected text.
        std::string collected = line + "\r\n";
        std::string third;
        bool complete = true;
        // Two more lines are read, so third ends up holding the bulletin's third line. If the file
        // ends early, complete turns false and the bulletin is not compared.
        for (int i = 0; i < 2 && complete; ++i) {
            if (!ReadTextLine(in, &third)) complete = false;
            else collected += third + "\r\n";
        }
        // The name starts at offset 7 and is compared without surrounding blanks, but with case.
        // The length check makes sure that there is text after the offset.
        if (complete && third.size() > 7 && TrimBlanks(third.substr(7)) == tbusName) {
            while (ReadTextLine(in, &line)) {
                collected += line + "\r\n";
                // The closing line belongs to the stored text, so the check follows the append. A
                // bulletin that ends with the file instead is accepted as well.
                if (marked(line, "NNNN")) break;
            }
            tbusData = collected;
            return true;
        }
        // Skips the rest of a bulletin that does not match, so that its lines are not searched for
        // a new heading.
        while (ReadTextLine(in, &line) && !marked(line, "NNNN")) {
        }
    }
    return false;
}

}  // namespace halvarn
