/*
 * Works out what a file is from its name, without reading its contents. GetServiceCode sorts the
 * name into a service, and most other getters branch on that code to pick the fields or fixed
 * offsets they read. Service 0 goes to the name tables, through a query that can call back into
 * these same getters. Results are kept in members, marked by a flag or a sentinel value; passing
 * useCache as false computes them again and stores the new value.
 */
#include "missions/eumetcast_saf_file.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdlib>

#include "calibration/calibration.h"
#include "foundation/time_ex.h"
#include "missions/saf_name_tables.h"
#include "platform/format.h"

namespace halvarn {

namespace {

bool Is(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }
bool Begins(const std::string& a, const char* b) { return strncasecmp(a.c_str(), b, std::strlen(b)) == 0; }

// A negative index counts from the end, so -1 is the last field. A missing field and an empty one
// both come back empty; pass exists where the difference matters.
std::string Field(const std::string& text, int index, const char* separator, bool* exists = nullptr) {
    std::string field;
    const bool found = CAcquiredFile::GetField(text, index, separator, &field, false);
    if (exists) *exists = found;
    return found ? field : std::string();
}

// substr throws when the start lies beyond the end. Here a name that is too short yields an empty
// piece instead, so fixed offsets can be tried on names of any length.
std::string Mid(const std::string& t, size_t from, size_t count = std::string::npos) {
    return from >= t.size() ? std::string() : t.substr(from, count);
}

int Number(const std::string& t, size_t from, size_t count) { return SAFLeadingNumber(Mid(t, from, count)); }

// For fixed-width fields, which are filled up with "_" on the right; leading underscores are kept.
std::string TrimmedTrailing(std::string t) {
    while (!t.empty() && t.back() == '_') t.pop_back();
    return t;
}

// Strips both ends and keeps inner underscores: "__A_B_" becomes "A_B". A text of nothing but
// underscores becomes empty, and callers replace that with their own default.
std::string Trimmed(const std::string& t) {
    const size_t first = t.find_first_not_of('_');
    if (first == std::string::npos) return {};
    return t.substr(first, t.find_last_not_of('_') - first + 1);
}

// An "E-UNS_" name whose seventh character is "-" and which is at least length long.
bool UNSQualifies(const std::string& name, size_t length) { return name.size() >= length && name[6] == '-'; }

// GOES-13 to GOES-15 imager files: "goesNN.yyyy.ddd.hhmmss_channel" (algorithm 1 gives such
// names the service 0, so recognising them changes no other name).
bool IsGVARName(const std::string& name) {
    // The length test comes first because characters 4 to 6 are indexed directly below.
    if (name.size() < 8 || !Begins(name, "goes")) return false;
    if (!std::isdigit(static_cast<unsigned char>(name[4])) || !std::isdigit(static_cast<unsigned char>(name[5])) ||
        name[6] != '.')
        return false;
    bool has3 = false;
    Field(name, 3, ".", &has3);
    return has3 && name.find('_') != std::string::npos;
}

// 1 for a last extension "gz", 2 for "bz2", else 0.
int32_t NameCompression(const std::string& name) {
    bool dotted = false;
    const std::string ext = Field(name, -1, ".", &dotted);
    return !dotted ? 0 : Is(ext, "gz") ? 1 : Is(ext, "bz2") ? 2 : 0;
}

// In micrometres, with band n at index n - 1.
constexpr double kABIWavelengths[16] = {0.47, 0.64, 0.86, 1.37, 1.6, 2.2, 3.9,  6.2,
                                        6.9,  7.3,  8.4,  9.6,  10.3, 11.2, 12.3, 13.3};

}  // namespace

std::string EUMETCastSAFFileTypeName(int32_t code, bool withCode) {
    // The position is the type code. IsImage and the preview code test these numbers directly, so
    // a new type belongs at the end, together with the limit below.
    static const char* const kNames[] = {"Text",      "GRIB data",      "BUFR data",      "HDF data",    "HRIT data",
                                         "XML data",  "NetCDF data",    "Raster graphic", "Vector graphic",
                                         "Binary data", "Tar archive",  "Zip archive",    "CAP data"};
    std::string name = code >= 0 && code <= 12 ? kNames[code] : "Unknown";
    if (withCode && code != -1) name += StrFormat(" (%d)", code);
    return name;
}

std::string EUMETCastSAFServiceName(int32_t service) {
    // The position is the service code given by GetServiceCode.
    static const char* const kNames[] = {"EUMETCast",   "UNS",         "GOES ABI L1b",  "GOES GVAR",    "GOES ABI L2+",
                                         "GOES SEISS L1b", "GOES GLM L2", "GOES EXIS L1b", "GOES SUVI L1b"};
    return service >= 0 && service <= 8 ? kNames[service] : "Unknown";
}

CEUMETCastSAFFile::CEUMETCastSAFFile() { SetClassCode(kEUMETCastSAFFile); }

// The default constructor runs first, so the class code is set before the copy.
CEUMETCastSAFFile::CEUMETCastSAFFile(const CEUMETCastSAFFile& other) : CEUMETCastSAFFile() { CopyFrom(other); }

CEUMETCastSAFFile& CEUMETCastSAFFile::operator=(const CEUMETCastSAFFile& other) {
    if (this != &other) CopyFrom(other);
    return *this;
}

CEUMETCastSAFFile::~CEUMETCastSAFFile() = default;

bool CEUMETCastSAFFile::Open(const std::string& path, bool deleteOnClose) {
    if (!CAcquiredFile::Open(path, deleteOnClose)) return false;
    if (m_pFile) {
        std::fclose(m_pFile);
        // Cleared so that a later close does not act on a handle that is already closed.
        m_pFile = nullptr;
    }
    return true;
}

std::string CEUMETCastSAFFile::Descriptor() const {
    const std::string f0 = Field(m_strName, 0, "_");
    if (Begins(f0, "ABI")) return f0;
    return Field(m_strName, 1, "_");
}

// The order of the tests decides: "E-UNS_" first, then the GOES-R names, then GVAR, and 0 for the
// rest. "OR_ABI-L1b-RadM1-M6C01_G16_..." has the descriptor "ABI-L1b-RadM1-M6C01", whose level
// "L1b" and instrument "ABI" give 2. A GOES-R name with an unlisted level or instrument stays 0
// and is left to the name tables; the GVAR test is not tried on it.
int32_t CEUMETCastSAFFile::GetServiceCode(bool useCache) {
    if (useCache && m_bServiceCodeKnown) return m_nServiceCode;
    const std::string& name = m_strName;
    int32_t code = 0;
    if (!name.empty() && Begins(name, "E-UNS_")) {
        code = 1;
    } else if (!name.empty()) {
        const std::string f0 = Field(name, 0, "_");
        bool exists = Begins(f0, "ABI");
        std::string d = f0;
        if (!exists && Is(f0, "OR")) d = Field(name, 1, "_", &exists);
        if (exists) {
            const std::string level = Field(d, 1, "-"), instrument = Field(d, 0, "-");
            if (Is(level, "L1b")) {
                // The names write "SEIS" with one S at the end, unlike the service's display name.
                code = Is(instrument, "ABI") ? 2 : Is(instrument, "EXIS") ? 7 : Is(instrument, "SEIS") ? 5
                       : Is(instrument, "SUVI") ? 8 : 0;
            } else if (Is(level, "L2")) {
                code = Is(instrument, "ABI") ? 4 : Is(instrument, "GLM") ? 6 : 0;
            }
        } else if (IsGVARName(name)) {
            code = 3;
        }
    }
    m_nServiceCode = code;
    m_bServiceCodeKnown = true;
    return code;
}

std::string CEUMETCastSAFFile::GetServiceName(bool useCache) { return EUMETCastSAFServiceName(GetServiceCode(useCache)); }

int32_t CEUMETCastSAFFile::GetDataType(bool useCache) {
    switch (GetServiceCode(useCache)) {
    case 0: return 12;
    case 2: return 13;
    case 3: return 7;
    default: return -1;
    }
}

// The four callbacks are evaluated when a table rule asks for them, so unused values cost nothing.
// They capture this, so a query must not outlive its file. A rule must not ask for the very value
// being computed: that value is stored after the table returns, and the call would recurse without
// end.
SAFNameQuery CEUMETCastSAFFile::Query(bool useCache) {
    SAFNameQuery q;
    q.name = m_strName;
    q.source = [this, useCache] { return GetSourceName(useCache); };
    q.subtype = [this, useCache] { return GetSubtypeName(useCache); };
    q.productText = [this, useCache] { return GetProductText(useCache); };
    q.typeCode = [this, useCache] { return GetTypeCode(useCache); };
    q.compressed = NameCompression(m_strName) != 0;
    return q;
}

std::string CEUMETCastSAFFile::GetSourceName(bool useCache) {
    // Empty means not yet computed. That works because an empty result is turned into "Unknown"
    // before it is stored.
    if (useCache && !m_strSourceName.empty()) return m_strSourceName;
    const std::string& name = m_strName;
    std::string source;
    switch (const int32_t service = GetServiceCode(useCache)) {
    case 0: source = SAFTableSource(name); break;
    case 1:
        // The source takes nine characters from offset 29, so the name needs at least 38. A
        // shorter name, or a field of nothing but padding, falls back to "EUMETSAT".
        source = UNSQualifies(name, 38) ? TrimmedTrailing(Mid(name, 29, 9)) : std::string();
        if (source.empty()) source = "EUMETSAT";
        break;
    case 3: source = "GOES GVAR"; break;
    default: {
        bool exists = false;
        const std::string satellite = Field(name, 2, "_", &exists);
        // Drops the letter before the satellite number: "G16" becomes "GOES-16".
        source = exists ? "GOES-" + Mid(satellite, 1) : "Unknown";
        (void)service;
    }
    }
    if (source != "Unknown") source = Trimmed(source);
    if (source.empty()) source = "Unknown";
    m_strSourceName = source;
    return m_strSourceName;
}

int32_t CEUMETCastSAFFile::GetTypeCode(bool useCache) {
    if (useCache && m_bTypeCodeKnown) return m_nTypeCode;
    const std::string& name = m_strName;
    const size_t dots = static_cast<size_t>(std::count(name.begin(), name.end(), '.'));
    // Compressed by the name as it stands: between the decompression and the renaming the file
    // is already marked decompressed while its name still ends in ".gz" or ".bz2".
    const bool compressed = NameCompression(name) != 0;
    std::string e;
    // A compressed name carries its real extension in the last place but one: "x.nc.gz" gives
    // "nc". With too few dots, as in "x.gz", the part after the last "-" is tried instead.
    if (compressed ? dots >= 2 : dots >= 1) e = Field(name, compressed ? -2 : -1, ".");
    else e = Field(name, -1, "-");
    int32_t code = -1;
    switch (GetServiceCode(useCache)) {
    case 0: code = SAFTableTypeCode(Query(useCache), e); break;
    // UNS files are XML or else text, judged by the very last extension, even a compression one.
    case 1: code = Is(Field(name, -1, "."), "xml") ? 5 : 0; break;
    default: code = SAFExtensionTypeCode(e);
    }
    m_nTypeCode = code;
    m_bTypeCodeKnown = true;
    return code;
}

std::string CEUMETCastSAFFile::GetTypeName(bool withCode, bool, bool useCache) {
    return EUMETCastSAFFileTypeName(GetTypeCode(useCache), withCode);
}

std::string CEUMETCastSAFFile::GetSubtypeName(bool useCache) {
    // Just the non-table branches fill this cache. The table may return an empty sub-type on
    // purpose, which could not be told from a value not yet computed.
    if (useCache && !m_strSubtypeName.empty()) return m_strSubtypeName;
    const std::string& name = m_strName;
    std::string subtype;
    const int32_t service = GetServiceCode(useCache);
    if (IsGOESR(useCache)) {
        bool exists = false;
        // The whole name can be split at "-" because the descriptor holds the first hyphens:
        // "OR_ABI-L1b-RadM1-..." gives the level "L1b" and the sub-type "ABI-L1b".
        const std::string level = Field(name, 1, "-", &exists);
        subtype = Field(Descriptor(), 0, "-");
        if (exists) subtype += "-" + level;
    } else if (service == 3) {
        subtype = "GOES-" + Mid(Field(name, 0, "."), 4);
    } else if (service == 1) {
        if (UNSQualifies(name, 15)) subtype = TrimmedTrailing(Mid(name, 7, 8));
        // Without a usable fixed field, the text between the "E-UNS_" prefix and the last
        // underscore serves. The test for a position above 6 keeps the length of that piece from
        // underflowing.
        if (subtype.empty()) {
            const size_t last = name.rfind('_');
            subtype = last != std::string::npos && last > 6 ? Trimmed(name.substr(6, last - 6)) : std::string();
        }
    } else {
        // The table gives "Unknown" itself, and the empty sub-type where it is meant.
        return SAFTableSubtype(Query(useCache));
    }
    if (subtype.empty()) subtype = "Unknown";
    m_strSubtypeName = subtype;
    return m_strSubtypeName;
}

std::string CEUMETCastSAFFile::ComputeProduct(bool useCache) {
    const std::string& name = m_strName;
    const int32_t service = GetServiceCode(useCache);
    if (IsGOESR(useCache)) {
        bool band = false;
        // "OR_ABI-L1b-RadM1-M6C01_G16_..." yields "RadM1" and then "M6C01", joined as
        // "RadM1-M6C01". Cutting at "_" removes the satellite and time fields, which matters for
        // names whose descriptor ends after the third part.
        std::string product = Field(Field(name, 2, "-"), 0, "_");
        const std::string third = Field(name, 3, "-", &band);
        if (band) product += "-" + Field(third, 0, "_");
        return product;
    }
    if (service == 3) {
        // The channel ends at the first dot after the underscore, so a following extension is not
        // part of it. A single character becomes "Channel 1"; a longer one such as "vis" becomes
        // "Vis".
        std::string channel = Field(Field(name, 1, "_"), 0, ".");
        if (!channel.empty()) channel[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(channel[0])));
        return channel.size() == 1 ? "Channel " + channel : channel;
    }
    if (service == 1) {
        std::string product = UNSQualifies(name, 27) ? TrimmedTrailing(Mid(name, 16, 11)) : std::string();
        return product.empty() ? "Product" : product;
    }
    return SAFTableProduct(Query(useCache));
}

