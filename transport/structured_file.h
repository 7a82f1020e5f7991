#pragma once
// CStructuredFile: the base of readers of binary files made of fixed records (the prologue
// of a repeat cycle, for example). It owns one file open for reading, positioned at a given
// offset, typically the data field of an acquired file.
#include <cstdint>
#include <cstdio>
#include <string>

namespace halvarn {

class CAcquiredFile;

class CStructuredFile {
public:
    CStructuredFile() = default;
    CStructuredFile(const CStructuredFile&) = delete;
    CStructuredFile& operator=(const CStructuredFile&) = delete;
    virtual ~CStructuredFile();

    virtual CStructuredFile& CopyFrom(const CStructuredFile&) { return *this; }
    // False when closing failed; true when nothing was open.
    virtual bool Close();
    // The acquired file's data file at its current path, positioned at its data offset.
    virtual bool OpenAcquiredFile(CAcquiredFile& file);
    // A failed seek leaves the file open until Close.
    virtual bool Open(const std::string& path, uint64_t offset);

    bool IsOpen() const { return m_pFile != nullptr; }
    std::FILE* File() { return m_pFile; }

protected:
    std::FILE* m_pFile = nullptr;
};

// The platform's text for an error number without trailing line ends; empty for 0.
std::string SystemErrorText(int code);
// SystemErrorText of the calling thread's last error (errno).
std::string LastErrorText();

}  // namespace halvarn
