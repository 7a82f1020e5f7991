/*
 * Provides the transport layers of the xRIT links, which check packets, pass their data to the
 * file functions of the CCSDS base class and create the file object of the mission. The GOES
 * layers do more: from the headers of the current file in m_pFileState they choose a packet
 * decompressor, bound the file size and, on completion, make the headers describe decoded data.
 * CreateXRITTransportLayer picks the layer class from the link key.
 */
#include "transport/xrit_transport_layers.h"

#include <sys/stat.h>

#include <algorithm>
#include <new>

#include "transport/acquired_file.h"
#include "transport/goes_lrit_records.h"
#include "transport/packet_decompressor.h"
#include "transport/xrit_file.h"

namespace halvarn {

namespace {

// A new object of the mission class of the code, told the layer's service (-1: the class
// finds it); the generic xRIT reader carrying the code when no mission library has
// registered one.
CAcquiredFile* NewMissionFile(int32_t classCode, int32_t service = -1) {
    try {
        if (CAcquiredFile* file = CreateServiceFile(classCode, service)) return file;
        // In this free function the name means the global factory; inside the layer classes it
        // would find their own member CreateAcquiredFile.
        if (CAcquiredFile* file = CreateAcquiredFile(classCode)) return file;
        return new CXRITStandInFile(classCode);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The GOES file of the current state with its NOAA header; null when either is missing.
CXRITFile* GOESFileOf(CTransportLayerFileStatus* state, TGOESNOAAHeader* noaa) {
    if (!state || !state->m_pFile) return nullptr;
    // The cast gives null for a file object that is not an xRIT file, so callers can use the
    // result without a further type check.
    auto* file = dynamic_cast<CXRITFile*>(state->m_pFile);
    return file && ReadGOESNOAAHeader(*file, noaa) ? file : nullptr;
}

// Size of the decoded image in bits: 100 columns, 50 lines and 8 bits per pixel give 40000.
uint64_t ImageBits(CXRITFile& file) {
    const int64_t columns = file.GetColumns("", true), lines = file.GetLines("", true);
    const int64_t bits = file.GetBitsPerPixel("", true);
    // Zero or negative values mean the size is unknown. Cast to unsigned, a negative one would
    // turn into a huge size.
    if (columns <= 0 || lines <= 0 || bits <= 0) return 0;
    return uint64_t(columns) * uint64_t(lines) * uint64_t(bits);
}

}  // namespace

std::string CXRITTransportLayerSettings::GetDefaultFolder() const {
    const std::string folder = CTransportLayerSettings::GetDefaultFolder();
    // An empty folder stays empty; adding the suffix would make it a path at the file system root.
    if (folder.empty()) return {};
    // Both "/work" and "/work/" give "/work/Data/XRIT".
    return folder.back() == '/' ? folder + "Data/XRIT" : folder + "/Data/XRIT";
}

// --- xRIT ------------------------------------------------------------------------------------

CXRITTransportLayer::CXRITTransportLayer(const std::string& workingFolder) : CCCSDSTransportLayer(workingFolder) {
    m_nMaxDataFieldSize = CXRITCPPDU::kMaxDataField;
}

CXRITTransportLayer::~CXRITTransportLayer() = default;

// Replaces both settings objects, so values set in the old ones are lost. The derived layers call
// it in their constructors, and their NewSettings makes the same type.
void CXRITTransportLayer::UseXRITSettings() {
    m_pSharedSettings = std::make_unique<CXRITTransportLayerSettings>();
    m_pWorkingSettings = std::make_unique<CXRITTransportLayerSettings>();
}

bool CXRITTransportLayer::CheckPacket(CCPPDU* packet) { return packet && m_crc.VerifyPacket(packet); }

// Adapts the packet interface to StartFileData. The packet itself is only tested for null, since
// its data and properties arrive as separate arguments.
bool CXRITTransportLayer::StartFile(CCPPDU* packet, bool checked, bool decompressed, bool secondaryHeader,
                                    uint16_t apid, uint8_t flags, uint16_t, const uint8_t* data, uint64_t* size,
                                    bool* success, bool* complete) {
    if (!packet) return false;
    return StartFileData(flags, checked, decompressed, secondaryHeader, apid, data, size, success, complete);
}

// The checked, decompressed, secondary header and APID values matter only when a file starts, so
// they are ignored for the data that follows.
bool CXRITTransportLayer::AppendToFile(CCPPDU* packet, bool, bool, bool, uint16_t, uint8_t flags, uint16_t,
                                       const uint8_t* data, uint64_t* size, bool* success, bool* complete) {
    if (!packet) return false;
    return AppendFileData(flags, data, size, success, complete);
}

// --- GK-2A -----------------------------------------------------------------------------------

CGK2ALRITTransportLayer::CGK2ALRITTransportLayer(const std::string& workingFolder)
    : CXRITTransportLayer(workingFolder) {
    m_sourcePatterns = {"*.lrit"};
    UseXRITSettings();
}
CGK2ALRITTransportLayer::~CGK2ALRITTransportLayer() = default;
// The three GK-2A layers share one class code; the service number 0, 1 or 2 tells their files
// apart.
CAcquiredFile* CGK2ALRITTransportLayer::CreateAcquiredFile(CTransportLayerFileStatus*) {
    return NewMissionFile(CAcquiredFile::kCOMSXRITFile, 0);
}
std::unique_ptr<CLayerSettings> CGK2ALRITTransportLayer::NewSettings() const {
    return std::make_unique<CXRITTransportLayerSettings>();
}

CGK2AHRITTransportLayer::CGK2AHRITTransportLayer(const std::string& workingFolder)
    : CXRITTransportLayer(workingFolder) {
    m_sourcePatterns = {"*.hrit"};
    UseXRITSettings();
}
CGK2AHRITTransportLayer::~CGK2AHRITTransportLayer() = default;
CAcquiredFile* CGK2AHRITTransportLayer::CreateAcquiredFile(CTransportLayerFileStatus*) {
    return NewMissionFile(CAcquiredFile::kCOMSXRITFile, 1);
}
std::unique_ptr<CLayerSettings> CGK2AHRITTransportLayer::NewSettings() const {
    return std::make_unique<CXRITTransportLayerSettings>();
}

// Derives from the CCSDS layer directly, not from CXRITTransportLayer, because it has its own data
// field limit and its own CRC. That is why it sets up the settings itself and repeats the two
// forwarding methods below.
CGK2AUHRITTransportLayer::CGK2AUHRITTransportLayer(const std::string& workingFolder)
    : CCCSDSTransportLayer(workingFolder) {
    m_nMaxDataFieldSize = CGK2AUHRITCPPDU::kMaxDataField;
    m_sourcePatterns = {"*.uhrit"};
    m_pSharedSettings = std::make_unique<CXRITTransportLayerSettings>();
    m_pWorkingSettings = std::make_unique<CXRITTransportLayerSettings>();
    // If this allocation fails the layer still exists, but m_pCRC stays null and CheckPacket then
    // rejects every packet.
    try {
        m_pCRC = std::make_unique<CGK2AUHRITCPPDUCRC>();
    } catch (const std::bad_alloc&) {
    }
}
CGK2AUHRITTransportLayer::~CGK2AUHRITTransportLayer() = default;
CAcquiredFile* CGK2AUHRITTransportLayer::CreateAcquiredFile(CTransportLayerFileStatus*) {
    return NewMissionFile(CAcquiredFile::kCOMSXRITFile, 2);
}
bool CGK2AUHRITTransportLayer::CheckPacket(CCPPDU* packet) { return packet && m_pCRC && m_pCRC->VerifyPacket(packet); }
bool CGK2AUHRITTransportLayer::StartFile(CCPPDU* packet, bool checked, bool decompressed, bool secondaryHeader,
                                         uint16_t apid, uint8_t flags, uint16_t, const uint8_t* data, uint64_t* size,
                                         bool* success, bool* complete) {
    if (!packet) return false;
    return StartFileData(flags, checked, decompressed, secondaryHeader, apid, data, size, success, complete);
}
bool CGK2AUHRITTransportLayer::AppendToFile(CCPPDU* packet, bool, bool, bool, uint16_t, uint8_t flags, uint16_t,
                                            const uint8_t* data, uint64_t* size, bool* success, bool* complete) {
    if (!packet) return false;
    return AppendFileData(flags, data, size, success, complete);
}
std::unique_ptr<CLayerSettings> CGK2AUHRITTransportLayer::NewSettings() const {
    return std::make_unique<CXRITTransportLayerSettings>();
}

// --- GOES ------------------------------------------------------------------------------------

CGOESXRITTransportLayer::CGOESXRITTransportLayer(const std::string& workingFolder)
    : CXRITTransportLayer(workingFolder) {
    UseXRITSettings();
}
CGOESXRITTransportLayer::~CGOESXRITTransportLayer() = default;

CAcquiredFile* CGOESXRITTransportLayer::CreateAcquiredFile(CTransportLayerFileStatus*) {
    // No service is passed, so the mission class has to find it from the file.
    return NewMissionFile(CAcquiredFile::kGOESLRITFile);
}

std::unique_ptr<CLayerSettings> CGOESXRITTransportLayer::NewSettings() const {
    return std::make_unique<CXRITTransportLayerSettings>();
}

// True with a null decompressor means the packet data is to be stored as it comes. False means
// that no decompressor can be provided: the argument is null, the compression code is not handled
// or memory ran out.
bool CGOESXRITTransportLayer::CreatePacketDecompressor(CPacketDecompressor** decompressor) {
    if (!decompressor) return false;
    *decompressor = nullptr;
    TGOESNOAAHeader noaa;
    CXRITFile* file = GOESFileOf(m_pFileState, &noaa);
    // Without an xRIT file or its NOAA header nothing says the data is compressed, so it passes
    // unchanged.
    if (!file) return true;
    switch (noaa.compression) {
        case 0: case 2: case 3: case 4: case 5: case 6: case 10:
            return true;  // whole-file forms: the session layer's business
        case 1:
            break;
        default:
            return false;
    }
    // These defaults hold when the Rice record is absent or fails the checks below. Its three
    // values are taken together or not at all, so a record with 15 pixels per block, an odd
    // number, also loses its flags and line count.
    int options = 0x31, pixelsPerBlock = 16, linesPerPacket = 1;
    TGOESRiceHeader rice;
    if (ReadGOESRiceHeader(*file, &rice) && rice.pixelsPerBlock % 2 == 0 && rice.pixelsPerBlock >= 4 &&
        rice.pixelsPerBlock <= 64 && rice.scanLinesPerPacket >= 1) {
        options = rice.flags;
        pixelsPerBlock = rice.pixelsPerBlock;
        linesPerPacket = rice.scanLinesPerPacket;
    }
    // Bits per pixel and columns come from the file's own headers, so those must have been read
    // before this is called.
    try {
        *decompressor = new CRiceDecompressor(options, file->GetBitsPerPixel("", true), pixelsPerBlock,
                                              file->GetColumns("", true), linesPerPacket);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// For Rice-coded files the bound must leave room for the decoded image. With a declared size of
// 3000 bytes, 200 header bytes and an image of 40000 bits, the result is 200 + 5000 = 5200. Adding
// 7 before dividing rounds a partial byte up.
uint64_t CGOESXRITTransportLayer::GetFileSizeBound() {
    const uint64_t declared = CCCSDSTransportLayer::GetFileSizeBound();
    TGOESNOAAHeader noaa;
    CXRITFile* file = GOESFileOf(m_pFileState, &noaa);
    if (!file || noaa.compression != 1) return declared;
    // The transport file header may count the compressed bytes; the file holds them decoded.
    const uint64_t decoded = file->GetHeaderLength() + (ImageBits(*file) + 7) / 8;
    // The larger size wins, so an image of unknown size, counted as 0 bits, does not lower the
    // declared bound. The cap comes last because the image dimensions are taken from received
    // data.
    return std::min<uint64_t>(std::max(declared, decoded), kMaxFileSize);
}

// Applies only to files whose packets were Rice-coded. The headers are changed first and the base
// class completes the file last, so it finds the file object already describing decoded data.
bool CGOESXRITTransportLayer::CompleteFile() {
    TGOESNOAAHeader noaa;
    if (CXRITFile* file = GOESFileOf(m_pFileState, &noaa); file && noaa.compression == 1) {
        // The image's size, never more than the data the file holds behind its headers.
        uint64_t bits = ImageBits(*file);
        struct stat st {};
        // If the file cannot be examined, the size worked out from the image stands.
        if (::stat(m_pFileState->m_strPath.c_str(), &st) == 0) {
            const uint64_t header = file->GetHeaderLength();
            // With 200 header bytes, a file of 2700 bytes holds 2500 * 8 = 20000 bits, and that
            // replaces an image size of 40000. A file no longer than its headers counts as 0; the
            // plain subtraction would wrap round.
            const uint64_t held = uint64_t(st.st_size) > header ? (uint64_t(st.st_size) - header) * 8 : 0;
            bits = std::min(bits, held);
        }
        file->m_primaryHeader.dataFieldLength = bits;
        file->MarkDecompressed();
        SetGOESCompressionCode(*file, 0);
    }
    return CXRITTransportLayer::CompleteFile();
}

CGOESLRITTransportLayer::CGOESLRITTransportLayer(const std::string& workingFolder)
    : CGOESXRITTransportLayer(workingFolder) {
    m_sourcePatterns = {"*.lrit"};
}
CGOESLRITTransportLayer::~CGOESLRITTransportLayer() = default;

// Differs from the LRIT layer only in its source patterns: it takes files with either extension.
CGOESHRITTransportLayer::CGOESHRITTransportLayer(const std::string& workingFolder)
    : CGOESXRITTransportLayer(workingFolder) {
    m_sourcePatterns = {"*.lrit", "*.hrit"};
}
CGOESHRITTransportLayer::~CGOESHRITTransportLayer() = default;

CElectroXRITTransportLayer::CElectroXRITTransportLayer(const std::string& workingFolder)
    : CXRITTransportLayer(workingFolder) {
    m_sourcePatterns = {"L-?\?\?-GOMS*.", "H-?\?\?-GOMS*."};
    UseXRITSettings();
}
CElectroXRITTransportLayer::~CElectroXRITTransportLayer() = default;
CAcquiredFile* CElectroXRITTransportLayer::CreateAcquiredFile(CTransportLayerFileStatus*) {
    return NewMissionFile(CAcquiredFile::kElectroXRITFile);
}
std::unique_ptr<CLayerSettings> CElectroXRITTransportLayer::NewSettings() const {
    return std::make_unique<CXRITTransportLayerSettings>();
}

// Keys must match exactly, including case. The caller gets a new object, or null for an empty key
// or when memory runs out.
CCCSDSTransportLayer* CreateXRITTransportLayer(const std::string& linkKey, const std::string& workingFolder) {
    try {
        if (linkKey == "goes-lrit") return new CGOESLRITTransportLayer(workingFolder);
        if (linkKey == "goes-hrit") return new CGOESHRITTransportLayer(workingFolder);
        if (linkKey == "gk2a-lrit") return new CGK2ALRITTransportLayer(workingFolder);
        if (linkKey == "gk2a-hrit") return new CGK2AHRITTransportLayer(workingFolder);
        if (linkKey == "gk2a-uhrit") return new CGK2AUHRITTransportLayer(workingFolder);
        if (linkKey == "electro-lrit" || linkKey == "electro-hrit") return new CElectroXRITTransportLayer(workingFolder);
        // Any other key that is not empty gets the plain layer, which checks packets and builds
        // files but sets no source patterns and no xRIT settings of its own.
        if (!linkKey.empty()) return new CXRITTransportLayer(workingFolder);
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}

}  // namespace halvarn