bool CEUMETCastSAFFile::GetNextProductName(std::string* out, bool useCache) {
    if (!out) return false;
    // A name is computed while the list of products is still empty. After that the base gets *out
    // as the caller left it.
    if (m_productNames.empty()) *out = Trimmed(ComputeProduct(useCache));  // empty becomes "Unknown" in the base
    return CAcquiredFile::GetNextProductName(out, useCache);
}

// The channel argument is ignored, since the file's name determines the channel. 0 means no
// channel and is cached like a real number, because the cache test accepts everything from 0 up.
int32_t CEUMETCastSAFFile::GetChannelNumber(const std::string&, bool useCache) {
    if (useCache && m_nChannelNumber >= 0) return m_nChannelNumber;
    int32_t number = 0;
    const int32_t service = GetServiceCode(useCache);
    if (service == 2) {
        const std::string product = GetProductText(useCache);
        // The band is the last two characters of the product text: "RadM1-M6C01" ends in "01",
        // which is band 1.
        number = product.empty() ? 0 : SAFLeadingNumber(product.substr(product.size() >= 2 ? product.size() - 2 : 0));
    } else if (service == 3) {
        bool exists = false;
        const std::string field = Field(m_strName, 1, "_", &exists);
        number = exists ? SAFLeadingNumber(field.substr(0, 1)) : 0;
    }
    m_nChannelNumber = number;
    return number;
}

