#pragma once
// CAHRPTFile: the polar-orbiter file of one Metop AHRPT instrument stream of one pass (class
// code 210): the packets of one APID, stored one after the other. It names the file
// ("20100601_123045_0103.ahrpt"), places it in the product tree (source "AHRPT", the
// instrument as type, the packet type as sub-type, the field as product), gives the image
// geometry of the AVHRR streams (APIDs 103 and 104) and makes packets of its APID.
#include <cstdint>
#include <string>

#include "navigation/polar_orbiter_file.h"
#include "orbits/polar_time_codes.h"

namespace halvarn {

class CAHRPTPacket;

struct TAHRPTFileRecord : TPolarOrbiterFileRecord {
    uint8_t spacecraft = 0;
    int16_t apid = -1;
};

// What IndexPackets found in the file.
struct TAHRPTPacketCounts {
    int packets = 0;    // read whole
    int rejected = 0;   // incomplete, another APID, failed error control or no time code
    int repeated = 0;   // a line already filled
    int unplaced = 0;   // no line (before the first packet, or beyond the last line)
};

class CAHRPTFile : public CPolarOrbiterFile {
public:
    static constexpr int32_t kFormatVersion = 3;

    CAHRPTFile();
    explicit CAHRPTFile(const TAHRPTFileRecord& record);
    ~CAHRPTFile() override;

    CAcquiredFile& CopyFrom(const CAcquiredFile& other) override;
    void Reset() override;
    std::string GetCanonicalName(bool canonical, bool fullPath, bool useCache) override;
    // After the polar-orbiter part: version, spacecraft, APID, first and last time code,
    // headers flag (versions below 3: 0).
    void Serialize(CArchiveStream& ar) override;
    std::string GetDescription(bool useCache) override;
    int32_t GetServiceCode(bool useCache) override;
    std::string GetServiceName(bool useCache) override;
    int32_t GetDataType(bool useCache) override;
    std::string GetSourceName(bool useCache) override;
    int32_t GetTypeCode(bool useCache) override;
    std::string GetTypeName(bool withCode, bool codeOnlyIfUnnamed, bool useCache) override;
    std::string GetSubtypeName(bool useCache) override;
    bool GetNextProductName(std::string* out, bool useCache) override;
    bool IsImage(bool useCache) override;
    int32_t GetColumns(const std::string& channel, bool useCache) override;
    int32_t GetLines(const std::string& channel, bool useCache) override;
    int32_t GetImageLines(const std::string& channel, bool useCache) override;
    int32_t GetBitsPerPixel(const std::string& channel, bool useCache) override;
    std::string GetPreviewName(const std::string& product, bool fullPath, bool withStamp, bool useCache) override;
    double GetFirstLineTime() override;
    double GetLastLineTime() override;
    bool IsPrimaryStream() override;
    bool IsSecondaryStream() override;
    CDataUnit* CreateDataUnit() override;

    CAHRPTPacket* CreatePacketFromBytes(const void* bytes, uint64_t length);
    // "YYYYMMDD_hhmmss_AAAA...": all seven fields, a real date and time; false otherwise.
    static bool ParseName(const std::string& name, int* apid, int64_t* time);

    // Reads the packets of the data file in order and lines them: the first packet is line
    // 0, every later one the nearest line of its time code (its ordinal in the file goes into
    // the line map), then the line table is rebuilt, the first and last time codes kept and,
    // for AVHRR, the channel statistics counted. False when the file cannot be read.
    bool IndexPackets(TAHRPTPacketCounts* counts = nullptr);

    uint8_t GetSpacecraft() const { return spacecraft_; }
    int GetAPID() const { return apid_; }
    bool HasPacketHeaders() const { return headers_ != 0; }
    void SetPacketHeaders(bool headers) { headers_ = headers ? 1 : 0; }
    const CCCSDSLevel1TimeCode& GetFirstTimeCode() const { return first_; }
    const CCCSDSLevel1TimeCode& GetLastTimeCode() const { return last_; }
    void SetTimeCodes(const CCCSDSLevel1TimeCode& first, const CCCSDSLevel1TimeCode& last);

private:
    void ClearAHRPT(bool full);
    bool IsAVHRR() const { return apid_ == 103 || apid_ == 104; }
    std::string Stamp() const;  // "YYYYMMDD_hhmmss" of the pass

    uint8_t spacecraft_ = 0;
    int16_t apid_ = -1;
    CCCSDSLevel1TimeCode first_, last_;
    int32_t headers_ = 1;
};

// Instrument code and names of an APID (the product tree's type, sub-type and product).
int AHRPTInstrumentCode(int apid);
const char* AHRPTInstrumentName(int code);  // null for a code without a name
const char* AHRPTPacketTypeName(int apid);
std::string AHRPTFieldName(int apid);

// Makes the factory answer class code 210 with this class (call once at start-up).
void RegisterAHRPTFileClass();

}  // namespace halvarn
