/*
 * Writes netCDF-4 chunk files shaped like those of an FCI repeat cycle. WriteFCIChunk does the
 * main work: it lays out geometry, celestial state and one group per channel, and gathers library
 * errors in a Status. WriteFDHSICycle calls it for 41 files, with rows from ChunkRows, counts from
 * CycleCount or the caller, and names from FCIChunkName. WriteDeclaredFCIChunk goes another way
 * and has ncgen build a file that declares counts without storing them.
 */
#include "forge/mtg_fci_files.h"

#include <netcdf.h>
#include <netcdf_filter.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <fstream>

#include "missions/mtg_fci_file.h"
#include "platform/jpegls_filter/jpegls_filter.h"

namespace halvarn::test {

namespace {

// Radians between neighbouring pixels of the 5568-column grid; at the default reference altitude
// of 35786400 m this spans about 2000 m.
constexpr double kStep2km = 5.58871526031607e-05;

// Keeps the first error and the step it came from. The netCDF call is an argument and so runs
// before this operator sees its result: later calls still take place after a failure, but do not
// replace the recorded code. The result tells whether everything so far went well, not just this
// call. The text behind where is not copied and has to outlive the object.
struct Status {
    int code = NC_NOERR;
    const char* where = "";
    bool operator()(int result, const char* what) {
        if (code == NC_NOERR && result != NC_NOERR) {
            code = result;
            where = what;
        }
        return code == NC_NOERR;
    }
};

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// The step shrinks as the columns grow: 11136 columns give half the 2 km step. The origin is the
// centre of a corner pixel, (columns - 1) / 2 steps from the middle, so 2783.5 steps for 5568
// columns. Widths other than 22272 and 11136 get grid id 2.
FCIGrid GridFor(int32_t columns) {
    const double step = kStep2km * 5568.0 / columns;
    const double half = (columns - 1) / 2.0 * step;
    const uint8_t ssd = columns == 22272 ? 0 : columns == 11136 ? 1 : 2;
    return {ssd, step, half, -half};
}

// Both ends come from the same rounded-down division, so chunks join without gap or overlap. With
// 5568 lines in 40 chunks, chunk 1 is rows 1 to 139 and chunk 2 rows 140 to 278. The product is
// taken in 64 bits to keep it from overflowing.
void ChunkRows(int32_t lines, int chunk, int chunks, int32_t* startRow, int32_t* endRow) {
    *startRow = static_cast<int32_t>(int64_t{lines} * (chunk - 1) / chunks) + 1;
    *endRow = static_cast<int32_t>(int64_t{lines} * chunk / chunks);
}

bool WriteFCIChunk(const std::string& path, const std::vector<FCIChannelChunk>& channels,
                   const FCIChunkGeometry& geometry, std::string* why) {
    // The library has to know the filter before a variable can be written through it.
    RegisterJPEGLSFilter();
    Status ok;
    int root = -1;
    // An existing file is replaced. This is the one failure that returns at once, as there is no
    // open file to close.
    if (!ok(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &root), "create")) {
        if (why) *why = nc_strerror(ok.code);
        return false;
    }
    int gridsDim = -1, ssdType = -1;
    ok(nc_def_dim(root, "number_of_reference_grids", 3, &gridsDim), "grids dimension");
    ok(nc_def_enum(root, NC_UBYTE, "ssd_type", &ssdType), "enum");
    const char* names[] = {"ssd_500m", "ssd_1km", "ssd_2km"};
    for (uint8_t i = 0; i < 3; ++i) ok(nc_insert_enum(root, ssdType, names[i], &i), "enum member");

    int state = -1, processor = -1, celestial = -1, data = -1;
    ok(nc_def_grp(root, "state", &state), "state");
    ok(nc_def_grp(state, "processor", &processor), "processor");
    ok(nc_def_grp(state, "celestial", &celestial), "celestial");
    ok(nc_def_grp(root, "data", &data), "data");

