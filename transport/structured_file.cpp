/*
 * Holds at most one stream: opening closes the previous one before seeking in the new, and
 * destruction closes the last.
 */
#include "transport/structured_file.h"

#include <cerrno>
#include <cstring>

#include "transport/acquired_file.h"

namespace halvarn {

// Runs this class's Close even when a derived class overrides it.
CStructuredFile::~CStructuredFile() { Close(); }

bool CStructuredFile::Close() {
    if (!m_pFile) return true;
    const bool ok = std::fclose(m_pFile) == 0;
    // Cleared even when fclose fails, since the stream is unusable afterwards and must not be
    // closed twice.
    m_pFile = nullptr;
    return ok;
}

bool CStructuredFile::OpenAcquiredFile(CAcquiredFile& file) {
    return Open(file.GetCanonicalName(false, true, true), file.GetDataOffset());
}

bool CStructuredFile::Open(const std::string& path, uint64_t offset) {
    Close();
    if (path.empty()) return false;
    m_pFile = std::fopen(path.c_str(), "rb");
    if (!m_pFile) return false;
    return ::fseeko(m_pFile, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::string SystemErrorText(int code) {
    if (code == 0) return {};
    char buffer[256];
    // The GNU variant: the text is the returned pointer, and buffer may stay unwritten.
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    std::string out = text ? text : "";
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();
    return out;
}

std::string LastErrorText() { return SystemErrorText(errno); }

}  // namespace halvarn
