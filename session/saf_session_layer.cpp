/*
 * Unpacks gzip and bzip2 files in place for the general session layer and supplies the settings
 * and name suffixes that go with their formats. The base class drives the order: its ProcessFile
 * calls Decompress for a compressed file, Extract asks GetKindWord for the suffix, and
 * ArchiveByType uses the archives set up here. Decompress hands the unpacked data to
 * ReplaceWithDecompressed, which swaps the files and sets the result.
 */
#include "session/saf_session_layer.h"

#include <memory>
#include <new>

#include "foundation/path_utils.h"
#include "platform/format.h"
#include "session/compressed_data.h"
#include "session/session_layer_status.h"
#include "transport/acquired_file.h"
#include "transport/session_layer_job.h"

namespace halvarn {

namespace {

// The format names of the "EUMETCast Other" files that have an output archive, by code.
const std::pair<int, const char*> kArchivedFormats[] = {
    {-1, "Unknown"}, {0, "Text"}, {1, "GRIB data"}, {2, "BUFR data"},
    {3, "HDF data"}, {4, "HRIT data"}, {5, "XML data"}, {6, "NetCDF data"},
};

}  // namespace

CEUMETCastSAFSessionLayerSettings::CEUMETCastSAFSessionLayerSettings() {
    // The base constructor has already set the base values, so just the values of this class are
    // set here.
    ResetValues(false);
    const CRawArchive defaults;
    // ArchiveByType finds an archive by the type name of the file. A name that differs from what
    // the file object reports leaves that format unarchived.
    for (const auto& [code, name] : kArchivedFormats) AddArchive(name, &defaults);
}

std::string CEUMETCastSAFSessionLayerSettings::GetDefaultFolder() const {
    const std::string base = CSessionLayerSettings::GetDefaultFolder();
    // Without a base folder the answer stays empty, rather than becoming a path relative to the
    // current directory.
    if (base.empty()) return {};
    std::string folder;
    ResolveFolder(base, "Data/Other", &folder, false);
    return folder;
}

// Goes through the base values first, so that the settings below win over them. An empty default
// folder leaves the path as it was.
void CEUMETCastSAFSessionLayerSettings::ResetValues(bool includeBase) {
    if (includeBase) CSessionLayerSettings::ResetValues(true);
    outputFiles = true;
    const std::string compressed = DefaultSubFolder("Compressed"), extracted = DefaultSubFolder("Extracted");
    if (!compressed.empty()) compressedArchive.path = compressed;
    if (!extracted.empty()) extractedArchive.path = extracted;
}

CEUMETCastSAFSessionLayer::CEUMETCastSAFSessionLayer(const std::string& workingFolder)
    : CSessionLayer(workingFolder) {
    try {
        // Replaces the records made by the base constructor, so that both are of the class
        // NewSettings makes. One failed allocation drops the pair.
        m_pSharedSettings = std::make_unique<CEUMETCastSAFSessionLayerSettings>();
        m_pWorkingSettings = std::make_unique<CEUMETCastSAFSessionLayerSettings>();
    } catch (const std::bad_alloc&) {
        m_pSharedSettings.reset();
        m_pWorkingSettings.reset();
    }
}

// Stopped here, while the overrides of this class can still be reached by the worker.
CEUMETCastSAFSessionLayer::~CEUMETCastSAFSessionLayer() { StopWorker(); }

std::unique_ptr<CLayerSettings> CEUMETCastSAFSessionLayer::NewSettings() const {
    return std::make_unique<CEUMETCastSAFSessionLayerSettings>();
}

bool CEUMETCastSAFSessionLayer::Decompress(CSessionLayerJob& job, bool proceed) {
    if (!CSessionLayer::Decompress(job, proceed)) return false;
    CAcquiredFile* file = job.m_pFile;
    if (!file) return true;
    std::unique_ptr<CCompressedData> data;
    try {
        switch (file->GetCompressionCode(true)) {
            case 1: data = std::make_unique<CGZipData>(); break;
            case 2: data = std::make_unique<CBZip2Data>(); break;
            default: return true;
        }
    } catch (const std::bad_alloc&) {
        return true;
    }
    // The setting counts units of 2^20 bytes: 10 allows 10485760 bytes of output. Output is
    // bounded because a small compressed file can unpack to a very large one.
    data->SetOutputLimit(uint64_t{WorkingSettings().decompressionLimit} << 20);
    SetStatusText(StrFormat("Decompressing %s data", data->GetName().c_str()));
    if (!data->Decompress(file)) {
        job.m_nResult = CSessionLayerJob::kDecompressError;
        // A station read fault is noted in the job and said elsewhere, so the log line below is
        // for files that are themselves at fault.
        if (NoteStationReadFault(job, *data, file->GetCanonicalName(false, true, true))) return false;
        Log(StrFormat("!!! %s decompression of \"%s\" failed: %s", data->GetName().c_str(),
                      file->GetCanonicalName(false, true, true).c_str(), data->GetError().c_str()));
        return false;
    }
    return ReplaceWithDecompressed(job, *data, file->GetDecompressedName(true, true));
}

std::string CEUMETCastSAFSessionLayer::GetKindWord(CSessionLayerJob& job) {
    static const char* const kWords[] = {"txt", "grb", "bufr", "hdf", "hrit", "xml", "nc"};
    if (!job.m_pFile) return CSessionLayer::GetKindWord(job);
    const int32_t code = job.m_pFile->GetTypeCode(true);
    // Guards the table index. A code such as -1 goes to the base class, whose word is empty, and
    // Extract then adds no suffix.
    if (code < 0 || code > 6) return CSessionLayer::GetKindWord(job);
    return kWords[code];
}

}  // namespace halvarn
