#pragma once
// netCDF fixtures of lightning products, written by ncgen from CDL text, and python3-netcdf4 as
// the independent reader of the files' flashes.
#include <filesystem>
#include <string>

namespace halvarn::test {

// Writes cdl beside path and runs ncgen (format "nc3" or "nc4"); true when the file exists.
bool MakeNetCDF(const std::filesystem::path& path, const std::string& cdl, const std::string& format = "nc3");

// A GOES GLM L2 flash file. Offsets are stored as the given raw values (a text list); the
// attributes block is put on both offset variables.
struct GLMSpec {
    int count = 3;           // flash_count
    int dimension = 3;       // number_of_flashes
    std::string offsetType = "short";
    std::string offsetAttributes = "scale_factor = 0.25f ; add_offset = 0.f ;";
    std::string first = "5, 8, 12";
    std::string last = "7, 8, 10";
    std::string quality = "0, 0, 0";
    std::string latitude = "10.5, -20.25, 30";
    std::string longitude = "-75, 100.125, 5";
    std::string bounds = "100.5, 120.5";
    std::string omit;  // a variable left out
};
std::string GLMCdl(const GLMSpec& spec);

// An MTG LI flash file (netCDF-4).
struct LISpec {
    int count = 3;
    std::string coverageStart = "20240101120000";
    std::string coverageEnd = "20240101120030";
    std::string timeUnits = "seconds since 2000-01-01 00:00:00.0";
    std::string times = "757425600.25, 757425610.5, 757425629.999";
    std::string durations = "-1, 0, 250";
    std::string latitude = "3640, -3640, 10000";
    std::string longitude = "0, 3640, -10000";
    std::string omit;
};
std::string LICdl(const LISpec& spec);

// python3-netcdf4's reading of a file's flashes, one "time duration latitude longitude" line per
// flash that the reader keeps (seconds since 1970, seconds, degrees; %.6f).
std::string PythonGLMFlashes(const std::filesystem::path& path);
std::string PythonLIFlashes(const std::filesystem::path& path);

}  // namespace halvarn::test
