/*
 * Reads all the header records it can on opening, then answers by class code: GK-2A encryption
 * from the key record, GOES compression from the NOAA record, and the rest from the generic class.
 */
#include "transport/goes_lrit_records.h"
#include "transport/xrit_file.h"
#include "transport/xrit_kept_records.h"

namespace halvarn {

bool CXRITStandInFile::Open(const std::string& path, bool deleteOnClose) {
    // The result is the generic Open's alone; a header part that breaks off later does not change
    // it.
    const bool opened = CXRITFile::Open(path, deleteOnClose);
    if (IsOpen()) ReadRemainingHeaders();
    return opened;
}

bool CXRITStandInFile::IsEncrypted(bool useCache) {
    if (GetClassCode() != kCOMSXRITFile) return CXRITFile::IsEncrypted(useCache);
    TGK2AKeyHeader key;
    return ReadGK2AKeyHeader(*this, &key) && key.keyNumber != 0;
}

bool CXRITStandInFile::MarkDecrypted() {
    CXRITFile::MarkDecrypted();
    // The rewritten key header then says the data field is not enciphered.
    if (GetClassCode() == kCOMSXRITFile) SetGK2AKeyNumber(*this, 0);
    return true;
}

bool CXRITStandInFile::IsCompressed(bool useCache) {
    if (GetClassCode() != kGOESLRITFile && GetClassCode() != kCOMSXRITFile) return CXRITFile::IsCompressed(useCache);
    // An unknown code, -1, counts as not compressed.
    return GetCompressionCode(useCache) > 0;
}

int32_t CXRITStandInFile::GetCompressionCode(bool useCache) {
    if (GetClassCode() == kGOESLRITFile) {
        TGOESNOAAHeader noaa;
        if (ReadGOESNOAAHeader(*this, &noaa)) return noaa.compression;
    } else if (GetClassCode() == kCOMSXRITFile && m_imageStructureHeader.recordLength == 0) {
        // Without an image structure record, only file type 255 is known to be uncompressed.
        return m_primaryHeader.fileTypeCode == 255 ? 0 : -1;
    }
    return CXRITFile::GetCompressionCode(useCache);
}

bool CXRITStandInFile::MarkDecompressed() {
    if (GetClassCode() != kGOESLRITFile) return CXRITFile::MarkDecompressed();
    CXRITFile::MarkDecompressed();
    // True only if the code could be set in the kept record.
    return SetGOESCompressionCode(*this, 0);
}

}  // namespace halvarn
