/*
 * Describes one Metop instrument stream kept as a file of packets of a single APID, and builds the
 * index that turns those packets into image lines. The free functions map an APID to instrument,
 * packet type and field, and the class uses them for its place in the product tree. Much follows
 * from apid_: 103 and 104 are images with channel statistics, while other values report no
 * columns, lines or bits. IndexPackets reads the data file to fill the line map, time codes and
 * statistics, and GetLines then reports the size of the line table it rebuilt.
 */
#include "navigation/ahrpt_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "foundation/path_utils.h"
#include "foundation/time_ex.h"
#include "navigation/satellite_settings.h"
#include "orbits/ahrpt_packet.h"
#include "platform/archive_stream.h"
#include "platform/format.h"

namespace halvarn {

namespace {

bool In(int apid, int low, int high) { return apid >= low && apid <= high; }

bool IsASCAT(int apid) {
    return In(apid, 208, 213) || In(apid, 216, 221) || In(apid, 224, 229) || In(apid, 232, 237) ||
           In(apid, 240, 245) || In(apid, 248, 253);
}

// The ASCAT antenna of an APID of one of the four ASCAT groups (0 to 5 from each group's
// first APID; the external-calibration groups name the six antennas).
std::string ASCATField(int apid) {
    // Indexed by the offset from the group's first APID, so the order matters: 218 is 216 + 2 and
    // gives ANTLA, while 226 is 224 + 2 and gives Ant slot 2.
    static const char* const kAntennas[6] = {"ANTLF", "ANTLM", "ANTLA", "ANTRF", "ANTRM", "ANTRA"};
    for (int first : {208, 224, 240})
        if (In(apid, first, first + 5)) return StrFormat("Ant slot %d", apid - first);
    for (int first : {216, 232, 248})
        if (In(apid, first, first + 5)) return kAntennas[apid - first];
    return "Unknown";
}

}  // namespace

// The result is an index into the names of AHRPTInstrumentName, so the two must change together.
// Different codes can share a name: 103 gives 0 and 64 gives 1, both AVHRR. An unmatched APID
// gives -1, which has no name.
int AHRPTInstrumentCode(int apid) {
    if (apid == 103 || apid == 104) return 0;
    if (In(apid, 64, 70)) return 1;
    switch (apid) {
        case 38: return 4;
        case 37: return 5;
        case 35: return 6;
        case 34: return 7;
        case 130: case 135: case 140: case 145: case 150: case 160: case 180: return 8;
        case 384: return 10;
        case 448: case 480: return 16;
        case 1: case 2: case 3: case 6: return 14;
        case 39: case 40: return 15;
        default: break;
    }
    return IsASCAT(apid) ? 9 : -1;
}

// The position in the table is the code. Codes 2, 3, 11, 12 and 13 have names although
// AHRPTInstrumentCode does not return them; removing those entries would shift the later names.
const char* AHRPTInstrumentName(int code) {
    static const char* const kNames[17] = {"AVHRR", "AVHRR", "AMSU",         "AMSU",         "HIRS/4", "SEM",
                                           "A-DCS", "MHS",   "IASI",         "ASCAT",        "GOME-2", "GRAS",
                                           "Housekeeping",   "Housekeeping", "Housekeeping", "AMSU",   "GRAS"};
    return code >= 0 && code < 17 ? kNames[code] : nullptr;
}

const char* AHRPTPacketTypeName(int apid) {
    switch (apid) {
        case 1: return "Satellite";
        case 2: return "GRAS nav, real time";
        case 3: return "GRAS nav, reduced";
        case 6: return "Admin";
        case 34: return "MHS";
        case 35: return "A-DCS";
        case 37: return "SEM";
        case 38: return "HIRS/4";
        case 39: return "AMSU-A1";
        case 40: return "AMSU-A2";
        case 103: case 104: return "AVHRR HR";
        case 130: case 135: case 140: case 145: case 160: return "IASI spectrum";
        case 150: return "IASI image";
        case 180: return "IASI aux";
        case 384: return "GOME-2";
        case 448: return "GRAS meas, nav mode";
        case 480: return "GRAS meas, occ mode";
        default: break;
    }
    if (In(apid, 64, 70)) return "AVHRR LR";
    if (In(apid, 208, 213)) return "ASCAT proc data, no ext calib";
    if (In(apid, 216, 221)) return "ASCAT proc data, ext calib";
    if (In(apid, 224, 229)) return "ASCAT proc noise, no ext calib";
    if (In(apid, 232, 237)) return "ASCAT proc noise, ext calib";
    if (In(apid, 240, 245)) return "ASCAT raw, no ext calib";
    if (In(apid, 248, 253)) return "ASCAT raw, ext calib";
    return "Unknown";
}

std::string AHRPTFieldName(int apid) {
    static const char* const kAVHRRLow[7] = {"Channel 1",  "Channel 2", "Channel 3A", "Channel 3B",
                                             "Channel 4",  "Channel 5", "Calibration"};
    switch (apid) {
        case 6: return "Packet";
        case 1: case 2: case 3: case 34: case 35: case 37: case 38: case 39: case 40: case 150: case 180: case 384:
        case 448: case 480: return "Data";
        case 103: return "Day data";
        case 104: return "Night data";
        case 130: return "Pixel 1";
        case 135: return "Pixel 2";
        case 140: return "Pixel 3";
        case 145: return "Pixel 4";
        case 160: return "Verification";
        default: break;
    }
    if (In(apid, 64, 70)) return kAVHRRLow[apid - 64];
    return IsASCAT(apid) ? ASCATField(apid) : "Unknown";
}

// --- File -------------------------------------------------------------------------------------------

CAHRPTFile::CAHRPTFile() {
    SetClassCode(kAHRPTFile);
    ClearAHRPT(true);
}

// ClearAHRPT runs twice: the full pass sets the APID to -1 and so skips the statistics, and the
// second, after the record's APID is in place, keeps that APID and sets up the channels for 103
// and 104.
CAHRPTFile::CAHRPTFile(const TAHRPTFileRecord& record) : CPolarOrbiterFile(record) {
    SetClassCode(kAHRPTFile);
    ClearAHRPT(true);
    spacecraft_ = record.spacecraft;
    apid_ = record.apid;
    if (GetSatellite().dataType == -1) GetSatellite().dataType = 3;  // AHRPT
    ClearAHRPT(false);  // statistics for the AVHRR streams
}

CAHRPTFile::~CAHRPTFile() = default;

// A full clear also forgets spacecraft and APID; otherwise they stay. Both ways the time codes are
// cleared and headers_ goes back to 1, so a file without packet headers needs
// SetPacketHeaders(false) again after Reset.
void CAHRPTFile::ClearAHRPT(bool full) {
    if (full) {
        spacecraft_ = 0;
        apid_ = -1;
    }
    first_.Clear();
    last_.Clear();
    headers_ = 1;
    if (IsAVHRR()) {
        GetStatistics().SetChannelCount(5);
        GetStatistics().Accumulate(1024);
    }
}

CAcquiredFile& CAHRPTFile::CopyFrom(const CAcquiredFile& other) {
    if (&other == this) return *this;
    CPolarOrbiterFile::CopyFrom(other);
    if (const auto* ahrpt = dynamic_cast<const CAHRPTFile*>(&other)) {
        spacecraft_ = ahrpt->spacecraft_;
        apid_ = ahrpt->apid_;
        first_.CopyFrom(ahrpt->first_);
        last_.CopyFrom(ahrpt->last_);
        headers_ = ahrpt->headers_;
    }
    return *this;
}

void CAHRPTFile::Reset() {
    CPolarOrbiterFile::Reset();
    ClearAHRPT(false);
}

void CAHRPTFile::SetTimeCodes(const CCCSDSLevel1TimeCode& first, const CCCSDSLevel1TimeCode& last) {
    first_.CopyFrom(first);
    last_.CopyFrom(last);
}

// Reading must take the fields in exactly the order they are written. A new field goes at the end,
// with a higher kFormatVersion and a version test like the one for headers_.
void CAHRPTFile::Serialize(CArchiveStream& ar) {
    CPolarOrbiterFile::Serialize(ar);
    if (ar.IsStoring()) {
        ar << kFormatVersion << spacecraft_ << apid_;
        first_.Serialize(ar);
        last_.Serialize(ar);
        ar << headers_;
        return;
    }
    int32_t version = 0;
    ar >> version >> spacecraft_ >> apid_;
    first_.Serialize(ar);
    last_.Serialize(ar);
    headers_ = 0;
    if (version >= 3) ar >> headers_;
    ClearCache(false);
}

std::string CAHRPTFile::Stamp() const {
    const CTimeEx time(GetPassTime());
    return time.FormatUTC("%Y%m%d") + "_" + time.FormatUTC("%H%M%S");
}

// The APID is padded to four digits, the width ParseName reads from position 16: 103 becomes 0103.
// With fullPath the folder is taken from m_strPath, up to its last slash.
std::string CAHRPTFile::GetCanonicalName(bool canonical, bool fullPath, bool useCache) {
    if (!canonical) return CPolarOrbiterFile::GetCanonicalName(canonical, fullPath, useCache);
    const std::string name = StrFormat("%s_%04d%s", Stamp().c_str(), int(apid_), ".ahrpt");
    if (!fullPath) return name;
    std::string path;
    const size_t slash = m_strPath.find_last_of('/');
    ResolveFolder(slash == std::string::npos ? std::string() : m_strPath.substr(0, slash), name, &path, false);
    return path;
}

std::string CAHRPTFile::GetPreviewName(const std::string&, bool fullPath, bool, bool) {
    if (!IsAVHRR()) return {};
    const std::string name = Stamp() + " preview";
    if (!fullPath) return name;
    std::string path;
    const size_t slash = m_strPath.find_last_of('/');
    ResolveFolder(slash == std::string::npos ? std::string() : m_strPath.substr(0, slash), name, &path, false);
    return path;
}

// Reads back the start of a canonical name: 20100601_123045_0103.ahrpt gives 2010, 6, 1, 12, 30,
// 45 and APID 103. Text after the twentieth character is ignored. Both outputs may be null and are
// written only once every check has passed.
bool CAHRPTFile::ParseName(const std::string& name, int* apid, int64_t* time) {
    // Strictly digits where the fields stand: 8, '_', 6, '_', 4.
    if (name.size() < 20 || name[8] != '_' || name[15] != '_') return false;
    int fields[7] = {};
    const struct {
        size_t at, width;
    } layout[7] = {{0, 4}, {4, 2}, {6, 2}, {9, 2}, {11, 2}, {13, 2}, {16, 4}};
    for (int f = 0; f < 7; ++f)
        for (size_t i = layout[f].at; i < layout[f].at + layout[f].width; ++i) {
            if (name[i] < '0' || name[i] > '9') return false;
            fields[f] = fields[f] * 10 + (name[i] - '0');
        }
    const int year = fields[0], month = fields[1], day = fields[2], hour = fields[3], minute = fields[4],
              second = fields[5];
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2000 is a leap year and 2100 is not. The bool adds one day to February's 28, and the month
    // is tested before it indexes kDays.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1] + (month == 2 && leap) ||
        hour > 23 || minute > 59 || second > 59)
        return false;
    if (apid) *apid = fields[6];
    if (time) *time = CTimeEx(year, month, day, hour, minute, second, 0, false).GetTime();
    return true;
}

