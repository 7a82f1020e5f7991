/*
 * Unpacks the data field of an acquired file into memory, with one class per compression format.
 * Decompress clears the old state, checks the input, caps the output limit and calls the format's
 * DecompressFile, which fills m_output and may set m_nBits, m_strError and m_nReadFault. The
 * archive formats work from a file on disk, while the image formats read the field into memory and
 * check the expected picture size before decoding. Results can be read only after a success.
 */
#include "session/compressed_data.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/path_utils.h"
#include "platform/jpeg/jpeg_decoder.h"
#include "platform/jpeg2000/jpeg2000_decoder.h"
#include "platform/stream_decompress.h"
#include "platform/t4/t4_decoder.h"
#include "platform/wavelet/wavelet_decoder.h"
#include "transport/acquired_file.h"

namespace halvarn {

CCompressedData::CCompressedData(const std::string& tempFolder)
    : m_strTempFolder(tempFolder), m_nLimit(kDefaultDecompressLimit) {}

CCompressedData::~CCompressedData() = default;

// Leaves the error text and read fault alone; Decompress clears those itself.
void CCompressedData::Reset() {
    m_bSuccess = false;
    FreeData();
}

void CCompressedData::FreeData() {
    m_output.clear();
    // clear alone keeps the capacity, and an unpacked picture can be large.
    m_output.shrink_to_fit();
    m_nBits = 0;
}

// Returns true only with output in place. On failure the partial output is dropped, while
// m_strError and m_nReadFault stay for the caller to read.
bool CCompressedData::Decompress(CAcquiredFile* file) {
    Reset();
    m_strError.clear();
    m_nReadFault = 0;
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
    // A decoder that reports success without producing a byte counts as a failure too; its own
    // message, if it left one, is kept.
    if (!DecompressFile(*file) || m_output.empty()) {
        if (m_strError.empty()) m_strError = "no output";
        FreeData();
        return false;
    }
    // Zero means the decoder set no exact length, so whole bytes are assumed: 1000 bytes become
    // 8000 bits. The image classes set it themselves because their last byte may be padded.
    if (m_nBits == 0) m_nBits = static_cast<uint64_t>(m_output.size()) * 8;
    m_bSuccess = true;
    return true;
}

// The pointer refers to m_output, so it is valid only until the next Reset or Decompress.
const uint8_t* CCompressedData::GetData() const { return m_bSuccess ? m_output.data() : nullptr; }

uint64_t CCompressedData::GetDataLengthBits() const { return m_bSuccess ? m_nBits : 0; }

// The narrowing to 32 bits relies on the cap that Decompress puts on m_nLimit.
uint32_t CCompressedData::GetDataLength() const { return m_bSuccess ? static_cast<uint32_t>(m_output.size()) : 0; }

bool CCompressedData::WriteTo(std::FILE* file) const {
    if (!file || !m_bSuccess || m_output.empty()) return false;
    // The flush brings out write errors that buffering would otherwise hide until the caller
    // closes the file, which stays the caller's to close.
    return std::fwrite(m_output.data(), 1, m_output.size(), file) == m_output.size() && std::fflush(file) == 0;
}

CBZip2Data::CBZip2Data() { m_strName = "BZip2"; }

// Hands over the file's name and the offset of its data field, so the compressed bytes are not
// loaded here first.
bool CBZip2Data::DecompressFile(CAcquiredFile& file) {
    return Bunzip2File(file.GetCanonicalName(false, true, true), file.GetDataOffset(), m_nLimit, m_output, m_strError,
                       &m_nReadFault);
}

CGZipData::CGZipData() { m_strName = "GZip"; }

bool CGZipData::DecompressFile(CAcquiredFile& file) {
    return GunzipFile(file.GetCanonicalName(false, true, true), file.GetDataOffset(), m_nLimit, m_output, m_strError,
                      &m_nReadFault);
}

CPKZipData::CPKZipData(const std::string& tempFolder) : CCompressedData(tempFolder) { m_strName = "PKZip"; }

void CPKZipData::Reset() {
    CCompressedData::Reset();
    m_strContentName.clear();
}

// The archive reader takes a path, so the data field is first copied to a temporary file. Once
// that file exists, failures clear ok rather than return, so that the unlink at the end is
// reached.
bool CPKZipData::DecompressFile(CAcquiredFile& file) {
    std::string folder = m_strTempFolder;
    if (folder.empty()) GetTempFolder(folder);
    std::string temp;
    // The station's own temporary copy: a failure to make it is never the file's fault.
    if (!MakeTempFileName(folder, "ZIP", temp)) {
        m_strError = "cannot make a temporary file in \"" + folder + "\"";
        // Never left at 0, so this failure stays recognisable as a fault of the system even when
        // errno was not set.
        m_nReadFault = errno != 0 ? errno : EIO;
        return false;
    }
    std::vector<uint8_t> field;
    uint64_t size = 0;
    // Cleared so that a failed read does not report an error number left by some earlier call.
    errno = 0;
    bool ok = file.ReadData(field, size, 1, true);
    if (!ok) {
        m_strError = "cannot read the data field";
        m_nReadFault = errno;
    }
    if (ok) {
        errno = 0;
        std::FILE* out = std::fopen(temp.c_str(), "wb");
        ok = out && std::fwrite(field.data(), 1, field.size(), out) == field.size();
        // Buffered bytes may reach the disk only at the close, so a full disk can first show here.
        if (out && std::fclose(out) != 0) ok = false;
        if (!ok) {
            m_strError = "cannot write \"" + temp + "\"";
            m_nReadFault = errno != 0 ? errno : EIO;
        }
    }
    field = {};
    if (ok) ok = ReadFirstZipMember(temp, m_nLimit, m_output, m_strContentName, m_strError, &m_nReadFault);
    ::unlink(temp.c_str());
    return ok;
}

std::string CCompressedImage::SegmentPrefix(CAcquiredFile& file) {
    return "segment " + std::to_string(file.GetSegmentNumber(true)) + ": ";
}

// Reads the compressed field and refuses a picture whose unpacked size exceeds the limit, before a
// decoder is started. outBits is the size the caller expects after decoding; bits receives the
// compressed length.
bool CCompressedImage::ReadImageField(CAcquiredFile& file, uint64_t outBits, std::vector<uint8_t>* field,
                                      uint64_t* bits) {
    uint64_t size = 0;
    errno = 0;
    if (!file.ReadData(*field, size, 1, true)) {
        m_strError = SegmentPrefix(file) + "cannot read the data field";
        // May be 0 when the read failed without a system error.
        m_nReadFault = errno;
        return false;
    }
    // Rounds up to whole bytes: 30 bits need 4.
    if ((outBits + 7) / 8 > m_nLimit) {
        m_strError = SegmentPrefix(file) + "image of " + std::to_string((outBits + 7) / 8) +
                     " bytes exceeds the limit of " + std::to_string(m_nLimit) + " bytes";
        return false;
    }
    *bits = std::min<uint64_t>(file.GetDataLengthBits(), static_cast<uint64_t>(field->size()) * 8);
    // The length is the smaller of what the file declares and what was read, so a decoder is not
    // sent past the field: 8003 declared bits in 1001 bytes stay 8003.
    return true;
}

namespace {

// Columns x lines x bits per sample, from the file's image structure (0 for nonsense values).
uint64_t ImageBits(CAcquiredFile& file, int bitsPerSample) {
    const int nc = file.GetColumns({}, true), nl = file.GetLines({}, true);
    if (bitsPerSample <= 0 || nc <= 0 || nl <= 0) return 0;
    // Each factor is widened before multiplying: 16 bits by 20000 by 20000 is 6.4 billion, more
    // than 32 bits hold.
    return static_cast<uint64_t>(bitsPerSample) * static_cast<uint64_t>(nc) * static_cast<uint64_t>(nl);
}

}  // namespace

CWaveletImage::CWaveletImage() { m_strName = "Wavelet"; }

// The decoder gets the compressed length in bits, so padding in the last byte is not taken for
// data. The output is counted at the file's own bits per pixel.
bool CWaveletImage::DecompressFile(CAcquiredFile& file) {
    const int nb = file.GetBitsPerPixel({}, true);
    std::vector<uint8_t> field;
    uint64_t bits = 0;
    const uint64_t outBits = ImageBits(file, nb);
    if (!ReadImageField(file, outBits, &field, &bits)) return false;
    const WaveletResult r = DecodeWaveletField(field.data(), bits, nb, file.GetColumns({}, true),
                                               file.GetLines({}, true), m_output);
    if (r != WaveletResult::kOk) {
        m_strError = SegmentPrefix(file) + WaveletResultText(r);
        return false;
    }
    m_nBits = outBits;
    return true;
}

CJPEGImage::CJPEGImage() { m_strName = "JPEG"; }

bool CJPEGImage::DecompressFile(CAcquiredFile& file) {
    const int nb = file.GetBitsPerPixel({}, true);
    std::vector<uint8_t> field;
    uint64_t bits = 0;
    // An 8-bit colour stream gives three samples a pixel.
    if (!ReadImageField(file, ImageBits(file, nb) * (nb == 8 ? 3 : 1), &field, &bits)) return false;
    // This decoder takes bytes, so a partly used last byte is included by rounding up.
    const JpegResult r = DecodeJpegField(field.data(), static_cast<size_t>((bits + 7) / 8), nb,
                                         file.GetColumns({}, true), file.GetLines({}, true), m_output);
    if (r != JpegResult::kOk) {
        m_strError = SegmentPrefix(file) + JpegResultText(r);
        return false;
    }
    m_nBits = ImageBits(file, nb);
    // An 8-bit picture of 1000 pixels is 8000 bits in grey, but in colour it comes out as 3000
    // bytes and is recorded as 24000. The margin of 7 allows for padding: 30 bits held in 4 bytes
    // stay 30.
    if (m_output.size() * 8 > m_nBits + 7) m_nBits = static_cast<uint64_t>(m_output.size()) * 8;  // colour
    return true;
}

CJPEG2000Image::CJPEG2000Image() { m_strName = "JPEG 2000"; }

// Output is counted as 16 bits per sample whatever the file's own depth, both for the limit and
// for the final length; nb only goes to the decoder.
bool CJPEG2000Image::DecompressFile(CAcquiredFile& file) {
    const int nb = file.GetBitsPerPixel({}, true);
    std::vector<uint8_t> field;
    uint64_t bits = 0;
    if (!ReadImageField(file, ImageBits(file, 16), &field, &bits)) return false;
    const Jpeg2000Result r = DecodeJpeg2000Field(field.data(), static_cast<size_t>((bits + 7) / 8), nb,
                                                 file.GetColumns({}, true), file.GetLines({}, true), m_output);
    if (r != Jpeg2000Result::kOk) {
        m_strError = SegmentPrefix(file) + Jpeg2000ResultText(r);
        return false;
    }
    m_nBits = ImageBits(file, 16);
    return true;
}

CT4Image::CT4Image() { m_strName = "T4"; }

// Output is counted as one bit per pixel, so 1728 columns by 100 lines make 172800 bits or 21600
// bytes. The compressed length goes to the decoder in bits.
bool CT4Image::DecompressFile(CAcquiredFile& file) {
    const int nb = file.GetBitsPerPixel({}, true);
    std::vector<uint8_t> field;
    uint64_t bits = 0;
    if (!ReadImageField(file, ImageBits(file, 1), &field, &bits)) return false;
    const T4Result r = DecodeT4Field(field.data(), bits, nb, file.GetColumns({}, true), file.GetLines({}, true),
                                     m_output);
    if (r != T4Result::kOk) {
        m_strError = SegmentPrefix(file) + T4ResultText(r);
        return false;
    }
    m_nBits = ImageBits(file, 1);
    return true;
}

}  // namespace halvarn
