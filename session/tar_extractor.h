#pragma once
// CTarExtractor: reads a TAR archive that arrived as an acquired file (plain, or gzip
// compressed with the extension "tgz") and writes its regular members out one at a time, each
// to a file the caller names or to a new temporary file. Member names are never used, so no
// member can write outside the caller's folder; links, devices, folders and the extension
// headers of long names are skipped. An archive whose member names are absolute or climb out
// with ".." is refused all the same (nothing from it is trusted), and a member larger than
// the output limit fails.
#include <cstdint>
#include <cstdio>
#include <string>

namespace halvarn {

class CAcquiredFile;

class CTarExtractor {
public:
    explicit CTarExtractor(const std::string& outputFolder = {});
    ~CTarExtractor();
    CTarExtractor(const CTarExtractor&) = delete;
    CTarExtractor& operator=(const CTarExtractor&) = delete;

    bool Open(CAcquiredFile* file);
    // Extracts the next regular member to *path (a new temporary file when empty). At the end
    // of the archive *path comes back empty with true; on failure empty with false. Either way
    // a file left at the path is deleted.
    bool ExtractNext(std::string* path);
    void Close();
    bool IsOpen() const { return m_pArchive != nullptr; }
    void SetOutputFolder(const std::string& folder) { m_strOutputFolder = folder; }
    void SetOutputLimit(uint64_t bytes) { m_nLimit = bytes; }
    // Why the last Open or ExtractNext failed.
    const std::string& GetError() const { return m_strError; }

    static bool IsEndBlock(const uint8_t* block, size_t size);
    static uint64_t ParseOctal(const uint8_t* block, size_t size, size_t offset, size_t length);
    static bool IsHeaderChecksumValid(const uint8_t* block, size_t size);

private:
    bool Fail(std::string* path, std::string error);

    std::string m_strOutputFolder;
    std::string m_strDecompressedCopy;
    std::string m_strError;
    std::string m_strLongName;  // of the next member, from a GNU long-name entry
    std::FILE* m_pArchive = nullptr;
    uint64_t m_nLimit;
};

}  // namespace halvarn
