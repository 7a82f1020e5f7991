/*
 * Keeps a PGM job's own choices on top of those of an image job: it names them for the settings
 * store, sets defaults, words them for descriptions, and creates jobs preset from a settings
 * record.
 */
#include "outputs/pgm_output_job.h"

#include <new>

#include "platform/format.h"

namespace halvarn {

void CPGMOutputJob::DescribeValues(CSettingsValues& v) {
    CImageOutputJob::DescribeValues(v);
    v.Int("Byte order", byteOrder, kLittleEndian);
    v.Int("Header", header, kNoHeader);
}

void CPGMOutputJob::SetDefaults() {
    CImageOutputJob::SetDefaults();
    // Set after the base call, so the base's defaults cannot replace it.
    bitDepth = 16;  // a PGM job samples 16 bits unless told otherwise
}

// The order is a plain integer, so a number outside the enum, such as 2, can arrive and is worded
// as "Unknown".
std::string CPGMOutputJob::ByteOrderText(int32_t order) {
    switch (order) {
        case kLittleEndian: return "Little-endian";
        case kBigEndian: return "Big-endian";
        default: return "Unknown";
    }
}

std::string CPGMOutputJob::HeaderText(int32_t value) {
    switch (value) {
        case kNoHeader: return "None";
        case kENVIHeader: return "ENVI/IDL";
        default: return "Unknown";
    }
}

std::string CPGMOutputJob::DescribePath() const { return CDataOutputJob::DescribePath() + ".pgm"; }

std::string CPGMOutputJob::GetDescription() const {
    return StrFormat("%s\r\nData: %d-bit\r\nByte order: %s\r\nHeader file: %s\r\n%s\r\n%s\r\n%s",
                     CDataOutputJob::GetDescription().c_str(), bitDepth, ByteOrderText(byteOrder).c_str(),
                     HeaderText(header).c_str(), DescribeArea().c_str(), DescribePath().c_str(),
                     DescribeArchiving().c_str());
}

CDataOutputJob* CPGMOutputSettings::CreateJob() const {
    // A failed allocation comes back as null instead of an exception, so callers must check the
    // result.
    auto* job = new (std::nothrow) CPGMOutputJob;
    if (!job) return nullptr;
    job->path = defaultPath;
    job->archive.CopyFrom(defaultArchive);
    return job;
}

}  // namespace halvarn