double CEUMETCastSAFFile::GetWavelength(const std::string& channel, bool useCache) {
    if (useCache && m_dWavelength >= 0) return m_dWavelength;
    const int32_t number = GetChannelNumber(channel, useCache);
    // 0.0 stands for an unknown wavelength and is cached as well. The range test below keeps a
    // band number of 0 from indexing before the table.
    double wavelength = 0.0;
    switch (GetServiceCode(useCache)) {
    case 2:
        if (number >= 1 && number <= 16) wavelength = kABIWavelengths[number - 1];
        break;
    case 3:
        // The GVAR imager channels 1 to 4 and 6; number 5 gives 0.0.
        wavelength = number == 1 ? 0.63 : number == 2 ? 3.9 : number == 3 ? 6.48 : number == 4 ? 10.7
                     : number == 6 ? 13.3 : 0.0;
        break;
    default: break;
    }
    m_dWavelength = wavelength;
    return wavelength;
}

int32_t CEUMETCastSAFFile::GetChannelKind(const std::string& channel, bool useCache) {
    if (useCache && m_nChannelKind != -1) return m_nChannelKind;
    int32_t kind = -1;
    if (GetServiceCode(useCache) == 2) {
        const int32_t band = GetChannelNumber(channel, useCache);
        // Bands 1 and 2 are visible, 3 to 6 near infrared and 8 to 10 water vapour; 7 and 11 to 16
        // are the remaining infrared bands. IsThermalChannel counts kinds 1 and 3 as thermal, so a
        // change here changes its answer.
        if (band == 1 || band == 2) kind = 0;
        else if (band >= 3 && band <= 6) kind = 2;
        else if (band >= 8 && band <= 10) kind = 3;
        else if (band == 7 || (band >= 11 && band <= 16)) kind = 1;
    }
    m_nChannelKind = kind;
    return kind;
}

