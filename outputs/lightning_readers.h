#pragma once
// The readers of lightning product files: a GOES GLM L2 flash file or an MTG LI flash file
// becomes one data set (the span the file covers, satellite, source) and its flashes. Every
// netCDF call is made while the program-wide netCDF guard is held. A reader fills nothing
// half-way: on failure the data set and flashes are left empty and GetError tells why.
#include <cstdint>
#include <string>

#include "outputs/lightning_database.h"

namespace halvarn {

// Seconds since 1970 of 2000-01-01 12:00:00 UTC, the time base of both formats.
constexpr int64_t kLightningEpoch = 946728000;

class CLightningFileReader {
public:
    // The largest flash count a file may declare (more fails the file before allocation).
    static constexpr int64_t kMaxFlashes = 4'000'000;

    virtual ~CLightningFileReader() = default;
    bool Read(const std::string& path, int32_t satellite, const std::string& source, TLightningDataSet* dataSet,
              TLightningFlashList* flashes);

    // The message of the last failure, as it is logged.
    const std::string& GetError() const { return m_strError; }
    // Flashes the file declares, and those left out for their quality flag or an unusable value.
    int64_t GetDeclaredCount() const { return m_nDeclared; }
    int64_t GetSkippedForQuality() const { return m_nSkippedQuality; }
    int64_t GetSkippedInvalid() const { return m_nSkippedInvalid; }

protected:
    // Reads the open file (ncid) into the records; the error text is set on failure.
    virtual bool ReadOpenFile(int ncid, const std::string& path, TLightningDataSet* dataSet,
                              TLightningFlashList* flashes) = 0;
    bool ReadError(int status, const std::string& path);
    bool Fail(std::string message);

    std::string m_strError;
    int64_t m_nDeclared = 0;
    int64_t m_nSkippedQuality = 0;
    int64_t m_nSkippedInvalid = 0;
};

class CGLMFlashReader : public CLightningFileReader {
protected:
    bool ReadOpenFile(int ncid, const std::string& path, TLightningDataSet* dataSet,
                      TLightningFlashList* flashes) override;
};

class CMTGLIFlashReader : public CLightningFileReader {
public:
    // "YYYYMMDDhhmmss..." as UTC seconds since 1970; false for anything else.
    static bool ParseTimeCoverage(const std::string& text, int64_t* time);

protected:
    bool ReadOpenFile(int ncid, const std::string& path, TLightningDataSet* dataSet,
                      TLightningFlashList* flashes) override;
};

// Splits a time in seconds since 1970 into the flash's whole seconds and fraction (0 to below 1).
void SplitFlashTime(double seconds, TLightningFlash* flash);

// "<unit> since <date>" of a time variable: the seconds per unit and the date in seconds since
// 1970 (hasBase false when the text names no date). False for a unit this reader does not know.
bool ParseTimeUnits(const std::string& units, double* secondsPerUnit, double* base, bool* hasBase);

}  // namespace halvarn
