/*
 * Reads the NOAA records of an LRIT or HRIT file and derives from them its source, product name,
 * channel, time, segment position, compression and file names. Open reads the headers; the getters
 * then look up the kept segment, product and file name records and the annotation text, and many
 * of them branch on the product id and sub-id. Where the records are missing, several getters fall
 * back on CXRITFile. Service code, channel kind, wavelength and time are cached in members;
 * passing useCache as false derives them again.
 */
#include "missions/goes_lrit_file.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "calibration/calibration.h"
#include "foundation/time_ex.h"
#include "platform/format.h"
#include "transport/xrit_bytes.h"

namespace halvarn {

namespace {

// atoi of text[at, at + count); 0 where the text is shorter.
int Number(const std::string& text, size_t at, size_t count) {
    // substr throws when it starts beyond the end, hence the test. A field that is short or not
    // numeric gives 0, which DateOk refuses as a year, month or day.
    if (at >= text.size()) return 0;
    return std::atoi(text.substr(at, count).c_str());
}

bool DateOk(int year, int month, int day) {
    return year >= 1970 && year <= 3000 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool ClockOk(int hour, int minute, int second) {
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

bool BeginsWithNoCase(const std::string& text, const char* head) {
    return strncasecmp(text.c_str(), head, std::strlen(head)) == 0;
}

// The GOES imager products (GOES-E, GOES-8 to GOES-15) share their sub-ids.
bool IsImagerProduct(int id) { return id == 7 || (id >= 10 && id <= 15) || id == 38 || id == 39; }
bool IsGOESR(int id) { return id >= 16 && id <= 19; }

// The text between the n-th and the (n+1)-th separator (n from 1); empty when either is missing.
std::string Between(const std::string& text, char separator, int n) {
    // In "a-b-c" with "-", n = 1 gives "b"; n = 2 gives nothing, because no separator closes the
    // "c".
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
        at = text.find(separator, at);
        if (at == std::string::npos) return {};
        ++at;
    }
    const size_t end = text.find(separator, at);
    if (end == std::string::npos) return {};
    return text.substr(at, end - at);
}

}  // namespace

CGOESLRITFile::CGOESLRITFile() { SetClassCode(kGOESLRITFile); }

CAcquiredFile& CGOESLRITFile::CopyFrom(const CAcquiredFile& other) {
    CXRITFile::CopyFrom(other);
    // Only another file of this class has a nominal time to copy; for other classes the assignment
    // is skipped.
    if (const auto* goes = dynamic_cast<const CGOESLRITFile*>(&other)) m_nNominalTime = goes->m_nNominalTime;
    return *this;
}

void CGOESLRITFile::Reset() {
    CXRITFile::Clear(true);
    m_nNominalTime = 0;
}

bool CGOESLRITFile::Open(const std::string& path, bool deleteOnClose) {
    // Cleared before the base class opens the file, so that records and time of a file opened
    // earlier cannot be taken for those of this one.
    ResetHeaders();
    m_nNominalTime = 0;
    const bool opened = CXRITFile::Open(path, deleteOnClose);
    // Asks whether the file is open rather than what the base class returned; that result is
    // passed on unchanged, whatever the remaining headers bring.
    if (IsOpen()) ReadRemainingHeaders();
    return opened;
}

bool CGOESLRITFile::ReadHeader(uint8_t type) {
    if (!IsOpen()) return false;
    // Standard records and unknown higher types are left to the base class. What remains is the
    // range handled below, with 132, the file name record, as its default case.
    if (type < TGOESSegmentHeader::kType || type > 132) return CXRITFile::ReadHeader(type);
    // The NOAA records stay among the other records.
    switch (type) {
        case TGOESSegmentHeader::kType: return ReadKeptHeader(type, TGOESSegmentHeader::kLength);
        case TGOESProductHeader::kType: return ReadKeptHeader(type, TGOESProductHeader::kLength);
        case 131: return ReadKeptHeader(type, 7);
        default: return ReadKeptHeader(type, 4);  // a text record without text ends the header part
    }
}

bool CGOESLRITFile::GetSegmentHeader(TGOESSegmentHeader* header) const {
    // The fields start at offset 3, after the type byte and the two-byte record length.
    const uint8_t* r = FindOtherHeader(TGOESSegmentHeader::kType, TGOESSegmentHeader::kLength);
    if (!r) return false;
    // A null pointer turns the call into a test for the record, which the naming methods use.
    // Without the record the method returns false and leaves *header as it was.
    if (header) {
        header->imageId = XRITGet16(r + 3);
        header->sequenceNumber = XRITGet16(r + 5);
        header->firstColumn = XRITGet16(r + 7);
        header->firstLine = XRITGet16(r + 9);
        header->segmentCount = XRITGet16(r + 11);
        header->maxColumn = XRITGet16(r + 13);
        header->maxLine = XRITGet16(r + 15);
    }
    return true;
}

bool CGOESLRITFile::GetProductHeader(TGOESProductHeader* header) const {
    const uint8_t* r = FindOtherHeader(TGOESProductHeader::kType, TGOESProductHeader::kLength);
    if (!r) return false;
    if (header) {
        std::memcpy(header->agency, r + 3, 4);
        header->productId = XRITGet16(r + 7);
        header->productSubId = XRITGet16(r + 9);
        header->parameter = XRITGet16(r + 11);
        // Compression is a single byte, unlike the 16-bit fields before it. MarkDecompressed
        // overwrites this same byte in the kept record.
        header->compression = r[13];
    }
    return true;
}

std::string CGOESLRITFile::GetFileNameRecord() const {
    const uint8_t* r = FindOtherHeader(132, 4);
    if (!r) return {};
    // The recorded length includes the three bytes of type and length, so a record of 23 bytes
    // holds 20 characters. Names longer than kMaxFileName are cut.
    const size_t length = std::min<size_t>(XRITGet16(r + 1) - 3u, kMaxFileName);
    std::string name(reinterpret_cast<const char*>(r + 3), length);
    // A NUL-padded name ends at its first NUL.
    name.resize(std::strlen(name.c_str()));
    return name;
}

std::string CGOESLRITFile::GetAnnotation() const {
    return m_annotationHeader.recordLength != 0 ? m_annotationHeader.text : std::string();
}

int32_t CGOESLRITFile::GetServiceCode(bool useCache) {
    // A separate flag tells whether the code is known, because 0 is itself a valid result.
    if (useCache && m_bServiceCodeKnown) return m_nServiceCode;
    TGOESProductHeader product;
    int32_t service = 0;
    if (GetProductHeader(&product)) {
        const std::string annotation = GetAnnotation();
        const int id = product.productId;
        if (id == 4) {
            // All three marks must be present for service 0. An annotation with "seg" and "dat"
            // but no "res" gives 1, an empty one gives 0.
            const bool all = annotation.find("seg") != std::string::npos && annotation.find("res") != std::string::npos &&
                             annotation.find("dat") != std::string::npos;
            service = !annotation.empty() && !all ? 1 : 0;
        } else if (id == 6) {
            // Charts and texts marked by these two words give 0, as does an empty annotation;
            // other annotated products of this id give 1.
            service = !annotation.empty() && annotation.find("NWSchrt") == std::string::npos &&
                              annotation.find("NWSTEXT") == std::string::npos
                          ? 1
                          : 0;
        } else if (id == 9 || IsGOESR(id) || (id >= 20 && id <= 37)) {
            service = 1;
        } else if (id == 43) {
            service = annotation.rfind("IMG_", 0) == 0 ? 1 : 0;
        }
    }
    m_nServiceCode = service;
    m_bServiceCodeKnown = true;
    return service;
}

std::string CGOESLRITFile::GetSourceName(bool useCache) {
    TGOESProductHeader product;
    if (!GetProductHeader(&product)) return CXRITFile::GetSourceName(useCache);
    const int id = product.productId;
    switch (id) {
        case 3: return "MTSAT";
        case 4: return "METEOSAT";
        case 5: return "NOAA-16";
        case 7:
        case 40: return "GOES";
        case 38: return "GOES-8";
        case 39: return "GOES-9";
        default: break;
    }
    // Reached for ids without a case of their own: 13 gives "GOES-13", while 8 or 43 end up as
    // "NOAA".
    if (id >= 10 && id <= 19) return StrFormat("GOES-%hu", static_cast<unsigned short>(id));
    return "NOAA";
}

std::string CGOESLRITFile::GetTypeName(bool withCode, bool codeOnlyIfUnnamed, bool useCache) {
    if (m_primaryHeader.recordLength == 0) return "Unknown";
    return GOESLRITFileTypeName(GetTypeCode(useCache), withCode, codeOnlyIfUnnamed);
}

std::string CGOESLRITFile::GetSubtypeName(bool useCache) {
    TGOESProductHeader product;
    if (!GetProductHeader(&product)) return CXRITFile::GetSubtypeName(useCache);
    const int id = product.productId;
    std::string name;
    switch (id) {
        case 0: name = "Product"; break;
        // An administrative message counts as a weather service one when its annotation begins
        // with "NWS" in upper or lower case.
        case 1: name = BeginsWithNoCase(GetAnnotation(), "NWS") ? "NWS" : "Admin"; break;
        case 2: name = "Bulletin"; break;
        case 3: name = "MTSAT product"; break;
        case 4: name = "METEOSAT product"; break;
        case 5: name = "NOAA-16 product"; break;
        case 6: name = "NWS product"; break;
        case 7:
        case 40: name = "GOES product"; break;
        case 8: name = "DCS product"; break;
        case 9:
        case 42: name = "EMWIN product"; break;
        case 38: name = "GOES-8 product"; break;
        case 39: name = "GOES-9 product"; break;
        case 43: name = IsHRIT() ? "Himawari product" : "MTSAT product"; break;
        default:
            if (id >= 10 && id <= 19) name = StrFormat("GOES-%hu product", static_cast<unsigned short>(id));
            break;
    }
    // An id without a name here, such as 20, is left to the base class.
    return name.empty() ? CXRITFile::GetSubtypeName(useCache) : name;
}

int32_t CGOESLRITFile::GetSpacecraftCode(bool useCache) {
    TGOESProductHeader product;
    if (!GetProductHeader(&product)) return -1;
    switch (product.productId) {
        case 3: return 4;
        case 4: return 1;
        case 5: {
            // The sub-type's characters 5 and 6 ("NOAA-16 product") name the satellite.
            const std::string subtype = GetSubtypeName(useCache);
            return subtype.size() > 6 && Number(subtype, 5, 2) < 15 ? 7 : 11;
        }
        case 6: return 31;
        case 7: return 2;
        case 9:
        case 42: return 51;
        case 10: return 19;
        case 11: return 23;
        case 12: return 20;
        case 13: return 24;
        case 14: return 32;
        case 15: return 33;
        case 16: return 46;
        case 17: return 47;
        case 18: return 48;
        case 19: return 49;
        case 38: return 2;
        case 39: return 18;
        case 43: return IsHRIT() ? 50 : 30;
        default: return -1;
    }
}

int32_t CGOESLRITFile::GetGOESRChannel() const {
    // In an annotation beginning "OR_ABI-L2-CMIPF-M6C13_" the field is "ABI-L2-CMIPF-M6C13" and
    // the code "CMIPF", so the channel comes from the last two characters, 13.
    const std::string field = Between(GetAnnotation(), '_', 1);
    const std::string code = Between(field, '-', 2);
    // Only these two product families are taken to end in a channel number. Others give 0, so that
    // the digits at the end of their field are not mistaken for one.
    if (field.size() < 2 || !(code.rfind("CMIP", 0) == 0 || code.rfind("DMW", 0) == 0)) return 0;
    return std::atoi(field.substr(field.size() - 2).c_str());
}

std::string CGOESLRITFile::GetGOESRProductName() const {
    const std::string field = Between(GetAnnotation(), '_', 1);
    const std::string code = Between(field, '-', 2);
    std::string scene;
    if (!code.empty()) {
        const char last = code.back();
        // The scene is the last letter of the code, or the last two characters where it ends in 1
        // or 2: "CMIPF" gives "F", "CMIPM1" gives "M1".
        scene = (last == '1' || last == '2') && code.size() >= 2 ? code.substr(code.size() - 2) : code.substr(code.size() - 1);
    }
    // CMIP products go without a product word, as channel and scene name them: "CMIPM1" on channel
    // 13 becomes "IR13 Meso 1". "DMWF" on channel 8 keeps its word and becomes "DMW WV08 FD".
    std::string name = code.rfind("CMIP", 0) == 0 ? std::string() : code.substr(0, code.size() - scene.size());
    const int channel = GetGOESRChannel();
    if (channel >= 1 && channel <= 16) {
        const char* label = channel <= 2 ? "VS" : channel <= 6 ? "NI" : (channel >= 8 && channel <= 10) ? "WV" : "IR";
        if (!name.empty()) name += " ";
        name += StrFormat("%s%02d", label, channel);
    }
    if (!scene.empty()) {
        const char* text = scene == "F" ? "FD" : scene == "M1" ? "Meso 1" : scene == "M2" ? "Meso 2" : scene == "C" ? "CONUS" : nullptr;
        if (text) {
            if (!name.empty()) name += " ";
            name += text;
        }
    }
    return name;
}

bool CGOESLRITFile::GetNextProductName(std::string* out, bool useCache) {
    TGOESProductHeader product;
    // The name is worked out only while the list of product names is empty; later calls go
    // straight to the base class, as do calls with a null out.
    if (out && m_productNames.empty() && GetProductHeader(&product)) {
        const int id = product.productId, sub = product.productSubId;
        const unsigned short parameter = product.parameter;
        const std::string annotation = GetAnnotation();
        std::string name;
        // Sub-ids come in pairs: the odd one is the full disk, the even one a sector numbered by
        // the product parameter. The callers derive the band from (sub - 1) / 2.
        auto sector = [&](const char* fullDisk, const char* sectorFormat) {
            name = sub % 2 == 1 ? std::string(fullDisk) : StrFormat(sectorFormat, parameter);
        };
        // The annotation's text after the last "-" up to the next ".lrit" (charts, EMWIN).
        auto afterLastDash = [&]() {
            // Text files and files without a primary header give no name here, so the callers use
            // "Product".
            if (m_primaryHeader.recordLength == 0 || m_primaryHeader.fileTypeCode == 2) return std::string();
            const size_t dash = annotation.rfind('-');
            if (dash == std::string::npos) return std::string();
            const size_t end = annotation.find(".lrit", dash + 1);
            return annotation.substr(dash + 1, end == std::string::npos ? std::string::npos : end - dash - 1);
        };
        switch (id) {
            case 1: name = "Message"; break;
            case 2: name = "Bulletin"; break;
            case 8:
            case 42: name = "Product"; break;
            case 3:
                if (sub == 1) name = "IR full disk";
                else if (sub == 2) name = StrFormat("IR sector %hu", parameter);
                else if (sub == 3) name = "VIS full disk";
                else if (sub == 4) name = StrFormat("VIS sector %hu", parameter);
                break;
            case 4: {
                static const char* const kBands[] = {"IR", "VIS", "WV"};
                // Sub-id 4 with parameter 2 takes band (4 - 1) / 2 = 1 and, being even, becomes
                // "VIS sector 2". The bounds keep the index within the three bands.
                if (sub >= 1 && sub <= 6) {
                    const std::string band = kBands[(sub - 1) / 2];
                    sector((band + " full disk").c_str(), (band + " sector %hu").c_str());
                }
                break;
            }
            case 5:
                if (sub == 1) name = std::string("IR polar ") + (parameter == 0 ? "north" : parameter == 1 ? "south" : "");
                else if (sub == 2) name = "IR Mercator";
                break;
            case 6:
                if (!IsHRIT()) {
                    const size_t underscore = annotation.find('_');
                    if (underscore != std::string::npos) {
                        const size_t end = annotation.find("dat", underscore + 1);
                        name = annotation.substr(underscore + 1,
                                                 end == std::string::npos ? std::string::npos : end - underscore - 1);
                    }
                } else {
                    name = afterLastDash();
                }
                if (name.empty()) name = "Product";
                break;
            case 9:
                name = afterLastDash();
                if (name.empty()) name = "Product";
                break;
            case 43: {
                static const char* const kBands[] = {"VIS", "IR1", "IR2", "IR3", "IR4"};
                if (sub >= 1 && sub <= 10) {
                    const std::string band = kBands[(sub - 1) / 2];
                    sector((band + " full disk").c_str(), (band + " sector %hu").c_str());
                }
                break;
            }
            default:
                if (IsImagerProduct(id) && sub >= 1 && sub <= 30) {
                    static const char* const kBands[] = {"IR", "VIS", "WV"};
                    static const char* const kAreas[] = {"full disk", "north", "south", "US"};
                    // Ten sub-ids belong to each band: 23 gives band 2 and place 2, "WV south"; 15
                    // gives band 1 and place 4, which is past the named areas, so "VIS special 1".
                    const int band = (sub - 1) / 10, within = (sub - 1) % 10;
                    name = std::string(kBands[band]) + " " +
                           (within < 4 ? std::string(kAreas[within]) : StrFormat("special %d", within - 3));
                } else if (IsGOESR(id)) {
                    name = GetGOESRProductName();
                }
                break;
        }
        // A sub-id outside the known ranges leaves the name empty, and the base class then answers
        // instead.
        if (!name.empty()) return TakeOnlyProductName(name, out);
    }
    return CXRITFile::GetNextProductName(out, useCache);
}

int32_t CGOESLRITFile::GetChannelKind(const std::string&, bool useCache) {
    // -1 means both not yet derived and not known, so a kind that could not be determined is
    // derived again on the next call.
    if (useCache && m_nChannelKind != -1) return m_nChannelKind;
    TGOESProductHeader product;
    int32_t kind = -1;
    if (GetProductHeader(&product)) {
        const int id = product.productId, sub = product.productSubId;
        if (IsImagerProduct(id)) {
            kind = sub >= 1 && sub <= 10 ? 1 : sub >= 11 && sub <= 20 ? 0 : sub >= 21 && sub <= 30 ? 3 : -1;
        } else if (id == 3) {
            kind = sub == 1 || sub == 2 ? 1 : sub == 3 || sub == 4 ? 0 : -1;
        } else if (id == 4) {
            // In HRIT files the sub-ids of this product are not used to tell the bands apart; they
            // all get kind 5.
            if (IsHRIT()) kind = 5;
            else kind = sub == 1 || sub == 2 ? 1 : sub == 3 || sub == 4 ? 0 : sub == 5 || sub == 6 ? 3 : -1;
        } else if (id == 5) {
            kind = sub == 1 || sub == 2 ? 1 : -1;
        } else if (id == 6 || id == 9 || id == 42) {
            kind = 5;
        } else if (IsGOESR(id)) {
            const int channel = GetGOESRChannel();
            // The groups match the labels in GetGOESRProductName: VS is 0, NI is 2, WV is 3 and IR
            // is 1. Channel 7 belongs to the last group although it lies between NI and WV.
            // Products without a channel get 6.
            kind = channel == 1 || channel == 2                          ? 0
                   : channel >= 3 && channel <= 6                        ? 2
                   : channel >= 8 && channel <= 10                       ? 3
                   : channel == 7 || (channel >= 11 && channel <= 16)    ? 1
                                                                         : 6;
        } else if (id == 43) {
            kind = sub == 1 || sub == 2 ? 0 : sub >= 3 && sub <= 10 ? 1 : -1;
        }
    }
    m_nChannelKind = kind;
    return kind;
}

std::string CGOESLRITFile::GetChannelKindName(const std::string& channel, bool shortForm, bool useCache) {
    return ChannelKindName(GetChannelKind(channel, useCache), shortForm);
}

int32_t CGOESLRITFile::GetChannelNumber(const std::string&, bool) {
    TGOESProductHeader product;
    return GetProductHeader(&product) && IsGOESR(product.productId) ? GetGOESRChannel() : 0;
}

double CGOESLRITFile::GetWavelength(const std::string&, bool useCache) {
    // A negative value means not yet derived. An unknown wavelength is stored as 0.0 and so,
    // unlike an unknown channel kind, is served from the cache.
    if (useCache && m_dWavelength >= 0.0) return m_dWavelength;
    static const double kGOESR[] = {0.47, 0.64, 0.86, 1.37, 1.6, 2.2, 3.9, 6.2, 6.9, 7.3, 8.4, 9.6, 10.3, 11.2, 12.3, 13.3};
    TGOESProductHeader product;
    double wavelength = 0.0;
    if (GetProductHeader(&product)) {
        const int id = product.productId, sub = product.productSubId;
        if (IsImagerProduct(id)) {
            wavelength = sub >= 1 && sub <= 10 ? 10.7 : sub >= 11 && sub <= 20 ? 0.7 : sub >= 21 && sub <= 30 ? 6.6 : 0.0;
        } else if (IsGOESR(id)) {
            const int channel = GetGOESRChannel();
            if (channel >= 1 && channel <= 16) wavelength = kGOESR[channel - 1];
        } else if (id == 43) {
            static const double kHimawari[] = {0.7, 11.0, 12.0, 6.7, 3.7};
            // Two sub-ids share a band, so 3 and 4 both give index 1, 11.0. The order must stay
            // that of the band names in GetNextProductName.
            if (sub >= 1 && sub <= 10) wavelength = kHimawari[(sub - 1) / 2];
        }
    }
    m_dWavelength = wavelength;
    return wavelength;
}

// Returns 0 when no time can be derived, which GetTime takes as a sign to look elsewhere. Each
// product family keeps its time in a different place and form.
int64_t CGOESLRITFile::TimeFromHeaders() {
    TGOESProductHeader product;
    if (!GetProductHeader(&product)) return 0;
    const int id = product.productId;
    const std::string annotation = GetAnnotation();
    // Without a "-" the find gives npos and the head is the whole annotation.
    const std::string head = annotation.substr(0, annotation.find('-'));
    if (IsImagerProduct(id)) {
        const std::string value = GetAncillaryValue("Time of frame start");
        int year = 0, dayOfYear = 0, hour = 0, minute = 0, second = 0, month = 0, day = 0;
        // The value has the form year/day of year/hour:minute:second. In "2010/032/12:30:00" day
        // 32 becomes 1 February; %d reads the leading zero as decimal. Fewer than five numbers
        // give no time.
        if (std::sscanf(value.c_str(), "%d/%d/%d:%d:%d", &year, &dayOfYear, &hour, &minute, &second) != 5) return 0;
        if (!DayOfYearToMonthDay(dayOfYear, year, month, day)) return 0;
        return UTCSecondsFromDate(year, month, day, hour, minute, second);
    }
    if (id == 4) {
        // The annotation starts with fourteen digits: four for the year, then two each for month,
        // day, hour, minute and second.
        const int year = Number(head, 0, 4), month = Number(head, 4, 2), day = Number(head, 6, 2);
        if (!DateOk(year, month, day)) return 0;
        return UTCSecondsFromDate(year, month, day, Number(head, 8, 2), Number(head, 10, 2), Number(head, 12, 2));
    }
    if ((id == 6 && IsImage(true)) || id == 9) {
        const size_t firstUnderscore = head.find('_');
        // With at least four underscores in the head, the time is the fourteen characters after
        // the fourth. The count also guarantees that the loop below finds all four, so its
        // position never comes from a failed search.
        if (firstUnderscore != std::string::npos && firstUnderscore != 0 &&
            std::count(head.begin(), head.end(), '_') >= 4) {
            size_t at = 0;
            for (int i = 0; i < 4; ++i) at = head.find('_', at) + 1;
            const std::string stamp = head.substr(at, 14);
            const int year = Number(stamp, 0, 4), month = Number(stamp, 4, 2), day = Number(stamp, 6, 2);
            const int hour = Number(stamp, 8, 2), minute = Number(stamp, 10, 2), second = Number(stamp, 12, 2);
            if (stamp.size() == 14 && DateOk(year, month, day) && ClockOk(hour, minute, second))
                return UTCSecondsFromDate(year, month, day, hour, minute, second);
            // A bad stamp ends the search here; the digits-only layout below is not tried on a
            // head with this many underscores.
            return 0;
        }
        // The second layout, for product 6 alone, has the time at the very start of a head without
        // underscores, down to the minute. Seconds are set to 0.
        if (id == 6 && head.find('_', 1) == std::string::npos && head.size() > 10) {
            const int year = Number(head, 0, 4), month = Number(head, 4, 2), day = Number(head, 6, 2);
            const int hour = Number(head, 8, 2), minute = Number(head, 10, 2);
            if (DateOk(year, month, day) && ClockOk(hour, minute, 0))
                return UTCSecondsFromDate(year, month, day, hour, minute, 0);
        }
        return 0;
    }
    if (IsGOESR(id)) {
        size_t at = 0;
        for (int i = 0; i < 3 && at != std::string::npos; ++i) {
            // A failed search leaves npos, which stops the loop and makes the test below return 0.
            at = annotation.find('_', at);
            if (at != std::string::npos) ++at;
        }
        if (at == std::string::npos || at + 1 > annotation.size()) return 0;
        // The skipped character is a letter. In "s20200451230150" the digits then read as year
        // 2020, day of year 045, 12:30:15; the last digit is not used.
        const size_t from = at + 1;  // two characters after the third "_"
        const size_t end = annotation.find('_', from);
        const std::string stamp = annotation.substr(from, end == std::string::npos ? std::string::npos : end - from);
        const int year = Number(stamp, 0, 4), dayOfYear = Number(stamp, 4, 3);
        const int hour = Number(stamp, 7, 2), minute = Number(stamp, 9, 2), second = Number(stamp, 11, 2);
        int month = 0, day = 0;
        if (!DayOfYearToMonthDay(dayOfYear, year, month, day) || !DateOk(year, month, day) ||
            !ClockOk(hour, minute, second))
            return 0;
        return UTCSecondsFromDate(year, month, day, hour, minute, second);
    }
    // The time starts at offset 12, after a prefix such as "IMG_DK01IR1_", and runs to the minute,
    // which makes 24 characters. GetCanonicalName and GetImageBaseName use that same length.
    if (id == 43 && m_annotationHeader.recordLength > 15) {
        const int year = Number(annotation, 12, 4), month = Number(annotation, 16, 2), day = Number(annotation, 18, 2);
        if (!DateOk(year, month, day)) return 0;
        return UTCSecondsFromDate(year, month, day, Number(annotation, 20, 2), Number(annotation, 22, 2), 0);
    }
    return 0;
}

int64_t CGOESLRITFile::GetTime(bool useCache) {
    if (useCache && m_bDataTimeKnown) return m_nDataTime;
    const int64_t time = TimeFromHeaders();
    // A time from the headers wins. Failing that, a nominal time already held, for instance from
    // CopyFrom, is kept, and the file's time stamp is the last resort.
    if (time > 0) m_nNominalTime = time;
    else if (m_nNominalTime <= 0) m_nNominalTime = GetTimeStamp();
    m_nDataTime = m_nNominalTime;
    m_bDataTimeKnown = true;
    return m_nDataTime;
}

int32_t CGOESLRITFile::GetSegmentNumber(bool useCache) {
    TGOESSegmentHeader segment;
    if (!GetSegmentHeader(&segment)) return CXRITFile::GetSegmentNumber(useCache);
    TGOESProductHeader product;
    // Sequence numbers are taken to start at 0, so 3 is segment 4. HRIT files of product 43 count
    // from 1, so there 3 is segment 3, but a 0 still becomes 1.
    if (GetProductHeader(&product) && product.productId == 43 && IsHRIT() && segment.sequenceNumber > 0)
        return segment.sequenceNumber;
    return segment.sequenceNumber + 1;
}

int32_t CGOESLRITFile::GetLastSegmentNumber(bool useCache) { return GetSegmentCount(useCache); }

int32_t CGOESLRITFile::GetSegmentCount(bool) {
    TGOESSegmentHeader segment;
    // A file without a segment header counts as a single segment; the base class is not asked
    // here, unlike for the segment's number and first line.
    return GetSegmentHeader(&segment) ? segment.segmentCount : 1;
}

int32_t CGOESLRITFile::GetSegmentFirstColumn(const std::string& channel, bool useCache) {
    TGOESSegmentHeader segment;
    return GetSegmentHeader(&segment) ? segment.firstColumn : CXRITFile::GetSegmentFirstColumn(channel, useCache);
}

int32_t CGOESLRITFile::GetSegmentFirstLine(const std::string& channel, bool useCache) {
    TGOESSegmentHeader segment;
    return GetSegmentHeader(&segment) ? segment.firstLine : CXRITFile::GetSegmentFirstLine(channel, useCache);
}

bool CGOESLRITFile::IsCompressed(bool useCache) {
    TGOESProductHeader product;
    // Rice data is decompressed packet by packet by the transport layer.
    if (GetProductHeader(&product)) return product.compression != 0 && product.compression != 1;
    // Reached without a product header only. With one, codes 0 and 1 both count as not compressed,
    // although GetCompressionCode still reports 1.
    return CXRITFile::IsCompressed(useCache);
}

int32_t CGOESLRITFile::GetCompressionCode(bool useCache) {
    TGOESProductHeader product;
    if (GetProductHeader(&product)) return product.compression;
    return CXRITFile::GetCompressionCode(useCache);
}

std::string CGOESLRITFile::GetCompressionName(bool withCode, bool codeOnlyIfUnnamed, bool useCache) {
    return GOESLRITCompressionName(GetCompressionCode(useCache), withCode, codeOnlyIfUnnamed);
}

bool CGOESLRITFile::MarkDecompressed() {
    const bool base = CXRITFile::MarkDecompressed();
    uint8_t* r = FindOtherHeader(TGOESProductHeader::kType, TGOESProductHeader::kLength);
    if (!r) return false;
    // Written into the kept record itself, so GetCompressionCode and IsCompressed see 0 from now
    // on. Without a product header the result is false whatever the base class returned.
    r[13] = 0;
    return base;
}

CCalibration* CGOESLRITFile::CreateCalibration(bool useCache) {
    // Only files of type 0 get a calibration; for others the caller receives a null pointer.
    if (GetTypeCode(useCache) != 0) return nullptr;
    TGOESProductHeader product;
    // The service code decides between two calibrations, 26 for service 1 and 12 otherwise, and
    // product 43 overrides both with 13.
    int type = GetServiceCode(useCache) == 1 ? 26 : 12;
    if (GetProductHeader(&product) && product.productId == 43) type = 13;
    return CCalibration::CreateByType(type);
}

void CGOESLRITFile::SplitAnnotation(std::string* title, std::string* extension) const {
    const std::string annotation = PlainNameComponent(GetAnnotation());
    // The extension starts at the last dot and keeps it, so "a.b.lrit" splits into "a.b" and
    // ".lrit", and title + extension gives the text back.
    const size_t dot = annotation.rfind('.');
    *title = dot == std::string::npos ? annotation : annotation.substr(0, dot);
    *extension = dot == std::string::npos ? std::string() : annotation.substr(dot);
}

std::string CGOESLRITFile::GetCanonicalName(bool canonical, bool fullPath, bool useCache) {
    if (!canonical) return CXRITFile::GetCanonicalName(canonical, fullPath, useCache);
    std::string name;
    const std::string recorded = GetFileNameRecord();
    bool refused = false;
    // The sources are tried in order: file name record, EMWIN time and counter stamp, annotation.
    // A record that is present but refused ends the chain, so the annotation is not used in its
    // place.
    if (!recorded.empty()) {
        name = PlainNameComponent(recorded);
        refused = name.empty();
    } else if (m_primaryHeader.recordLength != 0 && m_primaryHeader.fileTypeCode == 214) {
        name = StrFormat("EMWIN_%s_%016llX.lrit", CTimeEx(GetTime(useCache)).FormatUTC("%Y%m%d_%H%M%S").c_str(),
                         static_cast<unsigned long long>(m_nCounterStamp));
    } else if (!GetAnnotation().empty()) {
        std::string title, extension;
        SplitAnnotation(&title, &extension);
        TGOESProductHeader product;
        const bool himawari = GetProductHeader(&product) && product.productId == 43 && IsHRIT();
        // Segments that share an annotation need the number to get different names: "chart.lrit"
        // as segment 4 becomes "chart_004.lrit". A title with "seg" in its annotation, or a
        // Himawari title longer than its 24 characters, is left as it is.
        if (!title.empty() && !(himawari && title.size() > 24)) {
            if (GetSegmentHeader(nullptr) && GetAnnotation().find("seg") == std::string::npos)
                title += StrFormat("_%03d", GetSegmentNumber(useCache));
        }
        name = title.empty() ? std::string() : title + extension;
    }
    if (name.empty()) {
        // The refusal is recorded after the base class has made its name, so this reason is the
        // one that remains.
        std::string fallback = CXRITFile::GetCanonicalName(canonical, fullPath, useCache);
        // A file name record that is no plain file name never names a file.
        if (refused) m_strNameRefusal = "the file name record is not one plain file name";
        return fallback;
    }
    // A usable name clears the reason left by an earlier call.
    m_strNameRefusal.clear();
    return fullPath ? InFolderOf(m_strPath, name) : name;
}

std::string CGOESLRITFile::GetImageBaseName(bool fullPath, bool useCache) {
    std::string title, extension;
    SplitAnnotation(&title, &extension);
    if (title.empty()) return CXRITFile::GetImageBaseName(fullPath, useCache);
    // What tells segments apart is removed, so that the segments of one image arrive at the same
    // base name. Files without a segment header keep the full title.
    if (GetSegmentHeader(nullptr)) {
        TGOESProductHeader product;
        // Cuts whatever follows the minute of the time: a title such as "IMG_DK01IR1_" with twelve
        // digits and "_003" loses the "_003".
        if (GetProductHeader(&product) && product.productId == 43 && IsHRIT()) title = title.substr(0, 24);
        const size_t seg = title.find("seg");
        if (seg != std::string::npos) {
            // Removes "seg" and the digits after it: "xseg012y" becomes "xy". The cast is needed
            // because isdigit is undefined for negative char values.
            size_t end = seg + 3;
            while (end < title.size() && std::isdigit(static_cast<unsigned char>(title[end]))) ++end;
            title.erase(seg, end - seg);
        }
    }
    const std::string name = title + extension;
    return fullPath ? InFolderOf(m_strPath, name) : name;
}

std::string GOESLRITCompressionName(int32_t code, bool withCode, bool codeOnlyIfUnnamed) {
    const char* name = nullptr;
    switch (code) {
        case 0: name = "None"; break;
        case 1: name = "Rice"; break;
        case 2: name = "JPEG"; break;
        case 3: name = "JPEG 2000"; break;
        case 4: name = "PNG"; break;
        case 5: name = "GIF"; break;
        case 6: name = "TIFF"; break;
        case 10: name = "PKZip"; break;
        default: break;
    }
    std::string text = name ? name : "Unknown";
    // With codeOnlyIfUnnamed the number appears just where no name is known: 1 gives "Rice" and 7
    // gives "Unknown (7)". Without it 1 gives "Rice (1)".
    if (withCode && (!name || !codeOnlyIfUnnamed)) text += StrFormat(" (%d)", code);
    return text;
}

std::string GOESLRITFileTypeName(int32_t type, bool withCode, bool codeOnlyIfUnnamed) {
    const char* name = type == 130 ? "DCS data" : type == 214 ? "EMWIN data" : nullptr;
    // Only the two types named here are handled; the rest take their name, and their use of the
    // two flags, from XRITFileTypeName.
    if (!name) return XRITFileTypeName(type, withCode, codeOnlyIfUnnamed);
    std::string text = name;
    // The type has a name at this point, so codeOnlyIfUnnamed suppresses the number: 130 gives
    // "DCS data" with it and "DCS data (130)" without it.
    if (withCode && !codeOnlyIfUnnamed) text += StrFormat(" (%d)", type);
    return text;
}

}  // namespace halvarn