    // Defining and writing can alternate because netCDF-4 files switch between define and data
    // mode by themselves. A failed definition, or an earlier error, ends the lambda before an
    // invalid id is used.
    auto scalarDouble = [&](int group, const char* name, double value, const char* units) {
        int varid = -1;
        if (!ok(nc_def_var(group, name, NC_DOUBLE, 0, nullptr, &varid), name)) return;
        if (units) ok(nc_put_att_text(group, varid, "units", std::char_traits<char>::length(units), units), name);
        ok(nc_put_var_double(group, varid, &value), name);
    };
    scalarDouble(processor, "earth_equatorial_radius", geometry.equatorialRadius, geometry.units);
    scalarDouble(processor, "earth_polar_radius", geometry.polarRadius, geometry.units);
    scalarDouble(processor, "reference_altitude", geometry.referenceAltitude, geometry.units);
    scalarDouble(processor, "projection_origin_latitude", geometry.originLatitude, "degrees_north");
    scalarDouble(processor, "projection_origin_longitude", geometry.originLongitude, "degrees_east");
    {
        // Grids in an order other than their ids, so the index is looked up, not assumed.
        const uint8_t order[3] = {2, 0, 1};
        int varid = -1;
        ok(nc_def_var(processor, "reference_grid", ssdType, 1, &gridsDim, &varid), "reference_grid");
        // The untyped call reads memory in the variable's own type, a one-byte enum, which is why
        // order holds uint8_t.
        ok(nc_put_var(processor, varid, order), "reference_grid");
        double ew[3], ns[3], az[3], el[3];
        // Entry i describes grid order[i]: the 1 km grid with id 1 sits at index 2.
        for (int i = 0; i < 3; ++i) {
            const int32_t columns = order[i] == 0 ? 22272 : order[i] == 1 ? 11136 : 5568;
            const FCIGrid g = GridFor(columns);
            ew[i] = g.step;
            ns[i] = g.step;
            az[i] = g.originAzimuth;
            el[i] = g.originElevation;
        }
        const std::pair<const char*, double*> angles[] = {
            {"reference_grid_spatial_sampling_angle_ew", ew}, {"reference_grid_spatial_sampling_angle_ns", ns},
            {"azimuth_angle_at_reference_grid_origin", az},   {"elevation_angle_at_reference_grid_origin", el}};
        for (const auto& [name, values] : angles) {
            ok(nc_def_var(processor, name, NC_DOUBLE, 1, &gridsDim, &varid), name);
            ok(nc_put_var_double(processor, varid, values), name);
        }
    }
    {
        int timeDim = -1, varid = -1;
        const float distances[2] = {geometry.earthSunDistanceKm, geometry.earthSunDistanceKm + 1000.0f};
        ok(nc_def_dim(celestial, "index", 2, &timeDim), "celestial index");
        ok(nc_def_var(celestial, "earth_sun_distance", NC_FLOAT, 1, &timeDim, &varid), "earth_sun_distance");
        ok(nc_put_var_float(celestial, varid, distances), "earth_sun_distance");
    }

