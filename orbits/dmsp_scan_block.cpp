/*
 * Rebuilds the fine and smooth image lines of one scan from its frames. AddFrame stores and counts
 * the frames; BuildLine unpacks them, turns view angles into lookup keys, works out a position for
 * the samples from the frame counters, inverts these into a table and picks the output samples.
 * The steps pass data through shared members and must keep that order. The line-sync frame has to
 * be first in the buffer, SetFileNames must precede BuildLine, and Reset must come before each new
 * scan.
 */
#include "orbits/dmsp_scan_block.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "foundation/path_utils.h"
#include "orbits/dmsp_frame.h"

namespace halvarn {

namespace {

constexpr int kFrame = CDMSPFrame::kFrameSize;
constexpr double kHeightKm = 850.0;
constexpr double kEarthRadiusKm = 6378.388;
constexpr int32_t kNoEntry = INT32_MIN;  // outside every lookup range

// The view angle of an Earth-central angle from the satellite's height.
double ViewAngle(double alpha) { return std::atan(std::sin(alpha) / (kHeightKm / kEarthRadiusKm + 1 - std::cos(alpha))); }

// Integer part of a scaled value, or nothing for NaN and values outside [lo, hi].
bool ScaledIndex(double value, int lo, int hi, int* out) {
    // Keys are hundredths of a position, rounded and shifted by 200, so positions down to -2 still
    // get a key of 0 or more: 1.0 becomes 300 and -2 becomes 0.
    const double scaled = std::trunc(value * 100 + 200 + 0.5);
    // Written as a negated range test because NaN fails both comparisons and is then refused; the
    // conversion to int below would be undefined for it.
    if (!(scaled >= lo && scaled <= hi)) return false;
    *out = static_cast<int>(scaled);
    return true;
}

// Appends the whole line to a file opened for exclusive appending; false on any failure.
bool AppendLine(const std::string& path, const uint8_t* line, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // Does not wait: when another open file holds the lock, the line is not written and the call
    // fails. Closing the descriptor releases the lock.
    bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    size_t done = 0;
    // A write may take only part of the line, so it goes on from done; an interrupted write is
    // simply repeated.
    while (ok && done < size) {
        const ssize_t n = ::write(fd, line + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only on closing.
    if (::close(fd) != 0) ok = false;
    return ok;
}

void RemoveIfFile(const std::string& path) {
    // The error code keeps a missing or undeletable file from throwing.
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) std::filesystem::remove(path, ec);
}

}  // namespace

CDMSPDCLines::CDMSPDCLines()
    : CDataUnit(static_cast<uint64_t>(kMaxFrames) * kFrame),
      m_viewAngles(kLineSamples),
      m_imageFlags(kMaxFrames),
      m_lookup(kLookupSize),
      m_lines{std::vector<uint8_t>(kLineSamples), std::vector<uint8_t>(kLineSamples)} {
    for (auto& table : m_mapping) table.assign(kLineSamples, kNoEntry);
    // Reserved for the largest scan, so building line after line need not allocate again.
    m_counters.reserve(kMaxFrames);
    m_positions.reserve(kMaxPositions);
    m_fine.reserve(kMaxPositions);
    m_smooth.reserve(3 * kMaxFrames);
    Reset();
    BuildViewAngles();
}

CDMSPDCLines::~CDMSPDCLines() = default;

void CDMSPDCLines::Reset() {
    CDataUnit::Reset();
    std::fill(m_imageFlags.begin(), m_imageFlags.end(), 0);
    m_nLinesync = m_nImage = m_nSubsync = m_nBlank = 0;
    m_nFineChannel = -1;
    // Lowest above highest is an empty range: every lookup is refused until BuildLookup sets real
    // limits.
    m_nLowest = 32000;
    m_nHighest = -32000;
}

bool CDMSPDCLines::AddFrame(int kind, const void* bytes, uint64_t length, bool final) {
    // Each accepted frame raises one counter and is appended, so the sum before counting is this
    // frame's index in the buffer. After one line-sync and three image frames it is 4.
    const int before = m_nLinesync + m_nImage + m_nSubsync + m_nBlank;
    switch (kind) {
    case CDMSPFrame::kBlank: ++m_nBlank; break;
    case CDMSPFrame::kSubsync: ++m_nSubsync; break;
    case CDMSPFrame::kLinesync: ++m_nLinesync; break;
    case CDMSPFrame::kImage:
        ++m_nImage;
        // Frames beyond the capacity share the last flag instead of writing past the vector.
        m_imageFlags[static_cast<size_t>(std::min(before, kMaxFrames - 1))] = 1;
        break;
    // Other kinds are neither counted nor stored, which keeps flags and frames in step.
    default: return false;
    }
    return Append(bytes, length, final);
}

void CDMSPDCLines::GetFrameCounts(int* linesync, int* image, int* subsync, int* blank) const {
    if (linesync) *linesync = m_nLinesync;
    if (image) *image = m_nImage;
    if (subsync) *subsync = m_nSubsync;
    if (blank) *blank = m_nBlank;
}

bool CDMSPDCLines::IsCompleteScan(bool byTotal) const {
    if (m_nLinesync != 1 || m_nSubsync != 1) return false;
    // The strict test limits both kinds. The test by total tolerates blanks taken for images: 505
    // images and 70 blanks fail here but pass below with 576.
    if (!byTotal) return m_nImage >= 484 && m_nImage <= 500 && m_nBlank >= 77 && m_nBlank <= 84;
    const int total = m_nBlank + m_nImage + 1;
    return m_nImage >= 484 && total >= 567 && total <= 580;
}

int CDMSPDCLines::GetFineChannel() {
    if (m_nFineChannel != -1) return m_nFineChannel;
    const uint8_t* data = GetBuffer();
    const uint64_t held = data ? GetBytesHeld() : 0;
    const int n = m_nImage;
    int ones = 0, zeros = 0;
    for (int i = 0; i < n; ++i) {
        const uint64_t at = static_cast<uint64_t>(i) * kFrame + 1;
        if (at >= held) break;
        if (data[at] & 1) ++ones;
        else ++zeros;
    }
    // One value needs more than two thirds of the votes: with 490 images the limit is 326, so 327
    // must agree. Otherwise the channel stays -1 and the next call counts again.
    const int twoThirds = n * 2 / 3;
    if (zeros > twoThirds && zeros > ones) m_nFineChannel = 0;
    else if (ones > twoThirds && ones > zeros) m_nFineChannel = 1;
    return m_nFineChannel;
}

bool CDMSPDCLines::SetFileNames(const std::string& basePath, bool deleteExisting) {
    if (basePath.empty()) return false;
    std::string folder, name, extension;
    GetFolderPath(basePath, folder);
    GetFileName(basePath, name);
    GetFileExtension(basePath, extension);
    if (!extension.empty()) ResolveFolder(folder, "Morvane", &folder, true);
    // The four image files must come first, because the deletion below handles indices 0 to 3
    // together with their header files.
    static const char* const kSuffixes[6] = {"_finevisible.dat",  "_finethermal.dat", "_smoothvisible.dat",
                                             "_smooththermal.dat", "_eqwfactor.dat",   "_wconversion.dat"};
    for (size_t i = 0; i < m_paths.size(); ++i) ResolveFolder(folder, name + kSuffixes[i], &m_paths[i], true);
    if (deleteExisting) {
        for (size_t i = 0; i < 4; ++i) {
            RemoveIfFile(m_paths[i]);
            // Exchanges the last three letters, so "_finevisible.dat" leads to "_finevisible.hdr".
            if (m_paths[i].size() >= 3) RemoveIfFile(m_paths[i].substr(0, m_paths[i].size() - 3) + "hdr");
        }
        RemoveIfFile(m_paths[kEqualWidthFactor]);
        RemoveIfFile(m_paths[kWidthConversion]);
    }
    return true;
}

void CDMSPDCLines::BuildViewAngles() {
    const double theta = std::asin(0.00008309309499516179);
    const double w = ViewAngle(theta);
    m_viewAngles[1535] = ViewAngle(theta / 2);
    m_viewAngles[1536] = ViewAngle(-theta / 2);
    for (int i = 1; i <= 1535; ++i) {
        m_viewAngles[static_cast<size_t>(1535 - i)] = (i + 0.5) * w;
        m_viewAngles[static_cast<size_t>(1536 + i)] = -(i + 0.5) * w;
    }
}

void CDMSPDCLines::BuildMappings(double angleOffset) {
    static constexpr double kC[4] = {0.22332, 0.22332, 0.22115, 0.22115};
    static constexpr double kS[4] = {1.009673, -1.009673, 1.009673, -1.009673};
    for (size_t t = 0; t < 4; ++t) {
        for (int i = 0; i < kLineSamples; ++i) {
            // Solves angle = kS * cos(kC + 0.00619606 * m) for m, with the scan's offset added to
            // the angle. Tables 0 and 1 are the fine ones for the two directions, 2 and 3 the
            // smooth ones; the sign of kS turns the direction round. A fine table with angle 0 and
            // no offset gives m of about 217.47 and key 21947, on the same scale as the keys in
            // BuildLookup.
            const double m = (std::acos((angleOffset * 0.0009855 + m_viewAngles[static_cast<size_t>(i)]) / kS[t]) - kC[t]) / 0.00619606;
            int index = 0;
            // An arc-cosine argument outside -1..1 gives NaN: no entry of any lookup range.
            m_mapping[t][static_cast<size_t>(i)] = ScaledIndex(m, INT_MIN / 2, INT_MAX / 2, &index) ? index : kNoEntry;
        }
    }
}

// Gives samples a position counted in intervals between frame counters. A frame spans 150 counts
// and a sample 10, and position 0 lies at count phase of the first image frame. False leaves no
// positions, and BuildLine then keeps its lines at zero.
bool CDMSPDCLines::ComputePositions(int phase) {
    m_positions.clear();
    const int n = ImageFrameCount();
    if (n < 2) return false;
    // Counters beyond the scan's frames read as 0, as in a cleared counter block.
    std::array<int, kMaxFrames + 2> p{};
    for (int i = 0; i < n; ++i) p[static_cast<size_t>(i)] = m_counters[static_cast<size_t>(i)];
    int j = 1;
    while (j < n && p[static_cast<size_t>(j)] > 150) ++j;
    if (j >= n) return false;
    // Fill in the marked counters before the first counter of this revolution.
    int v = p[static_cast<size_t>(j)] - 20;
    // Works backwards in intervals of 170 counts: 150 for the frame and 20 between counters. Four
    // counters of 241 before a 50 become 140, 240, 10, 30. The 240 marks a frame that no interval
    // starts in.
    for (int m = j - 1; m >= 0; --m) {
        int& c = p[static_cast<size_t>(m)];
        if (v >= 1) {
            if (c == 241) c = v;
            v = c - 20;
        } else {
            c = 240;
            v += 150;
        }
    }
    int d = 0, b = 0, e = 0;
    // b is the distance from the last interval start to the beginning of the second frame, and e
    // the interval's length. With counters 30 and 50, b is 120 and e is 170.
    if (p[0] == 240) {
        d = phase - p[1] + 20;
        b = 170 - p[1];
        e = 170;
    } else {
        d = phase - p[0];
        b = 150 - p[0];
        e = 150 - p[0] + (p[1] == 240 ? p[2] + 150 : p[1]);
    }
    // Shifts the scale so that phase becomes 0. For counter 30, interval 170 and phase 149, f is
    // -0.7, and the first sample of the next frame gets (1 + 120) / 170 - 0.7, about 0.012.
    double f = -static_cast<double>(d) / e;
    const auto nextInterval = [&](int k) {
        if (k + 1 >= n) return 0;
        // One frame without a start may lie between: 140, 240, 10 gives 10 - 140 + 300 = 170. At
        // the end of the scan the answer is 0.
        if (p[static_cast<size_t>(k + 1)] == 240) return k + 2 >= n ? 0 : p[static_cast<size_t>(k + 2)] - p[static_cast<size_t>(k)] + 300;
        return p[static_cast<size_t>(k + 1)] - p[static_cast<size_t>(k)] + 150;
    };
    for (int k = 1; k < n; ++k) {
        int c = p[static_cast<size_t>(k)];
        bool stepped = false;
        for (int o = 1; o <= 141; o += 10) {
            // The first sample at or after the counter opens a new interval, measured from the
            // counter. Setting c to 240 stops it from happening twice in a frame, since o ends at
            // 141.
            if (o >= c) {
                f += 1;
                b = -c;
                stepped = true;
                e = nextInterval(k);
                c = 240;
            }
            // Without a following counter the position is 0, which avoids a division by zero. Its
            // key is 200, which BuildLookup passes over once the table is filled beyond it.
            if (static_cast<int>(m_positions.size()) < kMaxPositions)
                m_positions.push_back(e == 0 ? 0.0 : static_cast<double>(o + b) / e + f);
        }
        // Moves the origin to the next frame, 150 counts on. A counter of 142 to 150 lies after
        // the last sample, so its interval has not been opened above and is counted here.
        if (p[static_cast<size_t>(k)] == 240) {
            b += 150;
        } else {
            e = nextInterval(k);
            b = 150 - p[static_cast<size_t>(k)];
            if (!stepped) f += 1;
        }
    }
    return true;
}

// Turns positions into a table from key to position index. Each index fills the keys after the
// previous one up to its own: positions 0.50 and 0.56 have keys 250 and 256, so keys 251 to 256
// get the second.
void CDMSPDCLines::BuildLookup() {
    int fill = 0;
    // Only this scan's positions: a scan built alone equals the same scan built after another.
    const int count = std::min<int>(static_cast<int>(m_positions.size()), std::min(15 * ImageFrameCount(), kMaxPositions) - 1);
    for (int k = 0; k < count; ++k) {
        int s = 0;
        if (!ScaledIndex(m_positions[static_cast<size_t>(k)], 0, kLookupSize - 1, &s)) continue;
        if (k == 0) m_nLowest = s;
        // A position that does not advance finds its key already taken, and the earlier index
        // stays.
        if (s < fill) continue;
        std::fill(m_lookup.begin() + fill, m_lookup.begin() + s + 1, k);
        fill = s + 1;
    }
    m_nHighest = fill - 1;
}

void CDMSPDCLines::Resample(int direction) {
    const int fineChannel = m_nFineChannel;
    const int n = ImageFrameCount();
    // Keys outside the filled range are refused, as the table may still hold an older scan there.
    const auto lookupAt = [&](int32_t t, int* k) {
        if (t < m_nLowest || t > m_nHighest || t < 0 || t >= kLookupSize) return false;
        *k = m_lookup[static_cast<size_t>(t)];
        return true;
    };
    const auto& fineTable = m_mapping[static_cast<size_t>(direction)];
    const auto& smoothTable = m_mapping[static_cast<size_t>(2 + direction)];
    for (int i = 0; i < kLineSamples; ++i) {
        int k = 0;
        // The value for no data equals what a raw sample of 0 would give: thermal samples are
        // inverted as 64 minus the value.
        uint8_t value = fineChannel == 1 ? 64 : 0;
        if (lookupAt(fineTable[static_cast<size_t>(i)], &k) && k >= 0 && k < 15 * n && k < static_cast<int>(m_fine.size())) {
            value = m_fine[static_cast<size_t>(k)];
            if (fineChannel == 1) value = static_cast<uint8_t>(64 - value);
        }
        // Stored from the far end, so the first table entry becomes the last sample of the line.
        m_lines[0][static_cast<size_t>(kLineSamples - 1 - i)] = value;
    }
    const uint8_t mask = fineChannel == 0 ? 255 : 0;
    for (int i = 0; i < kLineSamples; ++i) {
        int k = 0;
        uint8_t value = mask;
        // Five fine samples share one smooth sample: k = 7 takes smooth sample 1. The mask inverts
        // the smooth line when the fine channel is 0.
        if (lookupAt(smoothTable[static_cast<size_t>(i)], &k) && k / 5 >= 0 && k / 5 < 3 * n &&
            k / 5 < static_cast<int>(m_smooth.size()))
            value = m_smooth[static_cast<size_t>(k / 5)] ^ mask;
        m_lines[1][static_cast<size_t>(kLineSamples - 1 - i)] = value;
    }
}

bool CDMSPDCLines::BuildLine(bool write) {
    const uint8_t* data = GetBuffer();
    // A file name is required even when nothing will be written.
    if (!data || GetBytesHeld() < static_cast<uint64_t>(kFrame) || m_paths[kFineVisible].empty()) return false;
    const int direction = CDMSPFrame::ScanDirection(data);
    const double angleOffset = CDMSPFrame::AngleOffset(data);
    const int code = CDMSPFrame::LinesyncCode(data);
    const int phase = CDMSPFrame::LinesyncPhase(data);
    // A direction of -1 must stop here, because Resample uses it as a table index.
    if (direction < 0 || code == 0) return false;

    m_counters.clear();
    m_fine.clear();
    m_smooth.clear();
    const uint64_t held = GetBytesHeld();
    const int frames = std::min(m_nLinesync + m_nImage + m_nSubsync + m_nBlank, kMaxFrames);
    for (int i = 0; i < frames; ++i) {
        const uint64_t at = static_cast<uint64_t>(i) * kFrame;
        // Skips other kinds and a cut-off last frame. The three lists grow together, so image
        // frame i owns counter i, fine samples from 15 * i and smooth samples from 3 * i.
        if (!m_imageFlags[static_cast<size_t>(i)] || at + kFrame > held) continue;
        const uint8_t* frame = data + at;
        m_counters.push_back(frame[17]);
        for (int s = 0; s < CDMSPFrame::kFineSamples; ++s) m_fine.push_back(static_cast<uint8_t>(frame[2 + s] >> 2));
        for (int s = 0; s < CDMSPFrame::kSmoothSamples; ++s) m_smooth.push_back(CDMSPFrame::SmoothSample(frame + 2 + 5 * s));
    }

    // Must run before Resample, which reads the stored channel. An undecided -1 takes the thermal
    // fine file and the visible smooth file, like 1.
    const int fineChannel = GetFineChannel();
    const std::string& finePath = m_paths[fineChannel == 0 ? kFineVisible : kFineThermal];
    const std::string& smoothPath = m_paths[fineChannel == 0 ? kSmoothThermal : kSmoothVisible];

    std::fill(m_lines[0].begin(), m_lines[0].end(), 0);
    std::fill(m_lines[1].begin(), m_lines[1].end(), 0);
    BuildMappings(angleOffset);
    // When no positions can be found both lines stay zero and are still written, so the scan keeps
    // its place in the files.
    if (ComputePositions(phase)) {
        BuildLookup();
        Resample(direction);
    }
    if (!write) return true;
    const bool fineOk = AppendLine(finePath, m_lines[0].data(), kLineSamples);
    const bool smoothOk = AppendLine(smoothPath, m_lines[1].data(), kLineSamples);
    return fineOk && smoothOk;
}

// The result tells whether the fine line is the visible one, not whether the line could be built.
bool CDMSPDCLines::ExportToDataUnits(CDataUnit* fineUnit, CDataUnit* smoothUnit) {
    BuildLine(false);
    if (fineUnit) fineUnit->Set(m_lines[0].data(), kLineSamples, true);
    if (smoothUnit) smoothUnit->Set(m_lines[1].data(), kLineSamples, true);
    return m_nFineChannel == 0;
}

bool CDMSPDCLines::ExportRGBA(uint8_t* pixels, int count, double step, bool reverse) {
    if (!pixels) return false;
    BuildLine(false);
    double x = reverse ? kLineSamples - 0.5 : 0.5;
    for (int i = 0; i < count; ++i, x += reverse ? -step : step) {
        // Checked as a double: positions outside the line leave the pixel as it is.
        if (!(x > -1.0 && x < kLineSamples)) continue;
        const auto position = static_cast<size_t>(static_cast<int>(x));
        // Spreads six bits over the byte: 63 becomes 252.
        const uint8_t fine4 = static_cast<uint8_t>(m_lines[0][position] * 4);
        const uint8_t smooth = m_lines[1][position];
        uint8_t* pixel = pixels + static_cast<size_t>(i) * 4;
        // In both branches bytes 1 and 2 carry the visible line and byte 0 the thermal one; only
        // the resolutions change places.
        if (m_nFineChannel == 0) {
            pixel[0] = smooth;
            pixel[1] = pixel[2] = fine4;
        } else {
            pixel[0] = fine4;
            pixel[1] = pixel[2] = smooth;
        }
        pixel[3] = 255;
    }
    return true;
}

bool CDMSPDCLines::CopyTo(void* buffer, uint64_t length) const {
    // A request for more bytes than are held fails instead of copying fewer.
    if (!buffer || !GetBuffer() || GetBytesHeld() < length) return false;
    std::memcpy(buffer, GetBuffer(), std::min(length, GetAllocatedSize()));
    return true;
}

}  // namespace halvarn
