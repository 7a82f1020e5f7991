/*
 * Samples one product completely in memory, then writes it as a greyscale picture with an optional
 * text header. SetCurrentJob fixes the sample size before Produce runs; Produce settles folder,
 * name and archive, samples line by line, writes the picture, then the ENVI header, and archives
 * what was written. The picture's own header has to be built before the ENVI one, which gives its
 * length as the data offset. The mission kinds adjust the navigation's area and, for MTG FCI, the
 * loading and passing of segments.
 */
#include "outputs/pgm_output.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "calibration/calibration.h"
#include "foundation/path_utils.h"
#include "navigation/navigation.h"
#include "outputs/image_area_cutout.h"
#include "outputs/mtg_fci_segment_pixels.h"
#include "outputs/output_files.h"
#include "platform/file_helpers.h"
#include "platform/format.h"
#include "presentation/available_data.h"
#include "presentation/output_settings.h"
#include "transport/acquired_file.h"

namespace halvarn {

namespace {

// ENVI reads its header line by line; the navigation's map lines come with CR LF.
std::string WithLineFeeds(std::string text) {
    // Every carriage return is dropped, so "a\r\nb" becomes "a\nb"; the reserve is enough because
    // the text can only shrink.
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

// An empty block counts as written; a short write gives false, which the callers pass on to
// WriteFileReplacing as the failure of the file.
bool WriteAll(std::FILE* file, const void* bytes, size_t size) {
    return size == 0 || std::fwrite(bytes, 1, size, file) == size;
}

}  // namespace

// --- CPGMOutput ---------------------------------------------------------------------------------

CPGMOutput::CPGMOutput(CLayer* layer) : CImageOutput(layer) { SetOutputTypeId(CPGMOutputSettings::kOutputTypeId); }

void CPGMOutput::Reset() {
    CImageOutput::Reset();
    m_b16Bit = false;
    m_strPGMHeader.clear();
}

// A bit depth of 10 gives two-byte samples, 8 or less gives one byte. Sample, MaximumValue's
// caller and the ENVI data type all rely on this one flag, so it must be set before production. A
// job of another type is refused after the base has taken it.
bool CPGMOutput::SetCurrentJob(CDataOutputJob* job) {
    if (!CImageOutput::SetCurrentJob(job)) return false;
    const auto* pgmJob = dynamic_cast<const CPGMOutputJob*>(job);
    if (!pgmJob) return false;
    m_b16Bit = pgmJob->bitDepth > 8;
    SetOutputBits(m_b16Bit ? 16 : 8);
    return true;
}

// Clears what belongs to the finished job; GetPGMHeader is empty from here until the next picture
// is built.
bool CPGMOutput::FinishJob() {
    m_b16Bit = false;
    m_strPGMHeader.clear();
    return CImageOutput::FinishJob();
}

// The base is asked for the bare name so that the extension is added once, here. An empty name
// stays empty instead of becoming ".pgm", which lets Produce refuse it.
std::string CPGMOutput::BuildOutputName(bool withExtension) {
    std::string name = CImageOutput::BuildOutputName(false);
    if (withExtension && !name.empty()) name += ".pgm";
    return name;
}

// Starts from the name without extension, so a picture "x.pgm" gets the header "x.hdr".
std::string CPGMOutput::GetHeaderFileName() {
    std::string name = BuildOutputName(false);
    const auto* job = dynamic_cast<const CPGMOutputJob*>(m_pCurrentJob);
    if (job && job->header == CPGMOutputJob::kENVIHeader && !name.empty()) name += ".hdr";
    return name;
}

// Ten significant bits in 16-bit samples give 65535 >> 6 = 1023. Eight would give 255, which is
// raised to 256 because a PGM reader expects one byte a sample below that. Negative counts are
// taken as 0; for 8-bit samples that yields 0, which Sample treats as not yet known.
int CPGMOutput::MaximumValue(bool sixteenBits, int significantBits) {
    const int bits = std::max(0, significantBits);
    if (!sixteenBits) return 255 >> (8 - std::min(bits, 8));
    return std::max(256, 65535 >> (16 - std::min(bits, 16)));
}

// The last blank is the single whitespace that must part the header from the samples. At 800 by
// 600 with maximum 255 the text is 15 characters long, and that becomes the ENVI header offset.
std::string CPGMOutput::FormatPGMHeader(int width, int height, int maximum) {
    return StrFormat("P5 %d %d %d ", width, height, maximum);
}

std::string CPGMOutput::FormatENVIHeader(const CImageOutputProductState* state) const {
    const CCalibration* calibration = state ? state->calibration : nullptr;
    const auto* job = dynamic_cast<const CPGMOutputJob*>(m_pCurrentJob);
    const CNavigation* nav = GetOutputNavigation();
    // The same lower bound of 1 as in Produce, so that samples and lines agree with the picture's
    // size.
    const int width = nav ? std::max(1, nav->GetDisplayWidth()) : 1;
    const int height = nav ? std::max(1, nav->GetDisplayHeight()) : 1;
    std::string text = "ENVI\ndescription = {\n  Morvane image file, " + m_time.FormatUTC("%Y/%m/%d @ %H:%M");
    if (calibration) {
        const std::string coefficients = calibration->GetCoefficientsText();
        if (!coefficients.empty()) text += ",\n" + coefficients;
    }
    text += "}\n";
    text += StrFormat("samples = %d\nlines = %d\nbands = 1\n", width, height);
    // The samples begin straight after the picture's own header, so m_strPGMHeader must already
    // hold the one written; while it is empty the offset comes out as 0.
    text += StrFormat("header offset = %d\nfile type = ENVI Standard\n", static_cast<int>(m_strPGMHeader.size()));
    const std::string sensor = calibration ? calibration->GetInstrumentName() : std::string();
    // The samples' own byte order: ENVI reads 16-bit samples with it.
    const int byteOrder = job && job->byteOrder == CPGMOutputJob::kBigEndian ? 1 : 0;
    // In ENVI's numbering 12 is unsigned 16-bit and 1 is a byte, matching what Sample stores.
    text += StrFormat("data type = %d\ninterleave = bsq\nsensor type = %s\nbyte order = %d\n", m_b16Bit ? 12 : 1,
                      sensor.empty() ? "Unknown" : sensor.c_str(), byteOrder);
    if (nav) {
        std::string map = WithLineFeeds(nav->GetENVIMapInfo());
        // Without a closing line feed the band names entry would run on from the last map line.
        if (!map.empty() && map.back() != '\n') map += '\n';
        text += map;
    }
    if (state && state->product) text += "band names = {\n  " + state->product->m_strName + "}\n";
    return text;
}

// A job without a header succeeds with an empty headerPath. Produce goes by that path, not by the
// result, to decide whether there is a header to log and archive.
bool CPGMOutput::WriteHeader(const CImageOutputProductState* state, const std::string& folder,
                             std::string* headerPath) {
    if (headerPath) headerPath->clear();
    const auto* job = dynamic_cast<const CPGMOutputJob*>(m_pCurrentJob);
    if (!state || !job) return false;
    if (job->header == CPGMOutputJob::kNoHeader) return true;
    if (job->header != CPGMOutputJob::kENVIHeader) return false;
    const std::string name = GetHeaderFileName();
    std::string path;
    if (name.empty() || !ResolveFolder(folder, name, &path, false)) return false;
    const std::string text = FormatENVIHeader(state);
    if (!WriteFileReplacing(path, kOwnTemporaryPrefix,
                            [&](std::FILE* file) { return WriteAll(file, text.data(), text.size()); }))
        return false;
    if (headerPath) *headerPath = path;
    return true;
}

// --- CSegmentedPGMOutput ------------------------------------------------------------------------

bool CSegmentedPGMOutput::Sample(const CPGMOutputJob& job, int width, int height, std::vector<uint8_t>* samples,
                                 int* maximum, CImageOutputProductState* state) {
    const size_t bytes = m_b16Bit ? 2 : 1;
    try {
        // The product is formed in size_t because it can exceed an int: 40000 x 40000 x 2 is 3.2
        // billion bytes. The zero fill is what skipped lines keep.
        samples->assign(size_t(width) * size_t(height) * bytes, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!InitialiseFirstProductState(state)) return false;
    SetStatusText("Sampling " + state->product->m_strName);
    const bool bigEndian = job.byteOrder == CPGMOutputJob::kBigEndian;
    *maximum = 0;
    // AdvanceLine and ReadPixel are passed no position, so the loops run on the member counters.
    for (m_nCurrentLine = 0; m_nCurrentLine < height; ++m_nCurrentLine) {
        if (!AdvanceLine(state)) continue;  // the line stays zero
        // Taken once a line has advanced and then kept for the picture, since the header has room
        // for one maximum; a result of 0 is tried again on the next line.
        if (*maximum <= 0) *maximum = MaximumValue(m_b16Bit, state->significantBits);
        uint8_t* row = samples->data() + size_t(m_nCurrentLine) * size_t(width) * bytes;
        for (m_nCurrentColumn = 0; m_nCurrentColumn < width; ++m_nCurrentColumn) {
            uint16_t value = 0;
            // An unreadable pixel becomes zero, whatever the call left in value.
            if (!ReadPixel(state, &value)) value = 0;
            if (!m_b16Bit) {
                row[m_nCurrentColumn] = static_cast<uint8_t>(value);
            } else {
                uint8_t* at = row + 2 * size_t(m_nCurrentColumn);
                // Shifts make the result independent of the machine's own order: 0x1234 is stored
                // as 12 34 for big-endian and 34 12 for little-endian.
                at[bigEndian ? 0 : 1] = static_cast<uint8_t>(value >> 8);
                at[bigEndian ? 1 : 0] = static_cast<uint8_t>(value);
            }
        }
    }
    // No line could be sampled: the picture is all zero, but it must still be a valid PGM.
    if (*maximum <= 0) *maximum = m_b16Bit ? 65535 : 255;
    return true;
}

bool CSegmentedPGMOutput::WritePicture(const std::string& path, const std::vector<uint8_t>& samples) {
    // Header and samples go into one file; if the header fails, the samples are not attempted and
    // the whole write counts as failed.
    return WriteFileReplacing(path, kOwnTemporaryPrefix, [&](std::FILE* file) {
        return WriteAll(file, m_strPGMHeader.data(), m_strPGMHeader.size()) &&
               WriteAll(file, samples.data(), samples.size());
    });
}

// Folder, name and archive are settled before the sampling, so a job that cannot be stored fails
// early. False is returned at the first failed step, except for archiving.
bool CSegmentedPGMOutput::Produce(CDataOutputJob* baseJob) {
    if (!CDataOutput::Produce(baseJob)) return false;
    const auto* job = dynamic_cast<const CPGMOutputJob*>(baseJob);
    const CNavigation* nav = GetOutputNavigation();
    if (!job || !nav || !m_pSettings) return false;

    std::string folder;
    if (!ResolveJobFolder(*this, *job, *m_pSettings, &folder)) return false;
    const std::string name = BuildOutputName(true);
    if (name.empty()) return false;
    CheckFreeSpace(folder, "");
    CDatedArchive archive = JobArchive(*job, *m_pSettings);

    const int width = std::max(1, nav->GetDisplayWidth());
    const int height = std::max(1, nav->GetDisplayHeight());
    std::vector<uint8_t> samples;
    CImageOutputProductState state;
    int maximum = 0;
    if (!Sample(*job, width, height, &samples, &maximum, &state)) return false;
    Log("Added " + state.product->m_strName + " product");

    // Asked again after the sampling, so a production that is no longer ready ends before a file
    // is written.
    if (!IsReady()) return false;
    SetStatusText("Writing file");
    CheckFreeSpace(folder, "");
    std::string path;
    if (!ResolveFolder(folder, name, &path, false)) return false;
    // Must precede both writes: WritePicture puts this text in front of the samples and
    // FormatENVIHeader measures it.
    m_strPGMHeader = FormatPGMHeader(width, height, maximum);
    if (!WritePicture(path, samples)) {
        Log("!!! Failed to write \"" + path + "\"");
        return false;
    }
    Log("Written \"" + path + "\"" + NoteWritten(path));
    // Clearing alone keeps the capacity; the second call asks for the memory back before the
    // header and archiving steps.
    samples.clear();
    samples.shrink_to_fit();

    std::string headerPath;
    // The picture is already in place here: a header failure makes the production fail and skips
    // archiving, but the picture stays.
    if (!WriteHeader(&state, folder, &headerPath)) {
        Log("!!! Failed to write \"" + folder + GetHeaderFileName() + "\"");
        return false;
    }
    if (!headerPath.empty()) Log("Written \"" + headerPath + "\"" + NoteWritten(headerPath));

    // Archiving failures are reported but leave the production successful.
    if (archive.enabled) {
        ArchiveOutputFile(*this, archive, path, m_time, m_nArchiveTime, "Archiving file");
        if (!headerPath.empty()) ArchiveOutputFile(*this, archive, headerPath, m_time, m_nArchiveTime, "Archiving header");
    }
    return true;
}

// --- Mission kinds ------------------------------------------------------------------------------

bool CXRITPGMOutput::SetCurrentJob(CDataOutputJob* job) {
    if (!CPGMOutput::SetCurrentJob(job)) return false;
    // Cutting now, before Produce reads the display size, gives the picture the size of the area.
    // The cast holds because the base call has already refused a job that is not a CPGMOutputJob.
    CutNavigationToJobArea(*OutputNavigation(), static_cast<const CImageOutputJob&>(*job), CutsFixedGrid());
    return true;
}

bool CMTGFCIPGMOutput::SetCurrentJob(CDataOutputJob* job) {
    if (!CPGMOutput::SetCurrentJob(job)) return false;
    CutMTGFCIWindowToArea(OutputNavigation(), static_cast<const CImageOutputJob&>(*job));
    return true;
}

bool CMTGFCIPGMOutput::LoadSegmentData(CImageOutputProductState* state, CAcquiredFile* file, const CNavigation* nav) {
    return LoadMTGFCISegmentIntoState(*this, state, file, nav, m_nOutputBits);
}

bool CMTGFCIPGMOutput::HasPassedSegment(const CImageOutputProductState* state) const {
    return HasPassedMTGFCISegment(state);
}

void RegisterPGMOutputs() {
    // One settings kind serves all these numbers, while the outputs are split by class below. An
    // output made for 1211, 1213, 1214 or 1215 carries 1210 as its own type id, set in its
    // constructor.
    RegisterDataOutputSettings({1200, 1210, 1211, 1212, 1213, 1214, 1215, 1230}, [] { return new CPGMOutputSettings; });
    RegisterDataOutput({1210, 1211, 1213, 1214, 1215}, [](CLayer* layer) { return new CXRITPGMOutput(layer); });
    RegisterDataOutput({1212}, [](CLayer* layer) { return new CGOESLRITPGMOutput(layer); });
    RegisterDataOutput({1230}, [](CLayer* layer) { return new CMTGFCIPGMOutput(layer); });
}

}  // namespace halvarn