std::string CAHRPTFile::GetDescription(bool useCache) {
    if (!useCache || m_strDescription.empty())
        m_strDescription = StrFormat("%s, %s, %s, %s", GetSpacecraftName(useCache).c_str(),
                                     GetServiceName(useCache).c_str(), GetSubtypeName(useCache).c_str(),
                                     GetProductText(useCache).c_str());
    return m_strDescription;
}

int32_t CAHRPTFile::GetServiceCode(bool) { return 0; }
std::string CAHRPTFile::GetServiceName(bool useCache) {
    return GetServiceCode(useCache) == 0 ? std::string("AHRPT") : CPolarOrbiterFile::GetServiceName(useCache);
}
int32_t CAHRPTFile::GetDataType(bool useCache) { return GetServiceCode(useCache) == 0 ? 10 : -1; }
std::string CAHRPTFile::GetSourceName(bool) { return "AHRPT"; }

// A separate flag marks the cached code as known, since -1 is itself a possible result.
int32_t CAHRPTFile::GetTypeCode(bool useCache) {
    if (!useCache || !m_bTypeCodeKnown) {
        m_nTypeCode = AHRPTInstrumentCode(apid_);
        m_bTypeCodeKnown = true;
    }
    return m_nTypeCode;
}

std::string CAHRPTFile::GetTypeName(bool withCode, bool codeOnlyIfUnnamed, bool useCache) {
    const int32_t code = GetTypeCode(useCache);
    const char* name = AHRPTInstrumentName(code);
    if (!name) return CPolarOrbiterFile::GetTypeName(withCode, codeOnlyIfUnnamed, useCache);
    std::string text = name;
    if (withCode) text += StrFormat(" (%d)", code);
    return text;
}

