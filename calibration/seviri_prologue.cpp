/*
 * Loads a prologue's data field into a header-record buffer and turns the numeric fields it lists
 * from big-endian to the reader's order. Open measures and reads the file, closes it and hands the
 * bytes to Read, which can also be called directly. Read checks the length, copies the bytes to
 * their place in the record and then swaps fields in place. The getters copy values out of that
 * buffer, and an empty buffer means that nothing has been read.
 */
#include "calibration/seviri_prologue.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/format.h"

namespace halvarn {

namespace {

void Reverse(uint8_t* at, size_t bytes) { std::reverse(at, at + bytes); }

// Big-endian values the system reads, turned round in place.
void SwapRun(std::vector<uint8_t>& buffer, size_t offset, size_t bytes, size_t count = 1) {
    // Reverses each element separately: bytes 8 and count 2 turn two doubles round without
    // exchanging them. The reversal is unconditional, so it suits a little-endian host, and a
    // second pass over a field would undo the first.
    for (size_t k = 0; k < count; ++k) Reverse(buffer.data() + offset + k * bytes, bytes);
}

void SwapSatelliteStatus(std::vector<uint8_t>& b) {
    SwapRun(b, 1, 2);
    SwapRun(b, 3, 4);
    // Each offset starts a packed time of 6 bytes: a 2-byte day, then 4-byte milliseconds.
    for (size_t at : {9, 15, 23, 29, 36}) {
        SwapRun(b, at, 2);
        SwapRun(b, at + 2, 4);
    }
    // Orbit polynomials: a time pair of (day, milliseconds) twice, then six runs of coefficients.
    for (size_t r = 0; r < 100; ++r) {
        // One record takes 12 bytes of times and 6 x 64 bytes of coefficients, 396 in all; 100 of
        // them end at 48 + 39600 = 39648, where the next field starts.
        const size_t at = 48 + r * 396;
        SwapRun(b, at, 2);
        SwapRun(b, at + 2, 4);
        SwapRun(b, at + 6, 2);
        SwapRun(b, at + 8, 4);
        for (size_t run = 0; run < 6; ++run) SwapRun(b, at + 12 + run * 64, 8, 8);
    }
    SwapRun(b, 39648, 2);
    SwapRun(b, 39650, 4);
    SwapRun(b, 39660, 8);
    // Attitude polynomials.
    for (size_t r = 0; r < 100; ++r) {
        // Here three runs make 12 + 3 x 64 = 204 bytes, and 100 records end at 60068.
        const size_t at = 39668 + r * 204;
        SwapRun(b, at, 2);
        SwapRun(b, at + 2, 4);
        SwapRun(b, at + 6, 2);
        SwapRun(b, at + 8, 4);
        for (size_t run = 0; run < 3; ++run) SwapRun(b, at + 12 + run * 64, 8, 8);
    }
    SwapRun(b, 60068, 8);
    SwapRun(b, 60076, 2);
    SwapRun(b, 60078, 4);
    SwapRun(b, 60082, 2);
    SwapRun(b, 60084, 4);
    SwapRun(b, 60095, 8);
}

void SwapImageDescription(std::vector<uint8_t>& b) {
    // The steps of 5 instead of 4, after 386910 and 386927, skip single bytes that need no swap.
    for (size_t at : {386894, 386898, 386902, 386906, 386910, 386915, 386919, 386923, 386927}) SwapRun(b, at, 4);
    SwapRun(b, 386932, 4, 12);  // the planned coverage of both grids
}

}  // namespace

CSEVIRIPrologue::~CSEVIRIPrologue() = default;

CStructuredFile& CSEVIRIPrologue::CopyFrom(const CStructuredFile& other) {
    const auto* source = dynamic_cast<const CSEVIRIPrologue*>(&other);
    // The self-check must come before Reset, which would otherwise empty the source too. A source
    // of another class leaves this object unchanged.
    if (!source || source == this) return *this;
    Reset();
    try {
        m_buffer = source->m_buffer;
        m_nStatus = source->m_nStatus;
        m_strProblem = source->m_strProblem;
    } catch (const std::bad_alloc&) {
        Reset();
    }
    return *this;
}

bool CSEVIRIPrologue::Close() {
    const bool ok = CStructuredFile::Close();
    Reset();
    return ok;
}

void CSEVIRIPrologue::Reset() {
    m_nStatus = 0;
    m_buffer = {};
    m_strProblem.clear();
}

bool CSEVIRIPrologue::Open(const std::string& path, uint64_t offset) {
    Reset();
    if (!CStructuredFile::Open(path, offset)) {
        // The error text is fetched before Close, which could replace it.
        const std::string why = LastErrorText();
        CStructuredFile::Close();
        m_strProblem = "the prologue " + path + " does not open" + (why.empty() ? "" : ": " + why);
        return false;
    }
    // What the file really holds behind the offset bounds the read, whatever its headers say.
    struct stat info {};
    uint64_t available = 0;
    // The comparison with offset keeps the unsigned subtraction from wrapping. An offset at or
    // past the end leaves 0, which Read then reports as truncated.
    if (::fstat(::fileno(m_pFile), &info) == 0 && info.st_size > 0 && static_cast<uint64_t>(info.st_size) > offset)
        available = static_cast<uint64_t>(info.st_size) - offset;
    std::vector<uint8_t> data;
    bool ok = true;
    try {
        data.resize(static_cast<size_t>(std::min<uint64_t>(available, kDataLength)));
        ok = std::fread(data.data(), 1, data.size(), m_pFile) == data.size();
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    CStructuredFile::Close();
    if (!ok) {
        m_strProblem = "the prologue " + path + " could not be read";
        return false;
    }
    if (!Read(data.data(), data.size())) {
        // Read leaves only the end of the sentence in m_strProblem; the path is put in front, as
        // in "the prologue X is truncated: 100 of 425461 bytes".
        m_strProblem = "the prologue " + path + " " + m_strProblem;
        return false;
    }
    return true;
}

bool CSEVIRIPrologue::Read(const uint8_t* data, size_t size) {
    Reset();
    if (size < kDataLength || !data) {
        m_strProblem = StrFormat("is truncated: %zu of %zu bytes", size, kDataLength);
        return false;
    }
    try {
        m_buffer.assign(kRecordLength, 0);
    } catch (const std::bad_alloc&) {
        m_strProblem = "found no memory";
        return false;
    }
    // Input byte 0 lands at record byte 1. The swaps below use record offsets, so they must follow
    // this copy.
    std::memcpy(m_buffer.data() + kSatelliteStatusOffset, data, kDataLength);
    SwapSatelliteStatus(m_buffer);
    SwapImageDescription(m_buffer);
    SwapRun(m_buffer, kCalibrationOffset, 8, 2 * kChannels);
    return true;
}

bool CSEVIRIPrologue::GetCalibration(int channel, double* slope, double* offset) const {
    if (m_buffer.empty() || channel < 0 || channel >= kChannels) return false;
    // Channel 3 has its slope at 387066 + 48 = 387114 and its offset 8 bytes later. These
    // positions aren't multiples of 8, hence memcpy rather than a cast to double. A null pointer
    // skips that value.
    const uint8_t* at = m_buffer.data() + kCalibrationOffset + static_cast<size_t>(channel) * 16;
    if (slope) std::memcpy(slope, at, 8);
    if (offset) std::memcpy(offset, at + 8, 8);
    return true;
}

bool CSEVIRIPrologue::GetImageDescription(uint8_t (&record)[kImageDescriptionLength]) const {
    if (m_buffer.empty()) return false;
    std::memcpy(record, m_buffer.data() + kImageDescriptionOffset, kImageDescriptionLength);
    return true;
}

}  // namespace halvarn
