#include "session/compressed_data.h"

#include <unistd.h>

#include "foundation/path_utils.h"
#include "platform/stream_decompress.h"
#include "platform/wavelet/wavelet_decoder.h"
#include "transport/acquired_file.h"

namespace halvarn {

CCompressedData::CCompressedData(const std::string& tempFolder)
    : m_strTempFolder(tempFolder), m_nLimit(kDefaultDecompressLimit) {}

CCompressedData::~CCompressedData() = default;

void CCompressedData::Reset() {
    m_bSuccess = false;
    FreeData();
}

void CCompressedData::FreeData() {
    m_output.clear();
    m_output.shrink_to_fit();
    m_nBits = 0;
}

bool CCompressedData::Decompress(CAcquiredFile* file) {
    Reset();
    m_strError.clear();
    if (!file) {
        m_strError = "no file";
        return false;
    }
    if (file->GetDataLengthBits() == 0 || file->GetDataLength() == 0) {
        m_strError = "the file holds no data";
        return false;
    }
    // The whole output is one 32-bit length, whatever limit was set.
    m_nLimit = std::min<uint64_t>(m_nLimit, UINT32_MAX);
    if (!DecompressFile(*file) || m_output.empty()) {
        if (m_strError.empty()) m_strError = "no output";
        FreeData();
        return false;
    }
    if (m_nBits == 0) m_nBits = static_cast<uint64_t>(m_output.size()) * 8;
    m_bSuccess = true;
    return true;
}

const uint8_t* CCompressedData::GetData() const { return m_bSuccess ? m_output.data() : nullptr; }

uint64_t CCompressedData::GetDataLengthBits() const { return m_bSuccess ? m_nBits : 0; }

uint32_t CCompressedData::GetDataLength() const { return m_bSuccess ? static_cast<uint32_t>(m_output.size()) : 0; }

bool CCompressedData::WriteTo(std::FILE* file) const {
    if (!file || !m_bSuccess || m_output.empty()) return false;
    return std::fwrite(m_output.data(), 1, m_output.size(), file) == m_output.size() && std::fflush(file) == 0;
}

CBZip2Data::CBZip2Data() { m_strName = "BZip2"; }

bool CBZip2Data::DecompressFile(CAcquiredFile& file) {
    return Bunzip2File(file.GetCanonicalName(false, true, true), file.GetDataOffset(), m_nLimit, m_output, m_strError);
}

CGZipData::CGZipData() { m_strName = "GZip"; }

bool CGZipData::DecompressFile(CAcquiredFile& file) {
    return GunzipFile(file.GetCanonicalName(false, true, true), file.GetDataOffset(), m_nLimit, m_output, m_strError);
}

CPKZipData::CPKZipData(const std::string& tempFolder) : CCompressedData(tempFolder) { m_strName = "PKZip"; }

void CPKZipData::Reset() {
    CCompressedData::Reset();
    m_strContentName.clear();
}

bool CPKZipData::DecompressFile(CAcquiredFile& file) {
    std::string folder = m_strTempFolder;
    if (folder.empty()) GetTempFolder(folder);
    std::string temp;
    if (!MakeTempFileName(folder, "ZIP", temp)) {
        m_strError = "cannot make a temporary file in \"" + folder + "\"";
        return false;
    }
    std::vector<uint8_t> field;
    uint64_t size = 0;
    bool ok = file.ReadData(field, size, 1, true);
    if (!ok) m_strError = "cannot read the data field";
    if (ok) {
        std::FILE* out = std::fopen(temp.c_str(), "wb");
        ok = out && std::fwrite(field.data(), 1, field.size(), out) == field.size();
        if (out && std::fclose(out) != 0) ok = false;
        if (!ok) m_strError = "cannot write \"" + temp + "\"";
    }
    field = {};
    if (ok) ok = ReadFirstZipMember(temp, m_nLimit, m_output, m_strContentName, m_strError);
    ::unlink(temp.c_str());
    return ok;
}

CWaveletImage::CWaveletImage() { m_strName = "Wavelet"; }

bool CWaveletImage::DecompressFile(CAcquiredFile& file) {
    // Every reason names the segment, so that the log line tells which one failed.
    const std::string segment = "segment " + std::to_string(file.GetSegmentNumber(true)) + ": ";
    std::vector<uint8_t> field;
    uint64_t size = 0;
    if (!file.ReadData(field, size, 1, true)) {
        m_strError = segment + "cannot read the data field";
        return false;
    }
    const int nb = file.GetBitsPerPixel({}, true), nc = file.GetColumns({}, true), nl = file.GetLines({}, true);
    const uint64_t bits = std::min<uint64_t>(file.GetDataLengthBits(), static_cast<uint64_t>(field.size()) * 8);
    const uint64_t outBits = static_cast<uint64_t>(nb > 0 ? nb : 0) * static_cast<uint64_t>(nc > 0 ? nc : 0) *
                             static_cast<uint64_t>(nl > 0 ? nl : 0);
    if ((outBits + 7) / 8 > m_nLimit) {
        m_strError = segment + "image of " + std::to_string((outBits + 7) / 8) + " bytes exceeds the limit of " +
                     std::to_string(m_nLimit) + " bytes";
        return false;
    }
    const WaveletResult r = DecodeWaveletField(field.data(), bits, nb, nc, nl, m_output);
    if (r != WaveletResult::kOk) {
        m_strError = segment + WaveletResultText(r);
        return false;
    }
    m_nBits = outBits;
    return true;
}

}  // namespace halvarn