std::string CAHRPTFile::GetSubtypeName(bool useCache) {
    if (!useCache || m_strSubtypeName.empty()) m_strSubtypeName = AHRPTPacketTypeName(apid_);
    return m_strSubtypeName;
}

// The field name is put into out before the base call, and only while the list of product names is
// empty; a null out skips it.
bool CAHRPTFile::GetNextProductName(std::string* out, bool useCache) {
    if (out && m_productNames.empty()) *out = AHRPTFieldName(apid_);
    return CPolarOrbiterFile::GetNextProductName(out, useCache);
}

bool CAHRPTFile::IsImage(bool) { return IsAVHRR(); }
int32_t CAHRPTFile::GetColumns(const std::string&, bool) { return IsAVHRR() ? 2048 : 0; }

// Caps the count: a table of 6000 lines reports 5440. The comparison is made on size_t, before the
// value is narrowed to int32_t.
int32_t CAHRPTFile::GetLines(const std::string&, bool) {
    if (!IsAVHRR()) return 0;
    const size_t lines = GetLineTable().size();
    return lines < 5440 ? int32_t(lines) : 5440;
}

int32_t CAHRPTFile::GetImageLines(const std::string& channel, bool useCache) { return GetLines(channel, useCache); }
int32_t CAHRPTFile::GetBitsPerPixel(const std::string&, bool) { return IsAVHRR() ? 10 : 0; }

