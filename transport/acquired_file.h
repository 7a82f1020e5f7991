#pragma once
// CAcquiredFile: the object through which every later stage sees one received file. The base
// knows only the data file on disk; the file classes of each mission (and CXRITFile) answer
// what the file is from its headers or its name. The base holds the cache of every derived
// answer, the defaults that hold when a class knows nothing better, the persistent class code
// with its factory, the archive stream of saved file objects, and the name-cutting helpers.
//
// Paths are POSIX paths: the name is the part after the last '/'.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace halvarn {

class CArchiveStream;
class CCalibration;

class CAcquiredFile {
public:
    // Persistent class codes (written first in every saved object).
    enum ClassCode : int32_t {
        kPlainFile = 1,
        kEUMETCastSAFFile = 10,
        kMTGFCIFile = 20,
        kMTGLIFile = 21,
        kXRITFile = 100,
        kMSGXRITFile = 110,
        kEUMETCastUNSFile = 111,
        kGOESLRITFile = 120,
        kJMAXRITFile = 130,
        kCOMSXRITFile = 140,
        kElectroXRITFile = 150,
        kPolarOrbiterFile = 200,
        kAHRPTFile = 210,
        kDMSPFile = 220,
    };
    // Per-channel properties kept in the channel tables.
    enum ChannelTable { kTableChannelKind, kTableChannelNumber, kTableColumns, kTableLines, kTableFirstColumn,
                        kTableImageLines, kTableBitsPerPixel, kTableSignificantBits, kChannelTableCount };

    static constexpr int kStreamVersion = 2;
    // The data time that stands for "unknown": 1970-01-01 23:59:59.
    static constexpr int64_t kUnknownTime = 86399;

    CAcquiredFile();
    // An empty object that already names its data file (SetPath; nothing is opened).
    explicit CAcquiredFile(const std::string& path);
    CAcquiredFile(const CAcquiredFile&) = delete;
    CAcquiredFile& operator=(const CAcquiredFile&) = delete;

    // --- Virtual operations, in slot order ---------------------------------------------------
    virtual ~CAcquiredFile();
    virtual CAcquiredFile& CopyFrom(const CAcquiredFile& other);
    virtual void Reset();
    virtual std::string GetCanonicalName(bool canonical, bool fullPath, bool useCache);
    virtual bool Open(const std::string& path, bool deleteOnClose);
    virtual bool WriteHeaders(std::FILE* file);
    virtual void Serialize(CArchiveStream& ar);
    virtual uint64_t GetHeaderLength();
    virtual uint64_t GetDataOffset();
    virtual uint64_t GetDataLengthBits();
    virtual uint64_t GetDataLength();
    virtual std::string GetDescription(bool useCache);
    virtual int32_t GetServiceCode(bool useCache);
    virtual std::string GetServiceName(bool useCache);
    virtual int32_t GetDataType(bool useCache);
    virtual std::string GetSourceName(bool useCache);
    virtual int32_t GetTypeCode(bool useCache);
    virtual std::string GetTypeName(bool withCode, bool codeOnlyIfUnnamed, bool useCache);
    virtual std::string GetSubtypeName(bool useCache);
    virtual bool GetFirstProductName(std::string* out, bool useCache);
    virtual bool GetNextProductName(std::string* out, bool useCache);
    virtual int32_t GetChannelKind(const std::string& channel, bool useCache);
    virtual std::string GetChannelKindName(const std::string& channel, bool shortForm, bool useCache);
    virtual int32_t GetPlaneKind(const std::string& channel, bool useCache);
    virtual int32_t GetChannelNumber(const std::string& channel, bool useCache);
    virtual double GetWavelength(const std::string& channel, bool useCache);
    virtual int32_t GetSpacecraftCode(bool useCache);
    virtual std::string GetSpacecraftName(bool useCache);
    virtual int32_t GetPassDirection();
    virtual std::string GetPassDirectionName(bool shortForm);
    virtual int64_t GetFileTime();
    virtual int64_t GetTime(bool useCache);
    virtual int64_t GetTimeStamp();
    virtual int32_t GetSequenceNumber(bool useCache);
    virtual int32_t GetSegmentNumber(bool useCache);
    virtual int32_t GetFirstSegmentNumber(bool useCache);
    virtual int32_t GetLastSegmentNumber(bool useCache);
    virtual int32_t GetSegmentCount(bool useCache);
    virtual bool IsImage(bool useCache);
    virtual int32_t GetColumns(const std::string& channel, bool useCache);
    virtual int32_t GetLines(const std::string& channel, bool useCache);
    virtual int32_t GetBitsPerPixel(const std::string& channel, bool useCache);
    virtual int32_t GetSignificantBits(const std::string& channel, bool useCache);
    virtual int32_t GetSegmentFirstColumn(const std::string& channel, bool useCache);
    virtual int32_t GetSegmentFirstLine(const std::string& channel, bool useCache);
    virtual int32_t GetImageLines(const std::string& channel, bool useCache);
    virtual bool IsThermalChannel(const std::string& channel, bool useCache);
    virtual bool IsColumnOrderReversed(bool useCache);
    virtual bool IsLineOrderReversed(bool useCache);
    virtual bool IsEncrypted(bool useCache);
    virtual bool MarkDecrypted();
    virtual std::string GetDecryptedName(bool fullPath);
    virtual bool IsCompressed(bool useCache);
    virtual int32_t GetCompressionCode(bool useCache);
    virtual std::string GetCompressionName(bool withCode, bool codeOnlyIfUnnamed, bool useCache);
    virtual bool MarkDecompressed();
    virtual int32_t GetByteOrder(bool useCache);
    // A new calibration through the calibration factory, owned by the caller; base: none.
    virtual CCalibration* CreateCalibration(bool useCache);
    virtual std::string GetDecompressedName(bool fullPath, bool useCache);
    virtual std::string GetImageBaseName(bool fullPath, bool useCache);
    virtual std::string GetPreviewName(const std::string& product, bool fullPath, bool withStamp, bool useCache);
    virtual std::string GetInfoName(bool fullPath, bool useCache);

