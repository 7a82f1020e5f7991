#pragma once
// CDMSPDCLines: the frames of one DMSP scan, from its line-sync frame on, resampled into one
// fine and one smooth image line of 3072 samples. The caller adds the classified frames,
// builds once (optionally appending the two lines to their line files) and resets before the
// next scan. Positions, lookup and mapping tables are work space kept from line to line.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/data_unit.h"

namespace halvarn {

class CDMSPDCLines : public CDataUnit {
public:
    static constexpr int kMaxFrames = 581;
    static constexpr int kLineSamples = 3072;
    static constexpr int kMaxPositions = 15 * kMaxFrames;  // 8715
    static constexpr int kLookupSize = 45200;
    enum Path : int { kFineVisible, kFineThermal, kSmoothVisible, kSmoothThermal, kEqualWidthFactor, kWidthConversion };

    CDMSPDCLines();
    ~CDMSPDCLines() override;

    void Reset() override;

    // Frames of kind 0 to 3 are counted and appended (the answer of Append); other kinds are
    // refused and change nothing.
    bool AddFrame(int kind, const void* bytes, uint64_t length, bool final);
    void GetFrameCounts(int* linesync, int* image, int* subsync, int* blank) const;
    bool IsCompleteScan(bool byTotal) const;
    // -1 undecided, 0 visible, 1 thermal; decided once per block by the frames' channel bits.
    int GetFineChannel();

    // The six line-file paths beside (or, for a base path with an extension, in the "Morvane"
    // folder beside) the base path; with deleteExisting the old files and their headers go.
    bool SetFileNames(const std::string& basePath, bool deleteExisting);
    const std::string& GetFilePath(int which) const { return m_paths[static_cast<size_t>(which)]; }

    // Builds both lines; when writing, appends each to its file. False when nothing could be
    // built (no fine-visible path, no direction or a code of 0) or a file could not be
    // appended to (the other file is still written).
    bool BuildLine(bool write);
    // Builds without writing and hands each line to the given unit; true when the fine
    // channel is visible.
    bool ExportToDataUnits(CDataUnit* fineUnit, CDataUnit* smoothUnit);
    // Builds without writing and writes count 4-byte pixels, stepping through the lines;
    // positions outside the line leave their pixel unchanged. False without pixels.
    bool ExportRGBA(uint8_t* pixels, int count, double step, bool reverse);
    bool CopyTo(void* buffer, uint64_t length) const;

    const uint8_t* GetFineLine() const { return m_lines[0].data(); }
    const uint8_t* GetSmoothLine() const { return m_lines[1].data(); }

private:
    void BuildViewAngles();
    void BuildMappings(double angleOffset);
    bool ComputePositions(int phase);
    void BuildLookup();
    void Resample(int direction);
    int ImageFrameCount() const { return static_cast<int>(m_counters.size()); }

    std::vector<double> m_viewAngles;
    std::array<std::vector<int32_t>, 4> m_mapping;  // fine dir 0, fine dir 1, smooth dir 0, smooth dir 1
    std::array<std::string, 6> m_paths;
    int m_nLinesync = 0, m_nImage = 0, m_nSubsync = 0, m_nBlank = 0;
    int m_nLowest = 32000, m_nHighest = -32000;
    int m_nFineChannel = -1;
    std::vector<uint8_t> m_imageFlags;
    std::vector<uint8_t> m_counters;  // one per image frame of the scan
    std::vector<double> m_positions;  // this scan's positions only
    std::vector<int32_t> m_lookup;
    std::vector<uint8_t> m_fine, m_smooth;
    std::array<std::vector<uint8_t>, 2> m_lines;
};

}  // namespace halvarn
