#pragma once
// Whole-file decompressors: each reads the data field of one acquired file, decompresses it
// into memory and can write the result to a file. The session layers choose one by the file's
// compression code. Output is bounded (SetOutputLimit, kDefaultDecompressLimit otherwise): a
// stream that would give more, is cut short or is damaged fails with no output, and GetError
// says why for the caller's log line. The image kinds (wavelet here; JPEG, JPEG 2000 and T4
// over their own decoders) derive from CCompressedData the same way.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace halvarn {

class CAcquiredFile;

class CCompressedData {
public:
    explicit CCompressedData(const std::string& tempFolder = {});
    virtual ~CCompressedData();
    CCompressedData(const CCompressedData&) = delete;
    CCompressedData& operator=(const CCompressedData&) = delete;

    virtual void Reset();
    // Frees any previous output; false for a null file or one without data.
    virtual bool Decompress(CAcquiredFile* file);
    virtual const uint8_t* GetData() const;
    virtual uint64_t GetDataLengthBits() const;
    virtual uint32_t GetDataLength() const;
    virtual std::string GetContentName() const { return {}; }
    // Writes the whole output; false for a null file or without output.
    virtual bool WriteTo(std::FILE* file) const;
    virtual void FreeData();

    const std::string& GetName() const { return m_strName; }
    const std::string& GetError() const { return m_strError; }
    // errno when the last Decompress failed as the file could not be read at all (it could not be
    // opened, or a read failed) or the station's temporary copy of it could not be made: most
    // often the station's own fault (no descriptors left, say), not the data's. 0 when its data
    // was read.
    int GetReadFault() const { return m_nReadFault; }
    void SetOutputLimit(uint64_t bytes) { m_nLimit = bytes; }
    uint64_t GetOutputLimit() const { return m_nLimit; }
    bool Succeeded() const { return m_bSuccess; }

protected:
    // The kind's work on a file that has data; fills m_output (and m_nBits when not whole bytes).
    virtual bool DecompressFile(CAcquiredFile& file) { (void)file; return false; }

    std::string m_strName = "compressed";
    std::string m_strTempFolder;
    std::string m_strError;
    int m_nReadFault = 0;
    std::vector<uint8_t> m_output;
    uint64_t m_nBits = 0;
    uint64_t m_nLimit;
    bool m_bSuccess = false;
};

class CBZip2Data : public CCompressedData {
public:
    CBZip2Data();

protected:
    bool DecompressFile(CAcquiredFile& file) override;
};

class CGZipData : public CCompressedData {
public:
    CGZipData();

protected:
    bool DecompressFile(CAcquiredFile& file) override;
};

// The first member of a zip archive; its name (one plain file-name component) is the content
// name. The data field is copied to a temporary file ("ZIP" prefix) in the temporary folder.
class CPKZipData : public CCompressedData {
public:
    explicit CPKZipData(const std::string& tempFolder = {});
    std::string GetContentName() const override { return m_strContentName; }
    void Reset() override;

protected:
    bool DecompressFile(CAcquiredFile& file) override;

private:
    std::string m_strContentName;
};

// The compressed xRIT image kinds: the output is the uncompressed data field of the file's
// columns x lines samples. A damaged field fails as a whole, and the reason names the segment.
class CCompressedImage : public CCompressedData {
protected:
    // Reads the data field and checks that an image of outBits bits fits the output limit; on
    // failure m_strError says why. bits is the field's length in bits.
    bool ReadImageField(CAcquiredFile& file, uint64_t outBits, std::vector<uint8_t>* field, uint64_t* bits);
    // "segment N: " for the reasons.
    static std::string SegmentPrefix(CAcquiredFile& file);
};

// Wavelet-compressed data: samples of the file's bits per pixel, packed.
class CWaveletImage : public CCompressedImage {
public:
    CWaveletImage();

protected:
    bool DecompressFile(CAcquiredFile& file) override;
};

// JPEG-compressed data (8, 10 and 12 bits lossy, lossless): samples of the file's bits per
// pixel, packed (10 bits four in five bytes, 12 bits two in three).
class CJPEGImage : public CCompressedImage {
public:
    CJPEGImage();

protected:
    bool DecompressFile(CAcquiredFile& file) override;
};

// JPEG 2000-compressed data: 16 bits per pixel only, two bytes a sample.
class CJPEG2000Image : public CCompressedImage {
public:
    CJPEG2000Image();

protected:
    bool DecompressFile(CAcquiredFile& file) override;
};

// T.4 (CCITT Group 3) compressed data: one bit per pixel, 1 black.
class CT4Image : public CCompressedImage {
public:
    CT4Image();

protected:
    bool DecompressFile(CAcquiredFile& file) override;
};

}  // namespace halvarn