    // --- Non-virtual operations ----------------------------------------------------------------
    int32_t GetClassCode() const { return m_nClassCode; }
    void SetPath(const std::string& path);
    const std::string& GetPath() const { return m_strPath; }
    const std::string& GetName() const { return m_strName; }
    void SetDeleteOnClose(bool flag) { m_bDeleteOnClose = flag; }
    bool IsDeleteOnClose() const { return m_bDeleteOnClose; }
    int64_t GetArchiveTime() const { return m_nArchiveTime; }
    bool IsOpen() const { return m_pFile != nullptr; }
    bool CloseFile();
    void Clear(bool resetArchiveTime);
    void ClearCache(bool force);
    std::string GetProductText(bool useCache);
    // Moves the data file to its canonical name (or the stamped form of it when that name is
    // taken); out path receives the current path in every case.
    bool RenameToCanonicalName(std::string* outPath);
    // The data field, padded to alignment. False with errno set when the file could not be
    // opened or read (EMFILE, EIO ...), with errno 0 when the headers give no readable field.
    bool ReadData(std::vector<uint8_t>& buffer, uint64_t& size, uint32_t alignment, bool shrink);
    bool ReadDataAsText(std::string& text);
    static bool GetField(const std::string& text, int index, const std::string& separator, std::string* field,
                         bool rest);
    bool GetNameField(int index, const std::string& separator, std::string* field, bool rest) const;
    uint64_t GetCounterStamp() const { return m_nCounterStamp; }
    bool IsStampInName() const { return m_bStampInName; }
    bool IsDecrypted() const { return m_bDecrypted; }
    bool IsDecompressed() const { return m_bDecompressed; }
    // Why the name the file's headers give was not taken (empty when it was, or when there
    // was none); a file class that refuses a name sets it in GetCanonicalName.
    const std::string& GetCanonicalNameRefusal() const { return m_strNameRefusal; }

    // True for one plain file-name component: not empty, ".", or "..", no '/', '\', NUL or
    // control character, at most 255 bytes. why (optional) says what is wrong.
    static bool IsSafeFileName(const std::string& name, std::string* why = nullptr);
    // A name from received headers reduced to one plain file-name component: the part after
    // its last '/' or '\\', when that is a safe file name; empty otherwise.
    static std::string PlainNameComponent(const std::string& name);
    // The name placed in the folder of path (the bare name when path has no folder).
    static std::string InFolderOf(const std::string& path, const std::string& name);

protected:
    // Makes name the file's one product name and hands it out (false when out of memory).
    bool TakeOnlyProductName(const std::string& name, std::string* out);
    // Subclass constructors set their class code after the base is built.
    void SetClassCode(int32_t code) { m_nClassCode = code; }
    // The open data file (null when closed).
    std::FILE* File() { return m_pFile; }
    // Total length of the data file in bytes through a handle of its own; -1 when it
    // cannot be examined.
    int64_t MeasureFile() const;