std::string CEUMETCastSAFFile::GetChannelKindName(const std::string& channel, bool shortForm, bool useCache) {
    return ChannelKindName(GetChannelKind(channel, useCache), shortForm);
}

int32_t CEUMETCastSAFFile::GetSpacecraftCode(bool useCache) {
    // A flag of its own is needed because -1 is a valid result, for a satellite that is not
    // listed.
    if (useCache && m_bSpacecraftCodeKnown) return m_nSpacecraftCode;
    int32_t code = -1;
    auto lastTwo = [](const std::string& t) { return t.size() >= 2 ? t.substr(t.size() - 2) : t; };
    if (IsGOESR(useCache)) {
        const std::string n = lastTwo(Field(m_strName, 2, "_"));
        code = n == "16" ? 46 : n == "17" ? 47 : n == "18" ? 48 : n == "19" ? 49 : -1;
    } else if (GetServiceCode(useCache) == 3) {
        const std::string n = lastTwo(Field(m_strName, 0, "."));
        code = n == "13" ? 24 : n == "14" ? 32 : n == "15" ? 33 : -1;
    }
    m_nSpacecraftCode = code;
    m_bSpacecraftCodeKnown = true;
    return code;
}

// Fills in the calendar fields as the name gives them, with either a month and day or a day of the
// year. Whether they form a real date is settled later, when GetTime asks for the seconds.
std::optional<SAFStamp> CEUMETCastSAFFile::NameStamp(bool useCache) {
    const std::string& name = m_strName;
    SAFStamp s;
    s.dated = true;
    if (IsGOESR(useCache)) {
        const std::string t = Field(name, 3, "_");
        // Offset 0 holds a letter, so the digits start at 1. "s20231001200206" reads as year 2023,
        // day 100, 12:00:20; the last digit is not used. Names that begin with "ABI" have month
        // and day in place of the day number, which moves the clock one place to the right.
        s.year = Number(t, 1, 4);
        if (Begins(name, "ABI")) {
            s.month = Number(t, 5, 2);
            s.day = Number(t, 7, 2);
            s.hour = Number(t, 9, 2);
            s.minute = Number(t, 11, 2);
            s.second = Number(t, 13, 2);
        } else {
            s.dayOfYear = Number(t, 5, 3);
            s.hour = Number(t, 8, 2);
            s.minute = Number(t, 10, 2);
            s.second = Number(t, 12, 2);
        }
        return s;
    }
    switch (GetServiceCode(useCache)) {
    case 3: {
        const std::string clock = Field(name, 3, ".");
        s.year = SAFLeadingNumber(Field(name, 1, "."));
        s.dayOfYear = SAFLeadingNumber(Field(name, 2, "."));
        s.hour = Number(clock, 0, 2);
        s.minute = Number(clock, 2, 2);
        s.second = Number(clock, 4, 2);
        return s;
    }
    case 1:
        if (UNSQualifies(name, 61)) {
            s.year = Number(name, 49, 4);
            s.month = Number(name, 53, 2);
            s.day = Number(name, 55, 2);
            s.hour = Number(name, 57, 2);
            s.minute = Number(name, 59, 2);
        }
        // Reached when the name is too short for the fixed offsets or has no year there. The stamp
        // is reset first, so that nothing from the first attempt mixes with the date in the last
        // field.
        if (s.year == 0) {
            const std::string t = Field(name, -1, "_");
            s = SAFStamp{};
            s.dated = true;
            s.year = Number(t, 0, 4);
            s.month = Number(t, 4, 2);
            s.day = Number(t, 6, 2);
            s.hour = Number(t, 8, 2);
            // Minutes and seconds are taken when the field is long enough to hold them:
            // "201801151230" has 12 characters and sets the minute but not the second.
            if (t.size() >= 12) s.minute = Number(t, 10, 2);
            if (t.size() >= 14) s.second = Number(t, 12, 2);
        }
        return s;
    case 0: return SAFTableTime(Query(useCache));
    default: return std::nullopt;
    }
}

