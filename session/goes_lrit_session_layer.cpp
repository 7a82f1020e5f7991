/*
 * Brings files that carry a NOAA compression code into their final form before the base layer
 * extracts and archives them. Decompress lets the base step run first and then branches on the
 * code: 1 is marked as done, 2 to 6 may go to DescribePicture, 10 goes to Unzip. Both picture
 * routes measure the payload and share ApplyPictureHeaders. Headers change in the file object
 * first and reach the disk afterwards, so both routes keep copies and put them back when the write
 * fails.
 */
#include "session/goes_lrit_session_layer.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "foundation/path_utils.h"
#include "platform/file_helpers.h"
#include "platform/format.h"
#include "platform/image_kit/image_kit.h"
#include "session/compressed_data.h"
#include "session/session_layer_status.h"
#include "transport/goes_lrit_records.h"
#include "transport/session_layer_job.h"
#include "transport/xrit_file.h"

namespace halvarn {

namespace {

// Both picture routes require this file type. ApplyPictureHeaders then sets type 0, so a file that
// has been described is not described a second time.
constexpr uint8_t kTextFile = 2;

bool EqualNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// False for content the image kit does not take as a picture.
bool MeasurePicture(const uint8_t* data, size_t size, image_kit::TPictureInfo* picture) {
    try {
        *picture = image_kit::ProbePicture(data, size);
        return true;
    } catch (const CImageKitError&) {
        return false;
    }
}

}  // namespace

// The whole range check comes first, so a refusal leaves the headers untouched: width and height
// must fit 16 bits, the pixel depth 8 bits. A width of 70000 is refused; an 800 x 600 GIF of 8
// bits with code 5 gets NC 800, NL 600, NB 8 and compression flag 1. The file on disk is left to
// the caller.
bool ApplyPictureHeaders(CXRITFile& file, const image_kit::TPictureInfo& picture, int noaaCode) {
    if (picture.width <= 0 || picture.width > 0xFFFF || picture.height <= 0 || picture.height > 0xFFFF ||
        picture.bitsPerPixel <= 0 || picture.bitsPerPixel > 0xFF)
        return false;
    TXRITImageStructureHeader& s = file.m_imageStructureHeader;
    // A record length of zero means the record is absent. The total header length grows in that
    // case alone, so applying the headers again does not count the record twice.
    if (s.recordLength == 0) file.m_primaryHeader.totalHeaderLength += TXRITImageStructureHeader::kLength;
    s.headerType = CXRITFile::kImageStructure;
    s.recordLength = TXRITImageStructureHeader::kLength;
    s.NB = static_cast<uint8_t>(picture.bitsPerPixel);
    s.NC = static_cast<uint16_t>(picture.width);
    s.NL = static_cast<uint16_t>(picture.height);
    file.m_primaryHeader.fileTypeCode = 0;
    if (noaaCode == 2) s.compressionFlag = 2;
    else if (noaaCode >= 4 && noaaCode <= 6) s.compressionFlag = 1;
    file.ClearCache(false);
    return true;
}

CGOESLRITSessionLayerSettings::CGOESLRITSessionLayerSettings() {
    const CRawArchive defaults;
    // ArchiveByType looks an archive up by the type name of the file, so these strings must equal
    // the names the file object reports.
    for (const char* name : {"GTS message", "Alpha-numeric text", "DCS data", "EMWIN data"}) AddArchive(name, &defaults);
}

CGOESLRITSessionLayer::CGOESLRITSessionLayer(const std::string& workingFolder) : CXRITSessionLayer(workingFolder) {
    try {
        // The base constructor has already made records of its own settings class; both are
        // replaced to match NewSettings. If either allocation fails both are dropped, so no mixed
        // pair remains.
        m_pSharedSettings = std::make_unique<CGOESLRITSessionLayerSettings>();
        m_pWorkingSettings = std::make_unique<CGOESLRITSessionLayerSettings>();
    } catch (const std::bad_alloc&) {
        m_pSharedSettings.reset();
        m_pWorkingSettings.reset();
    }
}

// The worker uses virtual methods overridden here. It must stop before this part of the object is
// gone, because calls made during the base destructor no longer reach the overrides.
CGOESLRITSessionLayer::~CGOESLRITSessionLayer() { StopWorker(); }

std::unique_ptr<CLayerSettings> CGOESLRITSessionLayer::NewSettings() const {
    return std::make_unique<CGOESLRITSessionLayerSettings>();
}

std::string CGOESLRITSessionLayer::GetKindWord(CSessionLayerJob& job) {
    auto* file = dynamic_cast<CXRITFile*>(job.m_pFile);
    if (!file) return CXRITSessionLayer::GetKindWord(job);
    TGOESNOAAHeader noaa;
    // The compression code wins over the file type: a file of type 214 with code 5 gives "gif",
    // not "emwin". A code outside the list falls through to the type.
    if (ReadGOESNOAAHeader(*file, &noaa)) {
        switch (noaa.compression) {
            case 2: return "jpg";
            case 3: return "jp2";
            case 4: return "png";
            case 5: return "gif";
            case 6: return "tif";
            case 10: return "zip";
            default: break;
        }
    }
    switch (file->m_primaryHeader.fileTypeCode) {
        case 130: return "dcs";
        case 214: return "emwin";
        default: return CXRITSessionLayer::GetKindWord(job);
    }
}

bool CGOESLRITSessionLayer::Decompress(CSessionLayerJob& job, bool proceed) {
    if (!CXRITSessionLayer::Decompress(job, proceed)) return false;
    auto* file = dynamic_cast<CXRITFile*>(job.m_pFile);
    if (!file) return true;
    const int32_t code = file->GetCompressionCode(true);
    if (code == 1) {
        // Nothing is left to unpack at this point, so the result is "not compressed" and the file
        // on disk is not rewritten.
        if (file->MarkDecompressed()) job.m_nResult = CSessionLayerJob::kNotCompressed;
        return true;
    }
    if (code >= 2 && code <= 6) {
        // A picture that cannot be described does not fail the step; the file goes on with the
        // headers it came with.
        if (file->m_primaryHeader.fileTypeCode == kTextFile) DescribePicture(*file);
        return true;
    }
    if (code == 10) return Unzip(job, *file);
    return true;
}

void CGOESLRITSessionLayer::DescribePicture(CXRITFile& file) {
    std::vector<uint8_t> data;
    uint64_t size = 0;
    image_kit::TPictureInfo picture;
    // The payload is held in memory in full, because the file it comes from is the one replaced
    // below.
    if (!file.ReadData(data, size, 1, true) || !MeasurePicture(data.data(), data.size(), &picture)) {
        Log("Picture not readable - headers left as they are");
        return;
    }
    const TXRITPrimaryHeader primary = file.m_primaryHeader;
    const TXRITImageStructureHeader structure = file.m_imageStructureHeader;
    TGOESNOAAHeader noaa;
    ReadGOESNOAAHeader(file, &noaa);
    if (!ApplyPictureHeaders(file, picture, noaa.compression)) return;
    const std::string path = file.GetCanonicalName(false, true, true);
    const bool written = WriteFileReplacing(path, "PIC", [&](std::FILE* out) {
        return file.WriteHeaders(out) && (data.empty() || std::fwrite(data.data(), 1, data.size(), out) == data.size());
    });
    if (!written) {
        // Object and file must agree: the file is as it was, so are its headers.
        file.m_primaryHeader = primary;
        file.m_imageStructureHeader = structure;
        file.ClearCache(false);
        Log(StrFormat("!!! Cannot rewrite \"%s\" with the picture's headers", path.c_str()));
    }
}

bool CGOESLRITSessionLayer::Unzip(CSessionLayerJob& job, CXRITFile& file) {
    std::unique_ptr<CPKZipData> zip;
    try {
        zip = std::make_unique<CPKZipData>(m_strWorkingFolder);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The limit is in units of 2^20 bytes: 64 allows 67108864 bytes. Widening before the shift
    // keeps a limit of 4096 or more from overflowing 32 bits.
    zip->SetOutputLimit(uint64_t{WorkingSettings().decompressionLimit} << 20);
    SetStatusText(StrFormat("Decompressing %s data", zip->GetName().c_str()));
    if (!zip->Decompress(&file)) {
        // A read fault of the station is recorded in the job and gets no log line here; other
        // errors are logged as a failure of this file.
        if (NoteStationReadFault(job, *zip, file.GetCanonicalName(false, true, true))) return false;
        Log(StrFormat("!!! %s decompression of \"%s\" failed: %s", zip->GetName().c_str(),
                      file.GetCanonicalName(false, true, true).c_str(), zip->GetError().c_str()));
        return false;
    }
    // The steps below alter the headers in memory before the new file exists, so the state that
    // matches the zip file on disk is kept for the failure path.
    const TXRITPrimaryHeader primary = file.m_primaryHeader;
    const TXRITImageStructureHeader structure = file.m_imageStructureHeader;
    const std::vector<uint8_t> kept = file.m_otherHeaders;
    // Must be set before ReplaceWithDecompressed, which writes the headers in front of the
    // unpacked data. The length is counted in bits.
    file.m_primaryHeader.dataFieldLength = zip->GetDataLengthBits();
    file.MarkDecompressed();
    TGOESNOAAHeader noaa;
    if (ReadGOESNOAAHeader(file, &noaa)) {
        std::string extension;
        GetFileExtension(zip->GetContentName(), extension);
        uint8_t code = noaa.compression;
        // The name of the zip member tells the picture kind, whatever its case: "A.GIF" gives code
        // 5, and with it compression flag 1 below. With another extension the code just read
        // stays.
        if (EqualNoCase(extension, "gif")) code = 5;
        else if (EqualNoCase(extension, "png")) code = 4;
        else if (EqualNoCase(extension, "jpg")) code = 2;
        SetGOESCompressionCode(file, code);
        image_kit::TPictureInfo picture;
        if (code >= 2 && code <= 6 && file.m_primaryHeader.fileTypeCode == kTextFile &&
            MeasurePicture(zip->GetData(), zip->GetDataLength(), &picture))
            ApplyPictureHeaders(file, picture, code == 3 ? 2 : code);
    }
    file.ClearCache(false);
    // Written aside and renamed over the zip file, so that the file is never lost half way.
    if (ReplaceWithDecompressed(job, *zip, file.GetDecompressedName(true, true), true)) return true;
    file.m_primaryHeader = primary;
    file.m_imageStructureHeader = structure;
    file.m_otherHeaders = kept;
    file.ClearCache(false);
    job.m_nResult = CSessionLayerJob::kNotDecompressed;
    return false;
}

}  // namespace halvarn
