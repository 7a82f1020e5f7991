/*
 * Answers questions about one file of a DMSP pass, chiefly by switching on its data type, channel
 * and significant bits. These fields come from a record, an archive or another CDMSPFile, while
 * the pass time and path come from the base class. GetCanonicalName turns the fields and the pass
 * time into a file name, and the static ParseName reads such a name back. Description and subtype
 * texts are kept in strings that the useCache flag lets a caller reuse. The scan line times are
 * held in seconds and handed out multiplied by 1000.
 */
#include "navigation/dmsp_file.h"

#include <cstdio>
#include <new>

#include "foundation/path_utils.h"
#include "foundation/time_ex.h"
#include "navigation/satellite_settings.h"
#include "orbits/dmsp_frame.h"
#include "orbits/dmsp_image_line.h"
#include "orbits/dmsp_message.h"
#include "platform/archive_stream.h"
#include "platform/format.h"

namespace halvarn {

namespace {

// The table is indexed by DataType, so its order must follow the enum. Null for a code outside 0
// to 3 lets GetTypeName tell an unnamed type from a named one.
const char* TypeName(int32_t type) {
    static const char* const kNames[4] = {"Raw", "Image", "SSP analysis", "DMDM message"};
    return type >= 0 && type < 4 ? kNames[type] : nullptr;
}

const char* SubtypeName(int32_t type) {
    static const char* const kNames[4] = {"Raw", "Image", "SSP", "DMDM"};
    return type >= 0 && type < 4 ? kNames[type] : "Unknown";
}

}  // namespace

CDMSPFile::CDMSPFile() {
    SetClassCode(kDMSPFile);
    Clear(false, true);
}

CDMSPFile::CDMSPFile(const TDMSPFileRecord& record) : CPolarOrbiterFile(record) {
    SetClassCode(kDMSPFile);
    // These fields must be stored before Clear runs below, because it reads the data type and the
    // significant bits to set up the statistics of an image file.
    dataType_ = record.dataType;
    channel_ = record.channel;
    significantBits_ = record.significantBits;
    if (record.passDirection == -1) SetPassDirection(5);  // southbound
    Clear(false, false);
}

CDMSPFile::~CDMSPFile() = default;

// base also resets the polar-orbiter part; full also forgets what kind of file this is. With full
// the type becomes -1, so the statistics step at the end is skipped.
void CDMSPFile::Clear(bool base, bool full) {
    if (base) CPolarOrbiterFile::Reset();
    if (full) {
        dataType_ = -1;
        channel_ = -1;
        significantBits_ = 0;
    }
    primary_ = secondary_ = 0;
    firstLineTime_ = lastLineTime_ = 0;
    if (IsImageFile()) {
        GetStatistics().SetChannelCount(1);
        // Fine samples have 6 significant bits, hence 2^6 = 64 levels; any other bit count, 0
        // included, takes 256.
        GetStatistics().Accumulate(significantBits_ == 6 ? 64 : 256);
    }
}

CAcquiredFile& CDMSPFile::CopyFrom(const CAcquiredFile& other) {
    if (&other == this) return *this;
    CPolarOrbiterFile::CopyFrom(other);
    // A source of another class supplies the base part only, and the DMSP fields here keep their
    // values.
    if (const auto* dmsp = dynamic_cast<const CDMSPFile*>(&other)) {
        dataType_ = dmsp->dataType_;
        channel_ = dmsp->channel_;
        significantBits_ = dmsp->significantBits_;
        primary_ = dmsp->primary_;
        secondary_ = dmsp->secondary_;
        firstLineTime_ = dmsp->firstLineTime_;
        lastLineTime_ = dmsp->lastLineTime_;
    }
    return *this;
}

void CDMSPFile::Reset() { Clear(true, false); }

void CDMSPFile::SetStreams(bool primary, bool secondary) {
    primary_ = primary ? 1 : 0;
    secondary_ = secondary ? 1 : 0;
}

void CDMSPFile::SetLineTimes(double first, double last) {
    firstLineTime_ = first;
    lastLineTime_ = last;
}

void CDMSPFile::Serialize(CArchiveStream& ar) {
    CPolarOrbiterFile::Serialize(ar);
    if (ar.IsStoring()) {
        // The loading branch reads the fields in this same order, so the two lists must be changed
        // together.
        ar << kFormatVersion << dataType_ << channel_ << significantBits_ << primary_ << secondary_ << firstLineTime_
           << lastLineTime_;
        return;
    }
    int32_t version = 0;  // only one version exists
    ar >> version >> dataType_ >> channel_ >> significantBits_ >> primary_ >> secondary_ >> firstLineTime_ >>
        lastLineTime_;
    // Texts such as m_strDescription may have been built from the fields before loading, hence the
    // call after the last field is read.
    ClearCache(false);
}

// Uses UTC, as ParseName does when it turns the digits back into a time, so the local time zone
// does not shift the name.
std::string CDMSPFile::Stamp() const {
    const CTimeEx time(GetPassTime());
    return time.FormatUTC("%Y%m%d") + "_" + time.FormatUTC("%H%M%S");
}

std::string CDMSPFile::InFileFolder(const std::string& name) const {
    std::string path;
    const size_t slash = m_strPath.find_last_of('/');
    ResolveFolder(slash == std::string::npos ? std::string() : m_strPath.substr(0, slash), name, &path, false);
    return path;
}

std::string CDMSPFile::GetCanonicalName(bool canonical, bool fullPath, bool useCache) {
    // Only the canonical form is built here. Image, 6 bits and channel 0 give "f", "v" and
    // ".image"; a raw file with channel -1 gives "raw.dmsp" after the stamp.
    if (!canonical) return CPolarOrbiterFile::GetCanonicalName(canonical, fullPath, useCache);
    const char* letters = "";
    const char* extension = "";
    switch (dataType_) {
        case kRaw: letters = "raw", extension = ".dmsp"; break;
        case kImage: letters = significantBits_ == 6 ? "f" : "s", extension = ".image"; break;
        case kSSPAnalysis: letters = "ssp", extension = ".csv"; break;
        case kDMDMMessage: letters = "dmdm", extension = ".txt"; break;
        default: break;
    }
    const char* channel = channel_ == 0 ? "v" : channel_ == 1 ? "i" : "";
    const std::string name = StrFormat("%s_%s%s%s", Stamp().c_str(), letters, channel, extension);
    // Without a slash in the stored path there is no folder to put in front, so even a fullPath
    // request gets the bare name.
    if (fullPath && m_strPath.find('/') != std::string::npos) return InFileFolder(name);
    return name;
}

std::string CDMSPFile::GetPreviewName(const std::string&, bool fullPath, bool, bool) {
    if (!IsRawOrImage()) return {};
    const std::string name = Stamp() + " preview";
    return fullPath ? InFileFolder(name) : name;
}

bool CDMSPFile::ParseName(const std::string& path, int* dataType, int* channel, int* significantBits,
                          int64_t* time) {
    if (!dataType || !channel || !time) return false;
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char tail[5] = {};
    // Seven conversions must succeed. The last takes at most four characters, extension included:
    // "20100601_123045_fv.image" leaves "fv.i" in tail, and "raw.dmsp" leaves "raw.", which is why
    // raw and ssp are matched as prefixes below.
    if (std::sscanf(name.c_str(), "%4d%2d%2d_%2d%2d%2d_%4s", &year, &month, &day, &hour, &minute, &second, tail) < 7)
        return false;
    // A two-character %2d can read "-1", so the lower bounds matter too. The month is tested
    // before the day, so GetDaysInMonth is asked about months 1 to 12 only. The outputs are still
    // untouched on failure.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > GetDaysInMonth(month, year, true) || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return false;
    const std::string letters = tail;
    int type = -1, kind = -1, bits = 0;
    if (letters.rfind("raw", 0) == 0) {
        type = kRaw;
    } else if (letters.rfind("ssp", 0) == 0) {
        type = kSSPAnalysis;
    } else if (letters == "dmdm") {
        type = kDMDMMessage;
    } else {
        // Reached only after the ssp test, since "ssp" also begins with the s of a smooth image.
        // For "fv.i" this gives kImage, channel 0 and 6 bits. Unknown letters give type -1 and 0
        // bits, yet the function still returns true if the date is valid.
        const char first = letters[0], next = letters.size() > 1 ? letters[1] : '\0';
        type = first == 'f' || first == 's' ? kImage : -1;
        kind = next == 'v' ? 0 : next == 'i' ? 1 : -1;
        bits = first == 'f' ? 6 : first == 's' ? 8 : 0;
    }
    *dataType = type;
    *channel = kind;
    // The bit count is the one optional output.
    if (significantBits) *significantBits = bits;
    *time = UTCSecondsFromDate(year, month, day, hour, minute, second);
    return true;
}

std::string CDMSPFile::GetDescription(bool useCache) {
    if (useCache && !m_strDescription.empty()) return m_strDescription;
    switch (dataType_) {
        case kRaw:
        case kSSPAnalysis:
        case kDMDMMessage:
            m_strDescription = StrFormat("%s, %s, %s", GetSpacecraftName(useCache).c_str(),
                                         GetServiceName(useCache).c_str(),
                                         GetTypeName(false, false, useCache).c_str());
            return m_strDescription;
        case kImage:
            m_strDescription = StrFormat(
                "%s, %s, %s, %s, %s", GetSpacecraftName(useCache).c_str(), GetServiceName(useCache).c_str(),
                GetTypeName(false, false, useCache).c_str(), GetProductText(useCache).c_str(),
                GetChannelKindName("", false, useCache).c_str());
            return m_strDescription;
        // For a type outside the enum the base class supplies the text, and nothing is stored
        // here.
        default: return CPolarOrbiterFile::GetDescription(useCache);
    }
}

int32_t CDMSPFile::GetServiceCode(bool) { return 0; }
std::string CDMSPFile::GetServiceName(bool useCache) {
    return GetServiceCode(useCache) == 0 ? "DMSP" : "Unknown";
}
int32_t CDMSPFile::GetDataType(bool useCache) { return GetServiceCode(useCache) == 0 ? 11 : -1; }
std::string CDMSPFile::GetSourceName(bool) { return "DMSP"; }
int32_t CDMSPFile::GetTypeCode(bool) { return dataType_; }

std::string CDMSPFile::GetTypeName(bool withCode, bool, bool) {
    const char* name = TypeName(dataType_);
    std::string text = name ? name : "Unknown";
    // Type 1 gives "Image (1)" and an unnamed type 7 gives "Unknown (7)"; the unset type -1 stays
    // plain "Unknown".
    if (withCode && (name || dataType_ != -1)) text += StrFormat(" (%d)", int(dataType_));
    return text;
}

std::string CDMSPFile::GetSubtypeName(bool useCache) {
    if (!useCache || m_strSubtypeName.empty()) m_strSubtypeName = SubtypeName(dataType_);
    return m_strSubtypeName;
}

bool CDMSPFile::GetNextProductName(std::string* out, bool useCache) {
    // An empty list means the file's single product has not been entered yet. This call enters it
    // and returns it at once; later calls find the list filled and go to the base class.
    if (m_productNames.empty()) {
        if (!out) return false;
        switch (dataType_) {
            case kRaw: *out = "Data"; break;
            case kImage: *out = significantBits_ == 6 ? "Fine" : "Smooth"; break;
            case kSSPAnalysis: *out = "Analysis"; break;
            case kDMDMMessage: *out = "Message"; break;
            default: *out = "Unknown"; break;
        }
        try {
            m_productNames.push_back(*out);
        } catch (const std::bad_alloc&) {
            // The name is already in *out at this point, so a caller must go by the return value.
            return false;
        }
        m_nProductCursor = -1;
        return true;
    }
    return CPolarOrbiterFile::GetNextProductName(out, useCache);
}

int32_t CDMSPFile::GetChannelKind(const std::string&, bool) { return channel_; }
std::string CDMSPFile::GetChannelKindName(const std::string&, bool shortForm, bool) {
    return ChannelKindName(channel_, shortForm);
}
double CDMSPFile::GetWavelength(const std::string&, bool) { return channel_ == 0 ? 0.75 : channel_ == 1 ? 11.5 : 0; }

// Raw files count as images here, although the column, line and bit queries below answer 0 for
// them.
bool CDMSPFile::IsImage(bool) { return IsRawOrImage(); }
int32_t CDMSPFile::GetColumns(const std::string&, bool) { return IsImageFile() ? 3072 : 0; }
// The height is the number of entries in the line table, so it follows the table instead of being
// stored.
int32_t CDMSPFile::GetLines(const std::string&, bool) {
    return IsImageFile() ? static_cast<int32_t>(GetLineTable().size()) : 0;
}
int32_t CDMSPFile::GetImageLines(const std::string& channel, bool useCache) { return GetLines(channel, useCache); }
// Fine and smooth samples both report 8 bits per pixel; GetSignificantBits tells them apart with 6
// or 8.
int32_t CDMSPFile::GetBitsPerPixel(const std::string&, bool) { return IsImageFile() ? 8 : 0; }
int32_t CDMSPFile::GetSignificantBits(const std::string&, bool) { return IsImageFile() ? significantBits_ : 0; }

// Seconds of the day become milliseconds: 12:30:45 is 45045 s and gives 45045000.
double CDMSPFile::GetFirstLineTime() { return firstLineTime_ * 1000; }
double CDMSPFile::GetLastLineTime() { return lastLineTime_ * 1000; }
bool CDMSPFile::IsPrimaryStream() { return primary_ != 0; }
bool CDMSPFile::IsSecondaryStream() { return secondary_ != 0; }

// Each call makes a new object. Null stands for an unknown type as well as for exhausted memory,
// so the caller cannot tell the two apart.
CDataUnit* CDMSPFile::CreateDataUnit() {
    try {
        switch (dataType_) {
            case kRaw: return new CDMSPFrame();
            case kImage: return new CDMSPImageLine();
            case kSSPAnalysis: return new CDMSPSSPMessage();
            case kDMDMMessage: return new CDMSPDMDMMessage();
            default: return nullptr;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void RegisterDMSPFileClass() {
    // The factory's object starts with type -1 and no channel, until Serialize or CopyFrom fills
    // it.
    RegisterAcquiredFileClass(CAcquiredFile::kDMSPFile, [] { return new CDMSPFile(); });
}

}  // namespace halvarn
