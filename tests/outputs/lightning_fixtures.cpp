/*
 * Turns small spec structs into netCDF files for the tests and reads such files back through
 * Python. A spec becomes CDL text, MakeNetCDF saves that text and has ncgen compile it, and the
 * Python functions run a script on a finished file and return what it prints. Both CDL builders
 * pass each variable through the same filter, once for its declaration and once for its data, so
 * an omitted variable vanishes from both places. The two scripts share a preamble that converts
 * times to seconds since 1970.
 */
#include "outputs/lightning_fixtures.h"

#include <fstream>

#include "support/test_env.h"

namespace halvarn::test {

bool MakeNetCDF(const std::filesystem::path& path, const std::string& cdl, const std::string& format) {
    const std::filesystem::path source = path.string() + ".cdl";
    // The temporary stream dies at the end of this statement, which flushes and closes the file
    // before ncgen opens it.
    std::ofstream(source) << cdl;
    return RunCommand("ncgen -k " + format + " -o '" + path.string() + "' '" + source.string() + "'") == 0 &&
           std::filesystem::exists(path);
}

namespace {

// Splits at every semicolon without regard to quotes, so a text value must not contain one;
// colons, as in a units date, do no harm.
std::string Attributes(const std::string& variable, const std::string& block) {
    // "a = 1 ; b = 2 ;" becomes "variable:a = 1 ; variable:b = 2 ;"
    std::string out;
    size_t start = 0;
    while (start < block.size()) {
        size_t end = block.find(';', start);
        // A last item without a semicolon runs to the end of the block; start then passes the size
        // and the loop ends.
        if (end == std::string::npos) end = block.size();
        std::string item = block.substr(start, end - start);
        const size_t first = item.find_first_not_of(' ');
        // In "a = 1 ; b = 2 ;" the second item is " b = 2 ", and its leading space is cut before
        // the prefix goes on. Items of spaces alone are dropped, so an empty block gives an empty
        // string.
        if (first != std::string::npos) out += "  " + variable + ":" + item.substr(first) + ";\n";
        start = end + 1;
    }
    return out;
}

// An empty omit matches no variable name and so keeps everything. Declaration and data must use
// the same name here, because ncgen rejects data for an undeclared variable.
std::string Variable(const std::string& omit, const std::string& name, const std::string& text) {
    return omit == name ? std::string() : text;
}

}  // namespace

// The count and the dimension are set separately, so a file can claim more flashes than its arrays
// hold.
std::string GLMCdl(const GLMSpec& s) {
    std::string cdl = "netcdf glm {\ndimensions:\n  number_of_flashes = " + std::to_string(s.dimension) +
                      " ;\n  number_of_time_bounds = 2 ;\nvariables:\n";
    cdl += Variable(s.omit, "flash_count", "  int flash_count ;\n");
    cdl += Variable(s.omit, "flash_lat", "  float flash_lat(number_of_flashes) ;\n");
    cdl += Variable(s.omit, "flash_lon", "  float flash_lon(number_of_flashes) ;\n");
    cdl += Variable(s.omit, "flash_quality_flag", "  short flash_quality_flag(number_of_flashes) ;\n");
    for (const char* name : {"flash_time_offset_of_first_event", "flash_time_offset_of_last_event"}) {
        // The attributes are part of the filtered text, since they would otherwise refer to a
        // variable that was left out.
        cdl += Variable(s.omit, name, "  " + s.offsetType + " " + name + "(number_of_flashes) ;\n" +
                                          Attributes(name, s.offsetAttributes));
    }
    cdl += Variable(s.omit, "product_time_bounds", "  double product_time_bounds(number_of_time_bounds) ;\n");
    cdl += "data:\n";
    cdl += Variable(s.omit, "flash_count", "  flash_count = " + std::to_string(s.count) + " ;\n");
    cdl += Variable(s.omit, "flash_lat", "  flash_lat = " + s.latitude + " ;\n");
    cdl += Variable(s.omit, "flash_lon", "  flash_lon = " + s.longitude + " ;\n");
    cdl += Variable(s.omit, "flash_quality_flag", "  flash_quality_flag = " + s.quality + " ;\n");
    cdl += Variable(s.omit, "flash_time_offset_of_first_event", "  flash_time_offset_of_first_event = " + s.first + " ;\n");
    cdl += Variable(s.omit, "flash_time_offset_of_last_event", "  flash_time_offset_of_last_event = " + s.last + " ;\n");
    cdl += Variable(s.omit, "product_time_bounds", "  product_time_bounds = " + s.bounds + " ;\n");
    return cdl + "}\n";
}

// Here count sizes the dimension itself; there is no separate count variable as in the GLM file.
std::string LICdl(const LISpec& s) {
    std::string cdl = "netcdf li {\ndimensions:\n  flashes = " + std::to_string(s.count) + " ;\nvariables:\n";
    cdl += Variable(s.omit, "flash_time", "  double flash_time(flashes) ;\n" +
                                              (s.timeUnits.empty() ? std::string() : "  flash_time:units = \"" + s.timeUnits + "\" ;\n"));
    cdl += Variable(s.omit, "flash_duration", "  short flash_duration(flashes) ;\n  flash_duration:units = \"ms\" ;\n");
    for (const char* name : {"latitude", "longitude"}) {
        // With this scale a raw 3640 stands for about 9.998 degrees and 10000 for about 27.467.
        cdl += Variable(s.omit, name, std::string("  short ") + name + "(flashes) ;\n  " + name +
                                          ":scale_factor = 0.0027466658f ;\n  " + name + ":add_offset = 0.f ;\n");
    }
    // A colon with no variable name before it makes a global attribute. An empty text leaves the
    // attribute out altogether instead of writing an empty one.
    if (!s.coverageStart.empty()) cdl += "  :time_coverage_start = \"" + s.coverageStart + "\" ;\n";
    if (!s.coverageEnd.empty()) cdl += "  :time_coverage_end = \"" + s.coverageEnd + "\" ;\n";
    cdl += "data:\n";
    cdl += Variable(s.omit, "flash_time", "  flash_time = " + s.times + " ;\n");
    cdl += Variable(s.omit, "flash_duration", "  flash_duration = " + s.durations + " ;\n");
    cdl += Variable(s.omit, "latitude", "  latitude = " + s.latitude + " ;\n");
    cdl += Variable(s.omit, "longitude", "  longitude = " + s.longitude + " ;\n");
    return cdl + "}\n";
}

namespace {

// Each call overwrites the same script file, so two calls must not overlap. The data file's path
// reaches the script as sys.argv[1].
std::string Python(const std::string& script, const std::filesystem::path& path) {
    // Beside the test's own files, never beside a shared fixture; Debian's python3, where
    // python3-netcdf4 lives, even when another python3 comes first on the PATH.
    const std::filesystem::path file = ProcessRoot() / "netcdf_oracle.py";
    std::ofstream(file) << script;
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    return CommandOutput(python + " '" + file.string() + "' '" + path.string() + "'");
}

// Values are widened to doubles before masked ones become NaN, so the scripts can drop them later.
// The function reads v.units, so a time variable without units makes the script fail.
constexpr const char* kPreamble = R"(import sys, cftime, netCDF4, numpy
d = netCDF4.Dataset(sys.argv[1])
def unix(v):
    out = []
    for x in numpy.ma.filled(v[:].astype('f8'), numpy.nan):
        if numpy.isnan(x):
            out.append(numpy.nan)
            continue
        date = cftime.num2date(x, v.units, calendar='standard')
        out.append(cftime.date2num(date, 'microseconds since 1970-01-01 00:00:00', calendar='standard') / 1e6)
    return out
)";

}  // namespace

