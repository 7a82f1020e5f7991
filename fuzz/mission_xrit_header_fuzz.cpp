// Feeds arbitrary files to the COMS/GK-2A and GOES file classes: the first input byte picks
// the class (bit 0) and the COMS service (bits 1-2); the rest is the file, opened, walked
// record by record, asked every derived question, its names made, its calibration text read
// and its headers written back (xrit_fuzz_support.h).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "missions/coms_xrit_calibration.h"
#include "missions/coms_xrit_file.h"
#include "missions/goes_lrit_file.h"
#include "transport/acquired_file.h"
#include "xrit_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const std::string path = halvarn::fuzz::WriteScratchFile("mission_xrit", "lrit", data + 1, size - 1);
    if (path.empty()) return 0;

    if (mode & 1) {
        halvarn::CGOESLRITFile file;
        if (file.Open(path, false)) {
            halvarn::fuzz::AskMissionFile(file, size);
            file.GetAncillaryValue("grid_mapping");
        }
    } else {
        halvarn::CCOMSXRITFile file(((mode >> 1) & 3) - 1);
        if (file.Open(path, false)) {
            halvarn::fuzz::AskMissionFile(file, size);
            // The calibration text of the image data function record.
            std::vector<double> table;
            std::string problem;
            halvarn::CCOMSXRITCalibration::TableFromText(file.m_imageDataFunctionHeader.text, &table, &problem);
            halvarn::fuzz::Check(table.size() <= (size_t{1} << halvarn::CCOMSXRITCalibration::kMaxBits));
        }
    }
    std::remove(path.c_str());
    return 0;
}