    for (const FCIChannelChunk& c : channels) {
        int channel = -1, measured = -1, dims[2] = {}, varid = -1;
        const size_t rows = static_cast<size_t>(c.endRow - c.startRow + 1), columns = static_cast<size_t>(c.columns);
        ok(nc_def_grp(data, Lower(c.channel).c_str(), &channel), "channel group");
        ok(nc_def_grp(channel, "measured", &measured), "measured");
        const FCIGrid grid = GridFor(c.columns);
        ok(nc_def_var(channel, "ssd_index", ssdType, 0, nullptr, &varid), "ssd_index");
        ok(nc_put_var(channel, varid, &grid.ssd), "ssd_index");
        ok(nc_def_dim(measured, "y", rows, &dims[0]), "y");
        ok(nc_def_dim(measured, "x", columns, &dims[1]), "x");
        ok(nc_def_var(measured, "effective_radiance", NC_USHORT, 2, dims, &varid), "effective_radiance");
        // One storage chunk spans the whole variable, so the filter gets the complete image in one
        // piece. Chunking comes before the filter, since filters need chunked storage, and both
        // before the counts are written.
        const size_t chunking[2] = {rows, columns};
        ok(nc_def_var_chunking(measured, varid, NC_CHUNKED, chunking), "chunking");
        ok(nc_def_var_filter(measured, varid, kJPEGLSFilterId, 0, nullptr), "filter");
        ok(nc_put_att_ushort(measured, varid, "valid_cold_range", NC_USHORT, 2, c.coldRange), "valid_cold_range");
        ok(nc_put_att_ushort(measured, varid, "valid_range", NC_USHORT, 2, c.validRange), "valid_range");
        ok(nc_put_att_float(measured, varid, "scale_factor", NC_FLOAT, 1, &c.scale), "scale_factor");
        ok(nc_put_att_float(measured, varid, "add_offset", NC_FLOAT, 1, &c.offset), "add_offset");
        ok(nc_put_att_float(measured, varid, "warm_scale_factor", NC_FLOAT, 1, &c.warmScale), "warm_scale_factor");
        ok(nc_put_att_float(measured, varid, "warm_add_offset", NC_FLOAT, 1, &c.warmOffset), "warm_add_offset");
        std::vector<uint16_t> counts = c.counts;
        // Without given counts a ramp is made that continues across chunks, because it uses the
        // row in the full grid, and stays within the cold range: with a top of 4095, x = 585 in
        // row 1 gives 4098 % 4096 = 2.
        if (counts.empty()) {
            counts.resize(rows * columns);
            for (size_t r = 0; r < rows; ++r)
                for (size_t x = 0; x < columns; ++x)
                    counts[r * columns + x] = static_cast<uint16_t>((x * 7 + (r + c.startRow) * 3) % (c.coldRange[1] + 1u));
        }
        // The library reads rows * columns values from the pointer, so given counts must have at
        // least that size.
        ok(nc_put_var_ushort(measured, varid, counts.data()), "counts");
        auto scalarFloat = [&](const char* name, float value) {
            int id = -1;
            ok(nc_def_var(measured, name, NC_FLOAT, 0, nullptr, &id), name);
            ok(nc_put_var_float(measured, id, &value), name);
        };
        auto scalarInt = [&](const char* name, int value) {
            int id = -1;
            ok(nc_def_var(measured, name, NC_INT, 0, nullptr, &id), name);
            ok(nc_put_var_int(measured, id, &value), name);
        };
        scalarFloat("radiance_unit_conversion_coefficient", c.unitConversion);
        if (c.withIrradiance) scalarFloat("channel_effective_solar_irradiance", c.irradiance);
        scalarFloat("radiance_to_bt_conversion_coefficient_a", c.a);
        scalarFloat("radiance_to_bt_conversion_coefficient_b", c.b);
        scalarFloat("radiance_to_bt_conversion_constant_c1", c.c1);
        scalarFloat("radiance_to_bt_conversion_constant_c2", c.c2);
        scalarFloat("radiance_to_bt_conversion_coefficient_wavenumber", c.wavenumber);
        scalarInt("start_position_column", 1);
        scalarInt("end_position_column", c.columns);
        scalarInt("start_position_row", c.startRow);
        scalarInt("end_position_row", c.endRow);
    }
    // Closing flushes buffered data, so an error in compressing or writing may show up as late as
    // here; it is done after failures too, to release the file.
    const int closed = nc_close(root);
    if (ok.code == NC_NOERR && closed != NC_NOERR) ok(closed, "close");
    if (ok.code != NC_NOERR && why) *why = std::string(ok.where) + ": " + nc_strerror(ok.code);
    return ok.code == NC_NOERR;
}

std::string FCIChunkName(const char* mode, const char* coverage, const char* part, int cycle, int chunk,
                         const char* time) {
    char tail[32];
    std::snprintf(tail, sizeof tail, "_N__O_%04d_%04d.nc", cycle, chunk);
    return std::string("W_XX-EUMETSAT-Darmstadt,IMG+SAT,MTI1+FCI-1C-RRAD-") + mode + "-" + coverage + "--CHK-" + part +
           "---NC4E_C_EUMT_20240101120937_IDPFI_OPE_" + time + "_20240101120017" + tail;
}

// The value changes only at multiples of 16 rows and 700 columns. Channel 1 at row 16, column 700
// gives 37 + 211 + 131 = 379, and the modulo keeps the result at or below limit.
uint16_t CycleCount(int channel, int32_t row, int32_t column, uint16_t limit) {
    return static_cast<uint16_t>((row / 16 * 37 + column / 700 * 211 + channel * 131) % (limit + 1u));
}

bool WriteDeclaredFCIChunk(const std::string& path, const std::vector<FCIDeclaredChannel>& channels) {
    std::string cdl = "netcdf chunk {\ngroup: data {\n";
    for (const FCIDeclaredChannel& c : channels) {
        cdl += "  group: " + c.channel + " {\n    group: measured {\n      dimensions:\n        x = " +
               std::to_string(c.x) + " ;\n        y = " + std::to_string(c.y) +
               " ;\n      variables:\n        ushort effective_radiance(y, x) ;\n"
               "          effective_radiance:valid_cold_range = 0US, 4095US ;\n    }\n  }\n";
    }
    cdl += "}\n}\n";
    const std::string source = path + ".cdl";
    // The temporary stream closes at the end of the statement, so the text is written out before
    // ncgen opens it.
    std::ofstream(source) << cdl;
    // std::system, not the test support's runner: the benchmarks link the forge without it.
    const bool made = std::system(("ncgen -k nc4 -o '" + path + "' '" + source + "'").c_str()) == 0;
    std::filesystem::remove(source);
    return made && std::filesystem::exists(path);
}

std::vector<std::string> WriteFDHSICycle(
    const std::string& folder, int cycle, const char* time,
    const std::function<uint16_t(int channel, int32_t row, int32_t column, uint16_t limit)>& given) {
    const std::function<uint16_t(int, int32_t, int32_t, uint16_t)> count = given ? given : CycleCount;
    std::vector<std::string> written;
    for (int chunk = 1; chunk <= 41; ++chunk) {
        const bool trailer = chunk == 41;
        std::vector<FCIChannelChunk> channels;
        if (!trailer) {
            for (int n = 0; n < 16; ++n) {
                const MTGFCIChannel* info = FindMTGFCIChannel(MTGFCIChannelName(n));
                FCIChannelChunk c;
                c.channel = info->name;
                c.columns = info->columns;
                ChunkRows(info->linesFD, chunk, 40, &c.startRow, &c.endRow);
                if (c.channel == "IR_38") c.coldRange[1] = 3071;
                const size_t rows = static_cast<size_t>(c.endRow - c.startRow + 1);
                c.counts.resize(rows * static_cast<size_t>(c.columns));
                // IR_38 counts may run on to 4095, past the cold range's end at 3071, so its files
                // can hold warm counts as well.
                const uint16_t limit = c.channel == "IR_38" ? 4095 : c.coldRange[1];
                // r counts from 0 within the chunk, while count is asked with full-grid rows and
                // columns from 1.
                for (size_t r = 0; r < rows; ++r)
                    for (int32_t x = 0; x < c.columns; ++x)
                        c.counts[r * static_cast<size_t>(c.columns) + static_cast<size_t>(x)] =
                            count(n, c.startRow + static_cast<int32_t>(r), x + 1, limit);
                channels.push_back(std::move(c));
            }
        }
        const std::string name = FCIChunkName("FDHSI", "FD", trailer ? "TRAIL" : "BODY", cycle, chunk, time);
        const std::string hidden = folder + "/.writing", path = folder + "/" + name;
        // A failure ends the cycle early with the paths finished so far; fewer than 41 tells the
        // caller.
        if (!WriteFCIChunk(hidden, channels)) return written;
        std::error_code ec;
        std::filesystem::rename(hidden, path, ec);
        if (ec) return written;
        written.push_back(path);
    }
    return written;
}

}  // namespace halvarn::test