namespace {
// Microseconds become a fraction of a millisecond: 45045000 ms and 250 us give 45045000.25. An
// invalid code gives 0.
double MillisecondOfDay(const CCCSDSLevel1TimeCode& code) {
    return code.IsValid() ? double(code.GetMilliseconds()) + code.GetMicroseconds() / 1000.0 : 0;
}
}  // namespace

double CAHRPTFile::GetFirstLineTime() { return MillisecondOfDay(first_); }
double CAHRPTFile::GetLastLineTime() { return MillisecondOfDay(last_); }
bool CAHRPTFile::IsPrimaryStream() { return apid_ == 103; }
bool CAHRPTFile::IsSecondaryStream() { return apid_ == 104; }
// The caller owns the new packet, as IndexPackets does with the result of the same function. It
// may be null.
CDataUnit* CAHRPTFile::CreateDataUnit() { return CreateAHRPTPacket(apid_, headers_ != 0); }

CAHRPTPacket* CAHRPTFile::CreatePacketFromBytes(const void* bytes, uint64_t length) {
    return CreateAHRPTPacketFromBytes(apid_, bytes, length, headers_ != 0);
}

// Walks the file once, reusing a single packet object. True means the file was opened, even if
// reading stopped at a bad packet or nothing was placed. On false, counts and the old line table
// are untouched, because the table is cleared only after the file is open.
bool CAHRPTFile::IndexPackets(TAHRPTPacketCounts* counts) {
    TAHRPTPacketCounts found;
    std::unique_ptr<CAHRPTPacket> packet(CreateAHRPTPacket(apid_, headers_ != 0));
    const int fd = m_strPath.empty() || !packet ? -1 : ::open(m_strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    GetLineTable().clear();
    CCCSDSLevel1TimeCode reference, code;
    bool haveReference = false;
    std::map<int32_t, int32_t> lines;
    // Counts every whole packet, rejected ones too, so that it stays the packet's place in the
    // file: if the second of three packets is rejected, the third still has ordinal 2.
    int ordinal = -1;
    auto* avhrr = dynamic_cast<CAHRPTAVHRRHRPacket*>(packet.get());
    CImageStatistics& statistics = GetStatistics();
    for (;;) {
        if (!packet->ReadFile(fd)) {
            if (packet->GetPosition() == 0) break;  // the end of the file
            // A cut last packet, or one that does not fit: nothing after it can be trusted.
            ++found.rejected;
            break;
        }
        ++ordinal;
        ++found.packets;
        uint16_t apid = 0;
        // Without packet headers the APID and error control are not tested, and only a missing
        // time code rejects a packet.
        if ((headers_ && (!packet->GetAPID(&apid) || apid != uint16_t(apid_) ||
                          !packet->CheckErrorControl(nullptr, nullptr))) ||
            !packet->GetTimeCode(&code)) {
            ++found.rejected;
            continue;
        }
        int line = 0;
        if (!haveReference) {
            reference.CopyFrom(code);
            haveReference = true;
            first_.CopyFrom(code);
        } else {
            line = packet->GetLineFromTime(reference);
        }
        if (line < 0) {
            ++found.unplaced;
            continue;
        }
        // The first packet to claim a line keeps it. A repeated one leaves here, before the last
        // time code and the statistics, so it changes neither.
        if (!lines.emplace(line, ordinal).second) {
            ++found.repeated;
            continue;
        }
        last_.CopyFrom(code);
        // ClearAHRPT sets the channel count only while the APID is 103 or 104, so the count is
        // tested as well as the packet type.
        if (avhrr && statistics.GetChannelCount() > 0)
            avhrr->AddChannelStatistics(statistics.GetChannels(), statistics.GetChannelCount());
    }
    ::close(fd);
    // The map is ordered, so lines are set in ascending order whatever their order in the file,
    // and the table is then rebuilt once.
    for (const auto& [line, value] : lines) SetLine(line, value);
    RebuildLineTable(true);
    if (counts) *counts = found;
    return true;
}

void RegisterAHRPTFileClass() {
    RegisterAcquiredFileClass(CAcquiredFile::kAHRPTFile, [] { return new CAHRPTFile(); });
}

}  // namespace halvarn
