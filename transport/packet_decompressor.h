#pragma once
// Packet decompressors: turn the compressed data field of one source packet into the
// packet's content. CPacketDecompressor holds the result code and the output; the Rice
// decompressor decodes CCSDS lossless (Rice) packets of GOES LRIT/HRIT images through
// libaec's SZIP-compatible interface, under the one program-wide Rice lock.
#include <cstdint>
#include <string>

namespace halvarn {

class CCPPDU;
class CTimedLock;

class CPacketDecompressor {
public:
    enum Result {
        kSuccessful = 0,
        kNotPerformed = 1,
        kInputInvalid = 2,
        kNotSupported = 3,
        kOutOfMemory = 4,
        kDecompressionError = 5,
        kInvalidParameters = 100,
        kLibraryDeadlock = 101,
        kOutputShort = 102,
        kOutputOverflow = 103,
    };

    CPacketDecompressor() { CPacketDecompressor::Reset(); }
    explicit CPacketDecompressor(uint64_t expectedOutputSize) : CPacketDecompressor() {
        m_nExpectedOutputSize = expectedOutputSize;
    }
    CPacketDecompressor(const CPacketDecompressor&) = delete;
    CPacketDecompressor& operator=(const CPacketDecompressor&) = delete;

    virtual ~CPacketDecompressor();
    virtual void Reset();
    // Base: stores the input; false (result unchanged) for a null input or length 0.
    virtual bool Decompress(const uint8_t* input, uint64_t length);
    virtual std::string GetResultText() const;

    // Decompress over the packet's data field without its error control trailer.
    bool DecompressPacket(CCPPDU* packet);
    bool AllocateOutput(uint64_t size);
    // The output and the smaller of its size and the expected output size.
    bool GetOutput(const uint8_t** output, uint64_t* length) const;
    uint64_t GetOutputLength() const;
    const std::string& GetName() const { return m_strName; }
    uint64_t GetExpectedOutputSize() const { return m_nExpectedOutputSize; }
    void SetExpectedOutputSize(uint64_t size) { m_nExpectedOutputSize = size; }
    int GetResultCode() const { return m_nResult; }

protected:
    std::string m_strName;
    uint64_t m_nExpectedOutputSize = 0;
    const uint8_t* m_pInput = nullptr;  // not owned
    uint64_t m_nInputLength = 0;
    uint8_t* m_pOutput = nullptr;  // malloc'd, owned
    uint64_t m_nOutputSize = 0;
    int m_nResult = kNotPerformed;

private:
    void FreeOutput();
};

class CRiceDecompressor : public CPacketDecompressor {
public:
    // SZIP options the decoder reads.
    static constexpr int kRawOption = 0x80;
    static constexpr int kNearestNeighbourOption = 0x20;
    static constexpr int kMsbFirstOption = 0x10;

    CRiceDecompressor() { CRiceDecompressor::Reset(); }
    CRiceDecompressor(int optionsMask, int bitsPerPixel, int pixelsPerBlock, int pixelsPerScanLine,
                      int scanLinesPerPacket);
    ~CRiceDecompressor() override;
    void Reset() override;
    bool Decompress(const uint8_t* input, uint64_t length) override;
    std::string GetResultText() const override;

    // How long a decoding waits for the Rice lock (5 s unless a test shortens it).
    void SetLockTimeout(uint64_t milliseconds) { m_nLockTimeoutMs = milliseconds; }

    int GetOptionsMask() const { return m_nOptionsMask; }
    int GetBitsPerPixel() const { return m_nBitsPerPixel; }
    int GetPixelsPerBlock() const { return m_nPixelsPerBlock; }
    int GetPixelsPerScanLine() const { return m_nPixelsPerScanLine; }
    int GetScanLinesPerPacket() const { return m_nScanLinesPerPacket; }
    uint64_t GetBlocksPerScanLine() const;
    uint64_t GetBytesPerPixel() const;

private:
    bool ParametersValid() const;

    int m_nOptionsMask = 0;
    int m_nBitsPerPixel = 0;
    int m_nPixelsPerBlock = 0;
    int m_nPixelsPerScanLine = 0;
    int m_nScanLinesPerPacket = 0;
    uint64_t m_nLockTimeoutMs = 5000;
};

// The one lock under which every Rice decoding of the program runs.
CTimedLock& RiceLibraryLock();

}  // namespace halvarn
