/*
 * Unpacks compressed packet data into a buffer that the decompressor owns. The base class keeps
 * the input reference, the output buffer and the result code; CRiceDecompressor checks its
 * parameters, sizes the buffer and calls libaec's SZIP interface under one process-wide lock.
 * DecompressPacket feeds a packet's data field to the virtual Decompress, after which the result
 * code and GetOutput describe the outcome.
 */
#include "transport/packet_decompressor.h"

// libaec's header declares C functions without C linkage of its own.
extern "C" {
#include <szlib.h>
}

#include <cstdlib>

#include "foundation/timed_lock.h"
#include "platform/format.h"
#include "transport/source_packet.h"

namespace halvarn {

// The function-local static gives all decompressors the same lock, created on first use.
CTimedLock& RiceLibraryLock() {
    static CTimedLock lock;
    return lock;
}

CPacketDecompressor::~CPacketDecompressor() { FreeOutput(); }

void CPacketDecompressor::FreeOutput() {
    std::free(m_pOutput);
    m_pOutput = nullptr;
    m_nOutputSize = 0;
}

void CPacketDecompressor::Reset() {
    m_nResult = kNotPerformed;
    m_strName.clear();
    m_nExpectedOutputSize = 0;
    m_pInput = nullptr;
    m_nInputLength = 0;
    FreeOutput();
}

// Only the pointer is kept, not a copy of the bytes, so the caller's buffer must outlive any use
// of m_pInput.
bool CPacketDecompressor::Decompress(const uint8_t* input, uint64_t length) {
    if (!input || length == 0) return false;
    m_pInput = input;
    m_nInputLength = length;
    return true;
}

std::string CPacketDecompressor::GetResultText() const {
    switch (m_nResult) {
        case kSuccessful: return "Successful";
        case kNotPerformed: return "Not performed";
        case kInputInvalid: return "Input buffer invalid";
        case kNotSupported: return m_strName + " compression not supported";
        case kOutOfMemory: return "Out of memory";
        case kDecompressionError: return "Decompression error";
        default: return StrFormat("Unknown (%d)", m_nResult);
    }
}

bool CPacketDecompressor::DecompressPacket(CCPPDU* packet) {
    uint8_t* field = nullptr;
    uint64_t size = 0;
    // A packet without a data field returns here with m_nResult unchanged, since Decompress has
    // not run.
    if (!packet || !packet->GetDataField(&field, &size, false)) return false;
    return Decompress(field, size);
}

// The old buffer goes first, so pointers handed out by GetOutput become invalid even when the new
// allocation fails. The SIZE_MAX test matters where size_t is narrower than 64 bits and the cast
// would cut the size short.
bool CPacketDecompressor::AllocateOutput(uint64_t size) {
    FreeOutput();
    if (size == 0 || size > SIZE_MAX) return false;
    m_pOutput = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (!m_pOutput) return false;
    m_nOutputSize = size;
    return true;
}

// The buffer still belongs to this object and lasts until the next allocation, Reset or
// destruction.
bool CPacketDecompressor::GetOutput(const uint8_t** output, uint64_t* length) const {
    if (!m_pOutput) return false;
    if (output) *output = m_pOutput;
    if (length) *length = GetOutputLength();
    return true;
}

// The buffer can be larger than the packet's real content, through block padding or a spare line,
// so the smaller figure is reported: a 192-byte buffer with 128 bytes expected gives 128.
uint64_t CPacketDecompressor::GetOutputLength() const {
    if (!m_pOutput) return 0;
    return m_nOutputSize < m_nExpectedOutputSize ? m_nOutputSize : m_nExpectedOutputSize;
}

// --- Rice ---------------------------------------------------------------------------------------

CRiceDecompressor::CRiceDecompressor(int optionsMask, int bitsPerPixel, int pixelsPerBlock, int pixelsPerScanLine,
                                     int scanLinesPerPacket) {
    // Comes first because it zeroes the very fields that the constructor then fills.
    CRiceDecompressor::Reset();
    m_nOptionsMask = optionsMask;
    m_nBitsPerPixel = bitsPerPixel;
    m_nPixelsPerBlock = pixelsPerBlock;
    m_nPixelsPerScanLine = pixelsPerScanLine;
    m_nScanLinesPerPacket = scanLinesPerPacket;
    // Needs m_nBitsPerPixel already set, as GetBytesPerPixel reads it. If a factor is not
    // positive, the expected size stays 0.
    if (pixelsPerScanLine > 0 && scanLinesPerPacket > 0 && bitsPerPixel > 0)
        m_nExpectedOutputSize = uint64_t(pixelsPerScanLine) * GetBytesPerPixel() * uint64_t(scanLinesPerPacket);
}

CRiceDecompressor::~CRiceDecompressor() = default;

void CRiceDecompressor::Reset() {
    CPacketDecompressor::Reset();
    m_strName = "Rice";
    m_nOptionsMask = m_nBitsPerPixel = m_nPixelsPerBlock = m_nPixelsPerScanLine = m_nScanLinesPerPacket = 0;
}

uint64_t CRiceDecompressor::GetBlocksPerScanLine() const {
    if (m_nPixelsPerBlock <= 0 || m_nPixelsPerScanLine <= 0) return 0;
    // Rounds up to whole blocks: 100 pixels in blocks of 16 give 115 / 16 = 7.
    return (uint64_t(m_nPixelsPerScanLine) + m_nPixelsPerBlock - 1) / m_nPixelsPerBlock;
}

uint64_t CRiceDecompressor::GetBytesPerPixel() const {
    // Rounds up to whole bytes: 10 bits give 17 / 8 = 2.
    return m_nBitsPerPixel > 0 ? (uint64_t(m_nBitsPerPixel) + 7) / 8 : 0;
}

std::string CRiceDecompressor::GetResultText() const {
    switch (m_nResult) {
        case kInvalidParameters: return "Invalid decompression parameters";
        case kLibraryDeadlock: return "Rice library deadlock";
        case kOutputOverflow: return "Output buffer overflow";
        default: return CPacketDecompressor::GetResultText();
    }
}

// The limits the SZIP interface sets on its parameters.
bool CRiceDecompressor::ParametersValid() const {
    const int bits = m_nBitsPerPixel;
    if (!((bits >= 1 && bits <= 24) || bits == 32 || bits == 64)) return false;
    // Blocks hold an even number of pixels, from 2 to 64. The zeros left by Reset fail here at the
    // latest, so Decompress then answers kInvalidParameters.
    if (m_nPixelsPerBlock <= 0 || m_nPixelsPerBlock > 64 || m_nPixelsPerBlock % 2) return false;
    if (m_nPixelsPerBlock > m_nPixelsPerScanLine || m_nPixelsPerScanLine > 65536) return false;
    return m_nScanLinesPerPacket >= 1;
}

bool CRiceDecompressor::Decompress(const uint8_t* input, uint64_t length) {
    // Has to precede the size arithmetic below, which divides by the block size.
    if (!ParametersValid()) {
        m_nResult = kInvalidParameters;
        return false;
    }
    if (!CPacketDecompressor::Decompress(input, length)) {
        m_nResult = kInputInvalid;
        return false;
    }
    // Room for lines padded to whole blocks: 2 lines of 100 one-byte pixels in blocks of 16 need 7
    // * 16 * 2 = 224 bytes, though only 200 are expected.
    const uint64_t capacity =
        GetBytesPerPixel() * GetBlocksPerScanLine() * uint64_t(m_nPixelsPerBlock) * uint64_t(m_nScanLinesPerPacket);
    if (!AllocateOutput(capacity)) {
        m_nResult = kOutOfMemory;
        return false;
    }
    // libaec's SZIP-compatible call takes the output capacity in bytes, decodes at most that
    // much and answers a status with the bytes written in the length; input that ends early
    // shows as fewer bytes. It reports no input left over, so where whole blocks make a line
    // the capacity is one line more than expected and a decoding that reaches into it has
    // more data than the packet may hold. (Where lines are padded to whole blocks libaec
    // derives its line count from the capacity, which must then be exact.)
    const uint64_t lineBytes = uint64_t(m_nPixelsPerScanLine) * GetBytesPerPixel();
    const bool wholeBlocks = m_nPixelsPerScanLine % m_nPixelsPerBlock == 0;
    // Replaces the first buffer with one that has a spare line: 2 lines of 64 one-byte pixels
    // expect 128 bytes and get 192.
    if (wholeBlocks && !AllocateOutput(m_nExpectedOutputSize + lineBytes)) {
        m_nResult = kOutOfMemory;
        return false;
    }
    SZ_com_t params{m_nOptionsMask, m_nBitsPerPixel, m_nPixelsPerBlock, m_nPixelsPerScanLine};
    // Goes in as the capacity offered to the library and comes back as the number of bytes
    // written.
    size_t written = static_cast<size_t>(m_nExpectedOutputSize + (wholeBlocks ? lineBytes : 0));
    CTimedLock& lock = RiceLibraryLock();
    // If the lock cannot be had in time, nothing is decoded and the caller gets kLibraryDeadlock
    // instead of waiting for ever.
    if (!lock.Lock(m_nLockTimeoutMs, 5)) {
        m_nResult = kLibraryDeadlock;
        return false;
    }
    const int status = SZ_BufftoBuffDecompress(m_pOutput, &written, input, static_cast<size_t>(length), &params);
    lock.Unlock();
    // With 128 bytes expected and 192 offered, 128 written is a success, 150 an overflow and 100 a
    // short output. The buffer is kept in all three cases, so GetOutput returning true does not
    // mean that decoding succeeded; the return value or m_nResult tells that.
    if (status == SZ_OUTBUFF_FULL || (status == SZ_OK && written > m_nExpectedOutputSize))
        m_nResult = kOutputOverflow;
    else if (status == SZ_PARAM_ERROR)
        m_nResult = kInvalidParameters;
    else if (status != SZ_OK)
        m_nResult = kDecompressionError;
    else if (written < m_nExpectedOutputSize)
        m_nResult = kOutputShort;
    else
        m_nResult = kSuccessful;
    return m_nResult == kSuccessful;
}

}  // namespace halvarn