    int64_t m_nDataTime = kUnknownTime;
    int64_t m_nArchiveTime = 0;
    int32_t m_nByteOrder = -1;
    int32_t m_nClassCode = kPlainFile;
    std::string m_strPath;
    std::string m_strName;
    bool m_bDeleteOnClose = false;
    std::FILE* m_pFile = nullptr;
    uint64_t m_nCounterStamp = 0;
    bool m_bStampInName = false;
    bool m_bArchiveTimeFixed = false;
    bool m_bServiceCodeFixed = false;
    bool m_bSpacecraftCodeFixed = false;
    std::string m_strNameRefusal;

    // The cache of derived values.
    std::string m_strDescription;
    std::string m_strSourceName;
    std::string m_strSubtypeName;
    std::string m_strProductText;
    int32_t m_nServiceCode = -1;
    int32_t m_nTypeCode = -1;
    int32_t m_nChannelKind = -1;
    int32_t m_nChannelNumber = -1;
    int32_t m_nSpacecraftCode = -1;
    int32_t m_nColumns = -1;
    int32_t m_nLines = -1;
    int32_t m_nBitsPerPixel = -1;
    int32_t m_nSignificantBits = -1;
    int32_t m_nCompressionCode = -1;
    int32_t m_nCalibrationKind = -1;
    int32_t m_nSegmentNumber = 0;
    int32_t m_nFirstSegment = 0;
    int32_t m_nLastSegment = 0;
    int32_t m_nSegmentCount = 0;
    double m_dWavelength = -1.0;
    std::map<std::string, int32_t> m_channelTables[kChannelTableCount];
    int32_t m_channelScalars[kChannelTableCount];
    std::map<std::string, double> m_wavelengthTable;
    std::vector<std::string> m_productNames;
    int m_nProductCursor = -1;
    bool m_bIsImage = false, m_bIsImageKnown = false;
    bool m_bThermal = false, m_bThermalKnown = false;
    bool m_bEncrypted = false, m_bEncryptedKnown = false;
    bool m_bCompressed = false, m_bCompressedKnown = false;
    bool m_bByteOrderKnown = false;
    bool m_bDataTimeKnown = false;
    bool m_bServiceCodeKnown = false;
    bool m_bTypeCodeKnown = false;
    bool m_bSpacecraftCodeKnown = false;
    bool m_bDecrypted = false;
    bool m_bDecompressed = false;
};

// --- Texts --------------------------------------------------------------------------------------
std::string ChannelKindName(int32_t kind, bool shortForm);
int32_t PlaneKindOfChannelKind(int32_t kind);
int32_t MapChannelKindForOutput(int32_t kind);
std::string ByteOrderName(int32_t order);
// The satellite name of a code from the image-display satellite table, or the given name
// when it is not empty.
std::string SatelliteNameText(int32_t code, const std::string& name);
// " preview" occurs in the name after its first character.
bool IsPreviewFileName(const std::string& name);

// --- Factory and saved objects --------------------------------------------------------------
// A new, empty object of the class of a code: 1, 10, 100, 110, 111, 120 and 130, and 200, 210
// and 220 once the polar-orbiter classes are registered; null for any other code. Mission
// libraries register their classes for their codes; until they do, the xRIT codes are
// answered by the generic xRIT file (walking all its headers as a mission class would) and
// code 10 by a plain file, each carrying the code asked for.
CAcquiredFile* CreateAcquiredFile(int32_t classCode);
using AcquiredFileMaker = std::function<CAcquiredFile*()>;
// False for a code the factory does not make.
bool RegisterAcquiredFileClass(int32_t classCode, AcquiredFileMaker maker);
void UnregisterAcquiredFileClass(int32_t classCode);

// The mission classes the transport layers make themselves, told their service (0 LRIT,
// 1 HRIT, 2 UHRIT): the classes the factory above does not make (140) and the ones it does.
// Null when no class is registered for the code (the layer then uses the factory).
using ServiceFileMaker = std::function<CAcquiredFile*(int32_t service)>;
bool RegisterServiceFileClass(int32_t classCode, ServiceFileMaker maker);
void UnregisterServiceFileClass(int32_t classCode);
CAcquiredFile* CreateServiceFile(int32_t classCode, int32_t service);

int32_t ReadAcquiredFileClassCode(CArchiveStream& ar);
int32_t ReadAcquiredFileClassCodeFromPath(const std::string& path);
CAcquiredFile* ReadAcquiredFile(CArchiveStream& ar, int32_t expectedCode);
CAcquiredFile* LoadAcquiredFile(const std::string& path, int32_t expectedCode);
// Writes the class code and the object stream (through a new file replacing the old).
bool WriteAcquiredFile(CArchiveStream& ar, CAcquiredFile& file);
bool SaveAcquiredFile(const std::string& path, CAcquiredFile& file);

}  // namespace halvarn