// Goes through flash_count entries, not the array length, and keeps a flash with quality 0, both
// times present and the end not before the start. Equal times are kept with duration 0.
std::string PythonGLMFlashes(const std::filesystem::path& path) {
    return Python(std::string(kPreamble) + R"(t0 = unix(d['flash_time_offset_of_first_event'])
t1 = unix(d['flash_time_offset_of_last_event'])
q = d['flash_quality_flag'][:]
lat = d['flash_lat'][:]
lon = d['flash_lon'][:]
for i in range(int(d['flash_count'][:])):
    if q[i] != 0 or numpy.isnan(t0[i]) or numpy.isnan(t1[i]) or t0[i] > t1[i]:
        continue
    print('%.6f %.6f %.6f %.6f' % (t0[i], t1[i] - t0[i], lat[i], lon[i]))
)",
                  path);
}

// Drops negative durations and missing times, and divides milliseconds by 1000, so 250 prints as
// 0.250000.
std::string PythonLIFlashes(const std::filesystem::path& path) {
    return Python(std::string(kPreamble) + R"(t = unix(d['flash_time'])
ms = d['flash_duration'][:]
lat = d['latitude'][:]
lon = d['longitude'][:]
for i in range(len(d.dimensions['flashes'])):
    if ms[i] < 0 or numpy.isnan(t[i]):
        continue
    print('%.6f %.6f %.6f %.6f' % (t[i], ms[i] / 1000.0, lat[i], lon[i]))
)",
                  path);
}

}  // namespace halvarn::test
