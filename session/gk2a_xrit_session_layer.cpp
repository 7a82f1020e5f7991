/*
 * Adds GK-2A decryption and image decompression to the general xRIT session layer. ProcessFile
 * first checks whether an enciphered file's key is in the table: if not, the file is archived as
 * it came and goes no further, otherwise the base class runs its usual steps. Decrypt and
 * Decompress each let the base class go first and stop if it returns false. The key table lives in
 * the decryptor record of the working settings, which these steps reach through GK2ASettings.
 */
#include "session/gk2a_xrit_session_layer.h"

#include <memory>
#include <new>

#include "platform/format.h"
#include "layers/layer_clock.h"
#include "session/compressed_data.h"
#include "session/session_layer_status.h"
#include "transport/acquired_file.h"
#include "transport/session_layer_job.h"
#include "transport/xrit_file.h"
#include "transport/xrit_kept_records.h"

namespace halvarn {

namespace {

// The key number of an enciphered file; 0 when the file says it is not enciphered.
uint32_t KeyNumberOf(CAcquiredFile* file) {
    // 0 also stands for a file that is not xRIT or has no readable key header, so such a file is
    // never held back for a missing key and Decrypt reports it as not encrypted.
    auto* xrit = dynamic_cast<CXRITFile*>(file);
    TGK2AKeyHeader key;
    return xrit && ReadGK2AKeyHeader(*xrit, &key) ? key.keyNumber : 0;
}

}  // namespace

CGK2AXRITSessionLayerSettings::CGK2AXRITSessionLayerSettings() {
    const CRawArchive defaults;
    AddArchive("Alpha-numeric text", &defaults);
    AddArchive("Other", &defaults);
}

void CGK2AXRITSessionLayerSettings::SetDefaults() {
    ResetValues(true);
    // The decryptor is a record of its own that needs its own reset; going back to the defaults
    // therefore also empties the key table.
    decryptor.SetDefaults();
}

void CGK2AXRITSessionLayerSettings::DescribeValues(CSettingsValues& values) {
    CXRITSessionLayerSettings::DescribeValues(values);
    values.Record("Decryptor", decryptor);
}

CGK2AXRITSessionLayer::CGK2AXRITSessionLayer(const std::string& workingFolder) : CXRITSessionLayer(workingFolder) {
    try {
        // Both records must be of the GK-2A type, because GK2ASettings casts without a check. If
        // either allocation fails both are dropped, so no mixed pair remains.
        m_pSharedSettings = std::make_unique<CGK2AXRITSessionLayerSettings>();
        m_pWorkingSettings = std::make_unique<CGK2AXRITSessionLayerSettings>();
    } catch (const std::bad_alloc&) {
        m_pSharedSettings.reset();
        m_pWorkingSettings.reset();
    }
}

// The worker is stopped here and not left to the base destructor: by then this class's members are
// gone and virtual calls no longer reach its overrides.
CGK2AXRITSessionLayer::~CGK2AXRITSessionLayer() { StopWorker(); }

std::unique_ptr<CLayerSettings> CGK2AXRITSessionLayer::NewSettings() const {
    return std::make_unique<CGK2AXRITSessionLayerSettings>();
}

CGK2AXRITSessionLayerSettings& CGK2AXRITSessionLayer::GK2ASettings() {
    return static_cast<CGK2AXRITSessionLayerSettings&>(*m_pWorkingSettings);
}

bool CGK2AXRITSessionLayer::ProcessFile(CSessionLayerJob& job, std::string* archivedPath, bool proceed) {
    CAcquiredFile* file = job.m_pFile;
    if (proceed && file && file->IsEncrypted(true)) {
        const uint32_t number = KeyNumberOf(file);
        if (number != 0 && !GK2ASettings().decryptor.HasKey(number))
            return KeepEnciphered(job, number, archivedPath);
    }
    return CXRITSessionLayer::ProcessFile(job, archivedPath, proceed);
}

bool CGK2AXRITSessionLayer::KeepEnciphered(CSessionLayerJob& job, uint32_t keyNumber, std::string* archivedPath) {
    if (archivedPath) archivedPath->clear();
    CSessionLayerStatus& status = WorkingStatus();
    job.m_nResult = CSessionLayerJob::kDecryptError;
    // The file is counted while the result still says decryption error; only then is the result
    // set to not archived, the starting point for the archive step.
    status.Count(job.m_nResult, job.GetResultText());
    const uint16_t number = static_cast<uint16_t>(keyNumber);
    // Whole UTC days since 1970: second 86399 is day 0 and second 86400 day 1. A missing key is
    // thus logged once per key number and day, however many files need it.
    const int64_t day = UtcSecondsNow() / 86400;
    auto it = m_missingKeyLogged.find(number);
    if (it == m_missingKeyLogged.end() || it->second != day) {
        m_missingKeyLogged[number] = day;
        Log(StrFormat("!!! No decryption key for key number %u - files are archived still encrypted until the "
                      "keys are imported",
                      keyNumber));
    }
    job.m_nResult = CSessionLayerJob::kNotArchived;
    ArchiveByType(job, archivedPath);
    return false;  // nothing above can read it
}

bool CGK2AXRITSessionLayer::Decrypt(CSessionLayerJob& job, bool proceed) {
    if (!CXRITSessionLayer::Decrypt(job, proceed)) return false;
    CAcquiredFile* file = job.m_pFile;
    CSessionLayerStatus& status = WorkingStatus();
    if (!file || status.m_strOutputPath.empty()) {
        job.m_nResult = CSessionLayerJob::kDecryptError;
        return false;
    }
    // A plain file is a success: the result records that there was nothing to decrypt, and true
    // lets the next step run.
    if (KeyNumberOf(file) == 0) {
        job.m_nResult = CSessionLayerJob::kNotEncrypted;
        return true;
    }
    SetStatusText("Decrypting file");
    CCOMSXRITDecryptor& decryptor = GK2ASettings().decryptor;
    if (!decryptor.DecryptFile(file)) {
        Log(StrFormat("!!! Decryption failed: %s", decryptor.GetError().c_str()));
        job.m_nResult = CSessionLayerJob::kDecryptError;
        return false;
    }
    status.m_strOutputPath = file->GetCanonicalName(false, true, true);
    job.m_nResult = CSessionLayerJob::kDecrypted;
    return true;
}

bool CGK2AXRITSessionLayer::Decompress(CSessionLayerJob& job, bool proceed) {
    if (!CXRITSessionLayer::Decompress(job, proceed)) return false;
    auto* file = dynamic_cast<CXRITFile*>(job.m_pFile);
    // A file without an image structure header, or with a compression code other than 1 to 3,
    // passes through unchanged as a success.
    if (!file || file->m_imageStructureHeader.recordLength == 0) return true;
    std::unique_ptr<CCompressedData> data;
    try {
        switch (file->GetCompressionCode(true)) {
            case 1:
            case 2: data = std::make_unique<CJPEGImage>(); break;
            case 3: data = std::make_unique<CJPEG2000Image>(); break;
            default: return true;
        }
    } catch (const std::bad_alloc&) {
        return true;
    }
    // The headers have not been touched yet, so a failed decompression has nothing to put back.
    if (!DecompressDataField(job, *data, *file)) return false;
    // The headers say what the new data field is; they go back as they were should it not be
    // written.
    const TXRITPrimaryHeader primary = file->m_primaryHeader;
    const TXRITImageStructureHeader structure = file->m_imageStructureHeader;
    // The header counts bits, not bytes: an output of 1000 whole bytes is entered as 8000.
    file->m_primaryHeader.dataFieldLength = data->GetDataLengthBits();
    file->MarkDecompressed();
    file->ClearCache(false);
    if (ReplaceWithDecompressed(job, *data, file->GetCanonicalName(false, true, true), true)) return true;
    file->m_primaryHeader = primary;
    file->m_imageStructureHeader = structure;
    // The cache is cleared after each change of the headers, here for the restored ones, so that
    // nothing kept from the decompressed state outlives them.
    file->ClearCache(false);
    return false;
}

}  // namespace halvarn