int64_t CEUMETCastSAFFile::GetTime(bool useCache) {
    if (useCache && m_bDataTimeKnown) return m_nDataTime;
    const std::optional<SAFStamp> stamp = NameStamp(useCache);
    const std::optional<int64_t> seconds = stamp ? stamp->Seconds() : std::nullopt;
    if (seconds) m_nDataTime = *seconds;
    else if (m_nDataTime <= 0) m_nDataTime = GetTimeStamp();
    m_bDataTimeKnown = true;
    return m_nDataTime;
}

int32_t CEUMETCastSAFFile::GetSequenceNumber(bool) {
    const std::string& name = m_strName;
    if (!UNSQualifies(name, 46)) return 1;
    return Number(name, 37, 6) * 100 + Number(name, 44, 2);
}

bool CEUMETCastSAFFile::IsImage(bool useCache) {
    if (useCache && m_bIsImageKnown) return m_bIsImage;
    const int32_t type = GetTypeCode(useCache);
    // GRIB, BUFR, HDF, HRIT, netCDF and raster files. Text, XML, vector graphics, archives and
    // unknown types are left out.
    m_bIsImage = (type >= 1 && type <= 4) || type == 6 || type == 7;
    m_bIsImageKnown = true;
    return m_bIsImage;
}

bool CEUMETCastSAFFile::IsThermalChannel(const std::string& channel, bool useCache) {
    if (useCache && m_bThermalKnown) return m_bThermal;
    const int32_t kind = GetChannelKind(channel, useCache);
    m_bThermal = kind == 1 || kind == 3;
    m_bThermalKnown = true;
    return m_bThermal;
}

int32_t CEUMETCastSAFFile::GetCompressionCode(bool useCache) {
    // -1 means not yet computed, so 0 for an uncompressed name is cached too.
    if (useCache && m_nCompressionCode != -1) return m_nCompressionCode;
    m_nCompressionCode = NameCompression(m_strName);
    return m_nCompressionCode;
}

bool CEUMETCastSAFFile::IsCompressed(bool useCache) {
    if (useCache && m_bCompressedKnown) return m_bCompressed;
    m_bCompressed = GetCompressionCode(useCache) != 0;
    m_bCompressedKnown = true;
    return m_bCompressed;
}

std::string CEUMETCastSAFFile::GetCompressionName(bool withCode, bool, bool useCache) {
    const int32_t code = GetCompressionCode(useCache);
    std::string name = code == 0 ? "None" : code == 1 ? "GZip" : code == 2 ? "BZip2" : "Unknown";
    if (withCode && code != -1) name += StrFormat(" (%d)", code);
    return name;
}

CCalibration* CEUMETCastSAFFile::CreateCalibration(bool useCache) {
    if (!useCache || m_nCalibrationKind == -1) {
        const int32_t service = GetServiceCode(useCache);
        // The two GOES imager services share one calibration type. Any other service gives null,
        // which callers have to expect.
        m_nCalibrationKind = service == 2 || service == 3 ? kCalibrationType : -1;
    }
    return m_nCalibrationKind == -1 ? nullptr : CCalibration::CreateByType(m_nCalibrationKind);
}

std::string CEUMETCastSAFFile::GetDecompressedName(bool fullPath, bool) {
    const std::string& text = fullPath ? m_strPath : m_strName;
    const size_t dot = text.rfind('.');
    const size_t slash = text.rfind('/');
    // A dot before the last slash belongs to a folder, as in "/a.b/file", and the text is then
    // returned whole. Otherwise the last extension goes, whatever it is: "x.nc.gz" becomes "x.nc",
    // but "x.nc" would become "x", so the name should be known to be compressed.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return text;
    return text.substr(0, dot);
}

}  // namespace halvarn
