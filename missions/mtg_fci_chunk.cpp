/*
 * Moves the channels of an FCI chunk from netCDF into memory in two halves. ReadMTGFCIChunk works
 * on an open netCDF file, bounds the declared sizes, and writes the counts followed by a table of
 * channel descriptions to a descriptor. DecodeMTGFCIChunk checks such output and rebuilds the
 * channels, whose counts point into it without a copy. LoadMTGFCIChunk obtains the output through
 * RunNetCDFReader, decodes it and keeps the latest result under a mutex for later callers. The two
 * halves share no schema but their field order and struct layouts, so they must change together.
 */
#include "missions/mtg_fci_chunk.h"

#include <netcdf.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <type_traits>

#include "foundation/netcdf_reader.h"
#include "missions/mtg_fci_netcdf.h"
#include "platform/format.h"

namespace halvarn {

namespace {

// Stands at both ends of the table: the decoder finds the last one from the end of the output and
// the first one through the stored offset.
constexpr uint32_t kMagic = 0x43494346;  // "FCIC"
constexpr double kAstronomicalUnitKm = 149597870.7;

// --- Reads of one channel (reader side) ---

// The first value of a variable (a longer one is never read further).
bool ReadDouble(int group, const char* name, double* value) {
    int varid = -1;
    // An all-zero index of the greatest possible rank addresses the first value of a scalar and of
    // an array of any rank alike.
    const size_t origin[NC_MAX_VAR_DIMS] = {};
    return nc_inq_varid(group, name, &varid) == NC_NOERR && nc_get_var1_double(group, varid, origin, value) == NC_NOERR;
}

bool ReadFloat(int group, const char* name, float* value) {
    int varid = -1;
    const size_t origin[NC_MAX_VAR_DIMS] = {};
    return nc_inq_varid(group, name, &varid) == NC_NOERR && nc_get_var1_float(group, varid, origin, value) == NC_NOERR;
}

bool ReadInt(int group, const char* name, int32_t* value) {
    int varid = -1, v = 0;
    const size_t origin[NC_MAX_VAR_DIMS] = {};
    if (nc_inq_varid(group, name, &varid) != NC_NOERR || nc_get_var1_int(group, varid, origin, &v) != NC_NOERR)
        return false;
    *value = v;
    return true;
}

// A variable whose type is an enumeration over the unsigned byte.
bool IsByteEnum(int group, int varid) {
    // User-defined types are numbered above the atomic ones. The base type and size matter because
    // nc_get_var1 copies a value in the variable's own type: anything wider than a byte would
    // overrun the uint8_t that ReadByteEnum passes.
    nc_type type = 0, base = 0;
    size_t baseSize = 0, members = 0;
    char name[NC_MAX_NAME + 1] = {};
    return nc_inq_vartype(group, varid, &type) == NC_NOERR && type > NC_MAX_ATOMIC_TYPE &&
           nc_inq_enum(group, type, name, &base, &baseSize, &members) == NC_NOERR && base == NC_UBYTE && baseSize == 1;
}

bool ReadByteEnum(int group, const char* name, size_t index, uint8_t* value) {
    int varid = -1;
    size_t at[NC_MAX_VAR_DIMS] = {};
    at[0] = index;
    return nc_inq_varid(group, name, &varid) == NC_NOERR && IsByteEnum(group, varid) &&
           nc_get_var1(group, varid, at, value) == NC_NOERR;
}

// Kilometres per unit of a length given by its "units" attribute (metres unless it says km).
double KilometresPerUnit(int group, const char* variable) {
    // The text is read without a terminator, so the length must stay below the buffer's 32 bytes:
    // at most 31 characters leave one of the zeros from the initialisation in place.
    int varid = -1;
    size_t length = 0;
    char units[32] = {};
    if (nc_inq_varid(group, variable, &varid) != NC_NOERR || nc_inq_attlen(group, varid, "units", &length) != NC_NOERR ||
        length == 0 || length >= sizeof units || nc_get_att_text(group, varid, "units", units) != NC_NOERR)
        return 0.001;
    return std::strcmp(units, "km") == 0 ? 1.0 : 0.001;
}

// Two unsigned 16-bit values, and only two.
bool ReadRange(int group, int varid, const char* name, uint16_t range[2]) {
    // The length is checked first because nc_get_att_ushort writes as many values as the attribute
    // holds, and range has room for two.
    size_t length = 0;
    nc_type type = 0;
    return nc_inq_att(group, varid, name, &type, &length) == NC_NOERR && length == 2 && type != NC_CHAR &&
           type != NC_STRING && nc_get_att_ushort(group, varid, name, range) == NC_NOERR;
}

bool ReadAttribute(int group, int varid, const char* name, float* value) {
    size_t length = 0;
    nc_type type = 0;
    return nc_inq_att(group, varid, name, &type, &length) == NC_NOERR && length == 1 && type != NC_CHAR &&
           type != NC_STRING && nc_get_att_float(group, varid, name, value) == NC_NOERR;
}

bool ReadGrid(int root, int processor, const MTGFCIGroups& groups, MTGFCIChunkChannel* out) {
    // The grid is filled in place, so a false return can leave part of it set; hasGrid tells
    // whether it may be used.
    CMTGFCINavigation::Grid& g = out->grid;
    if (processor < 0 || !ReadDouble(processor, "earth_equatorial_radius", &g.equatorialRadius) ||
        !ReadDouble(processor, "earth_polar_radius", &g.polarRadius) ||
        !ReadDouble(processor, "projection_origin_latitude", &g.originLatitude) ||
        !ReadDouble(processor, "projection_origin_longitude", &g.originLongitude) ||
        !ReadDouble(processor, "reference_altitude", &g.referenceAltitude))
        return false;
    out->kilometresPerUnit = KilometresPerUnit(processor, "reference_altitude");
    uint8_t ssd = 0;
    if (!ReadByteEnum(groups.channel, "ssd_index", 0, &ssd)) return false;
    int dimid = -1;
    size_t grids = 0;
    if (nc_inq_dimid(root, "number_of_reference_grids", &dimid) != NC_NOERR ||
        nc_inq_dimlen(root, dimid, &grids) != NC_NOERR)
        return false;
    // The channel's ssd_index is looked up among the reference grids to find its place in the
    // per-grid angle arrays. With reference_grid values 2, 5, 7 and an ssd_index of 5, index
    // becomes 1. Starting at grids, one past the end, marks "not found".
    size_t index = grids;
    for (size_t i = 0; i < grids; ++i) {
        uint8_t value = 0;
        if (!ReadByteEnum(processor, "reference_grid", i, &value)) return false;
        if (value == ssd) {
            index = i;
            break;
        }
    }
    if (index == grids) return false;
    const std::pair<const char*, double*> angles[] = {
        {"reference_grid_spatial_sampling_angle_ew", &g.azimuthStep},
        {"reference_grid_spatial_sampling_angle_ns", &g.elevationStep},
        {"azimuth_angle_at_reference_grid_origin", &g.originAzimuth},
        {"elevation_angle_at_reference_grid_origin", &g.originElevation},
    };
    for (const auto& [name, value] : angles) {
        int varid = -1, dims = 0;
        // This index has a single element, so the variable must have exactly one dimension before
        // it is read.
        const size_t at[1] = {index};
        if (nc_inq_varid(processor, name, &varid) != NC_NOERR || nc_inq_varndims(processor, varid, &dims) != NC_NOERR ||
            dims != 1 || nc_get_var1_double(processor, varid, at, value) != NC_NOERR)
            return false;
    }
    return ReadInt(groups.measured, "start_position_column", &g.startColumn) &&
           ReadInt(groups.measured, "end_position_column", &g.endColumn) &&
           ReadInt(groups.measured, "start_position_row", &g.startRow) &&
           ReadInt(groups.measured, "end_position_row", &g.endRow);
}

void ReadCalibration(int celestial, const MTGFCIGroups& groups, MTGFCIChunkChannel* out) {
    const int measured = groups.measured;
    CMTGFCICalibration::Coefficients& c = out->coefficients;
    int radiance = -1;
    uint16_t range[2] = {};
    // The cold range is required of each channel: its upper end gives the bit depth, and for IR_38
    // also the point where the warm coefficients take over.
    if (nc_inq_varid(measured, "effective_radiance", &radiance) != NC_NOERR ||
        !ReadRange(measured, radiance, "valid_cold_range", range))
        return;
    if (strcasecmp(out->name.c_str(), "IR_38") == 0) {
        c.warm = 1;
        c.warmThreshold = range[1];
        // The threshold is taken from the cold range before range is overwritten. The full range
        // then sets the bit depth, so that it covers the warm counts too.
        if (!ReadRange(measured, radiance, "valid_range", range)) return;
    }
    // The logarithm of zero is minus infinity, which cannot be converted to an integer.
    if (range[1] == 0) return;
    // The base-2 logarithm rounded to the nearest integer: 4095 gives 11.9996, plus 0.5 cut down
    // to 12, and 8191 gives 13.
    out->calibrationBits = static_cast<int32_t>(std::log(static_cast<double>(range[1])) / std::log(2.0) + 0.5);
    if (!ReadAttribute(measured, radiance, "scale_factor", &c.scale) ||
        !ReadAttribute(measured, radiance, "add_offset", &c.offset))
        return;
    if (c.warm && (!ReadAttribute(measured, radiance, "warm_scale_factor", &c.warmScale) ||
                   !ReadAttribute(measured, radiance, "warm_add_offset", &c.warmOffset)))
        return;
    if (!ReadFloat(measured, "radiance_unit_conversion_coefficient", &c.unitConversion)) return;
    // From here on the radiance coefficients are complete. The solar and thermal sets are optional
    // and independent of each other, each with its own flag.
    out->hasCalibration = true;
    int varid = -1, dims = 0;
    const size_t start = 0, count = 1;
    float distance = 0;
    if (celestial >= 0 && nc_inq_varid(celestial, "earth_sun_distance", &varid) == NC_NOERR &&
        nc_inq_varndims(celestial, varid, &dims) == NC_NOERR && dims == 1 &&
        nc_get_vara_float(celestial, varid, &start, &count, &distance) == NC_NOERR &&
        ReadFloat(measured, "channel_effective_solar_irradiance", &c.irradiance)) {
        // The distance is taken as kilometres and stored as a ratio to the mean one: 152100000 km
        // becomes about 1.0167, which the reflectance formula squares.
        c.sunDistance = static_cast<float>(distance / kAstronomicalUnitKm);
        out->hasSolar = true;
    }
    out->hasThermal = ReadFloat(measured, "radiance_to_bt_conversion_coefficient_a", &c.a) &&
                      ReadFloat(measured, "radiance_to_bt_conversion_coefficient_b", &c.b) &&
                      ReadFloat(measured, "radiance_to_bt_conversion_coefficient_wavenumber", &c.wavenumber) &&
                      ReadFloat(measured, "radiance_to_bt_conversion_constant_c1", &c.c1) &&
                      ReadFloat(measured, "radiance_to_bt_conversion_constant_c2", &c.c2);
}

// The counts, checked for rank, dimensions and type before the read.
bool ReadCounts(const MTGFCIGroups& groups, MTGFCIChunkChannel* out, std::vector<uint16_t>* values) {
    const int group = groups.measured;
    int varid = -1, xDim = -1, yDim = -1, dims = 0, dimIds[NC_MAX_VAR_DIMS] = {};
    nc_type type = 0;
    int status = NC_NOERR;
    size_t rangeLength = 0;
    // A failure is recorded in the channel instead of ending the chunk, so the other channels and
    // this one's grid and calibration remain usable.
    auto fail = [out](int code, const char* why) {
        out->countsStatus = code;
        out->countsWhy = why;
        return false;
    };
    if ((status = nc_inq_varid(group, "effective_radiance", &varid)) != NC_NOERR ||
        (status = nc_inq_attlen(group, varid, "valid_cold_range", &rangeLength)) != NC_NOERR)
        return fail(status, nc_strerror(status));
    if (!ReadRange(group, varid, "valid_cold_range", out->coldRange))
        return fail(NC_EBADTYPE, "valid_cold_range is not two numbers");
    if ((status = nc_inq_dimid(group, "x", &xDim)) != NC_NOERR ||
        (status = nc_inq_dimlen(group, xDim, &out->x)) != NC_NOERR ||
        (status = nc_inq_dimid(group, "y", &yDim)) != NC_NOERR ||
        (status = nc_inq_dimlen(group, yDim, &out->y)) != NC_NOERR ||
        (status = nc_inq_varndims(group, varid, &dims)) != NC_NOERR ||
        (status = nc_inq_vardimid(group, varid, dimIds)) != NC_NOERR ||
        (status = nc_inq_vartype(group, varid, &type)) != NC_NOERR)
        return fail(status, nc_strerror(status));
    // The read below fills the vector line by line, x values to a line, so both the rank and the
    // order of the dimensions have to match.
    if (dims != 2 || dimIds[0] != yDim || dimIds[1] != xDim)
        return fail(NC_EBADDIM, "effective_radiance is not the y by x array");
    // The interval spans the atomic number types, floating point included. NC_CHAR lies inside it
    // and is excluded by name; strings and user-defined types lie above it.
    if (type < NC_BYTE || type > NC_UINT64 || type == NC_CHAR) return fail(NC_EBADTYPE, "effective_radiance is not numeric");
    // Larger grids refuse the whole chunk before any channel is read (CheckChunkSize).
    if (out->x == 0 || out->y == 0) return fail(NC_EEDGE, "its size is out of range");
    try {
        values->resize(out->x * out->y);
    } catch (const std::bad_alloc&) {
        return fail(NC_ENOMEM, "no memory for its counts");
    }
    // Read whole, once: a chunk cache would only hold every channel's chunks until the close.
    nc_set_var_chunk_cache(group, varid, 0, 0, 0.0f);
    // The library converts to unsigned 16 bits and reports a range error for a value that does not
    // fit, which refuses the channel's counts.
    if ((status = nc_get_var_ushort(group, varid, values->data())) != NC_NOERR) return fail(status, nc_strerror(status));
    return true;
}

// --- What a chunk can hold ---

// A chunk is a strip of its channels' grids: a fortieth of the disc (full disc) or a tenth of
// the Europe area, at most 22272 columns by 656 lines (0.5 km); a full-disc chunk of all 16
// channels holds about 62 MB of counts. Sizes are declared by the file and read as fill values
// when never written, so they are bounded with room before anything is read.
constexpr int kMostChannels = 32;                            // 16 channels, 4 high-resolution ones
constexpr size_t kMostColumns = 22272;                       // the 0.5 km grid
constexpr size_t kMostLines = kMostColumns / 8;              // 2784
// One channel at both limits takes 22272 * 2784 * 2 = 124010496 bytes, so two of them fit under
// this total and a third does not.
constexpr uint64_t kMostCountBytes = uint64_t{256} << 20;    // every channel's counts together

// The declared size of a channel's counts; false when they do not say it (the channel's own
// read then fails alone).
bool DeclaredSize(const MTGFCIGroups& groups, size_t* x, size_t* y) {
    int xDim = -1, yDim = -1, varid = -1;
    return nc_inq_varid(groups.measured, "effective_radiance", &varid) == NC_NOERR &&
           nc_inq_dimid(groups.measured, "x", &xDim) == NC_NOERR && nc_inq_dimlen(groups.measured, xDim, x) == NC_NOERR &&
           nc_inq_dimid(groups.measured, "y", &yDim) == NC_NOERR && nc_inq_dimlen(groups.measured, yDim, y) == NC_NOERR;
}

// False with why when the channels' declared counts are more than an FCI chunk holds.
bool CheckChunkSize(int ncid, const std::vector<int>& ids, std::string* why) {
    uint64_t total = 0;
    for (const int id : ids) {
        char name[NC_MAX_NAME + 1] = {};
        MTGFCIGroups groups;
        size_t x = 0, y = 0;
        // Groups that cannot be resolved are passed over here just as in ReadMTGFCIChunk, which
        // writes nothing for them. A channel without a declared size adds nothing either, since
        // ReadCounts will fail on it before allocating.
        if (nc_inq_grpname(id, name) != NC_NOERR || !FindMTGFCIChannelGroups(ncid, name, &groups) ||
            !DeclaredSize(groups, &x, &y))
            continue;
        if (x > kMostColumns || y > kMostLines) {
            *why = StrFormat("the counts of %s are %zu x %zu pixels, more than an FCI chunk holds (%zu x %zu)", name, x,
                             y, kMostColumns, kMostLines);
            return false;
        }
        // The limits above keep this product small, and the total is tested after each addition,
        // so the sum cannot wrap.
        total += uint64_t{x} * y * sizeof(uint16_t);
        if (total > kMostCountBytes) {
            *why = StrFormat("its counts come to more than an FCI chunk holds (%llu MB)",
                             static_cast<unsigned long long>(kMostCountBytes >> 20));
            return false;
        }
    }
    return true;
}

// --- The results' layout: every channel's counts, then the table, then its offset ---

template <typename T>
void Put(std::string& out, const T& value) {
    // Values go out as raw memory, padding included. That is valid for trivially copyable types,
    // and it needs the same struct layouts on the decoding side.
    static_assert(std::is_trivially_copyable_v<T>);
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void PutText(std::string& out, const std::string& text) {
    Put(out, static_cast<uint32_t>(text.size()));
    out.append(text);
}

bool WriteAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // write may accept just part of the data, so the loop goes on from the first byte not yet
        // taken.
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads the table front to back, refusing whatever would pass its end. It does not own the bytes,
// which must outlive it. Copying with memcpy matters because texts of varying length leave the
// fields after them unaligned.
class CCursor {
public:
    CCursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    template <typename T>
    bool Get(T* value) {
        if (size_ - at_ < sizeof(T) || at_ > size_) return false;
        std::memcpy(value, data_ + at_, sizeof(T));
        at_ += sizeof(T);
        return true;
    }
    bool GetText(std::string* text) {
        uint32_t length = 0;
        // The length comes from the data itself, so it is compared with what is left before any
        // text is copied.
        if (!Get(&length) || length > size_ - at_) return false;
        text->assign(reinterpret_cast<const char*>(data_ + at_), length);
        at_ += length;
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_, at_ = 0;
};

}  // namespace

// The name matches regardless of case. The pointer leads into the channels vector, so callers must
// hold on to the chunk while they use it.
const MTGFCIChunkChannel* CMTGFCIChunk::Find(const std::string& channel) const {
    for (const MTGFCIChunkChannel& c : channels)
        if (strcasecmp(c.name.c_str(), channel.c_str()) == 0) return &c;
    return nullptr;
}

bool ReadMTGFCIChunk(int ncid, int fd, std::string* why) {
    // Chunks are netCDF-4: a classic file has no groups, and the library answers its root
    // for any group name asked of it.
    int format = 0;
    if (nc_inq_format(ncid, &format) != NC_NOERR || format != NC_FORMAT_NETCDF4) {
        if (why) *why = "no MTG FCI chunk (not a netCDF-4 file)";
        return false;
    }
    int data = -1, groupCount = 0;
    if (nc_inq_ncid(ncid, "data", &data) != NC_NOERR || nc_inq_grps(data, &groupCount, nullptr) != NC_NOERR ||
        groupCount <= 0) {
        if (why) *why = "no MTG FCI chunk (no \"data\" group of channels)";
        return false;
    }
    if (groupCount > kMostChannels) {
        if (why) *why = StrFormat("it has %d channel groups, more than an FCI chunk holds (%d)", groupCount, kMostChannels);
        return false;
    }
    // The first call asked for the count alone, and it has been bounded above before it sizes this
    // vector; the second call fills in the ids.
    std::vector<int> ids(static_cast<size_t>(groupCount));
    if (groupCount > 0 && nc_inq_grps(data, nullptr, ids.data()) != NC_NOERR) return false;
    std::string refusal;
    if (!CheckChunkSize(ncid, ids, &refusal)) {
        if (why) *why = refusal;
        return false;
    }
    int processor = -1, celestial = -1;
    // A missing state group does not end the read: with -1, ReadGrid reports no grid and
    // ReadCalibration leaves out the solar set, while the counts are still read.
    if (!FindMTGFCIGroup(ncid, "state", "processor", &processor)) processor = -1;
    if (!FindMTGFCIGroup(ncid, "state", "celestial", &celestial)) celestial = -1;

    std::string table;
    uint64_t written = 0;
    uint32_t channels = 0;
    std::string rows;
    std::vector<uint16_t> values;
    for (const int id : ids) {
        char name[NC_MAX_NAME + 1] = {};
        MTGFCIGroups groups;
        if (nc_inq_grpname(id, name) != NC_NOERR || !FindMTGFCIChannelGroups(ncid, name, &groups)) continue;
        MTGFCIChunkChannel channel;
        channel.name = name;
        channel.hasGrid = ReadGrid(ncid, processor, groups, &channel);
        ReadCalibration(celestial, groups, &channel);
        values.clear();
        const bool counts = ReadCounts(groups, &channel, &values);
        // values is reused from channel to channel and may hold leftovers of a failed read, so the
        // byte count depends on the result of ReadCounts, not on the vector's size alone. Offsets
        // count from the first byte written here.
        const uint64_t offset = written, bytes = counts ? values.size() * sizeof(uint16_t) : 0;
        if (bytes) {
            if (!WriteAll(fd, values.data(), bytes)) return false;
            written += bytes;
            // Fills up to the next multiple of 8: after 10 bytes the pad is 6, after 16 it is 0.
            // The decoder refuses a channel whose offset is not such a multiple.
            const uint64_t pad = (8 - written % 8) % 8, zero = 0;
            if (pad && !WriteAll(fd, &zero, pad)) return false;
            written += pad;
        }
        // The decoder reads these fields back in exactly this order and with these types; a change
        // to one side must be made on the other.
        PutText(rows, channel.name);
        Put(rows, static_cast<uint8_t>(channel.hasGrid));
        Put(rows, channel.grid);
        Put(rows, channel.kilometresPerUnit);
        // Three flags in one byte, worth 1, 2 and 4: a channel with calibration and thermal
        // constants but no solar ones gives 5.
        Put(rows, static_cast<uint8_t>(channel.hasCalibration | channel.hasSolar << 1 | channel.hasThermal << 2));
        Put(rows, channel.coefficients);
        Put(rows, channel.calibrationBits);
        Put(rows, channel.coldRange);
        Put(rows, channel.x);
        Put(rows, channel.y);
        Put(rows, offset);
        Put(rows, bytes);
        Put(rows, channel.countsStatus);
        PutText(rows, channel.countsWhy);
        ++channels;
    }
    // The number of channels precedes the rows but is known after the loop, because groups may
    // have been skipped; hence the rows are collected apart.
    Put(table, kMagic);
    Put(table, channels);
    table += rows;
    Put(table, written);  // where the table begins
    // The closing magic is the last thing written, so output that was cut short lacks it and is
    // refused by the decoder.
    Put(table, kMagic);
    return WriteAll(fd, table.data(), table.size());
}

bool DecodeMTGFCIChunk(const std::shared_ptr<const CNetCDFReaderOutput>& output, CMTGFCIChunk* chunk) {
    if (!output || !chunk) return false;
    const uint8_t* data = output->Data();
    const size_t size = output->Size();
    uint64_t begin = 0;
    uint32_t magic = 0, channels = 0;
    // The last 12 bytes are the table's offset (8) and the magic (4). In 1000 bytes of output they
    // stand at 988 and 996, and the table can begin no later than 988.
    if (size < 12 || !data) return false;
    std::memcpy(&begin, data + size - 12, 8);
    std::memcpy(&magic, data + size - 4, 4);
    if (magic != kMagic || begin > size - 12) return false;
    // The cursor's range stops short of those 12 bytes, so a damaged row cannot run into them.
    CCursor table(data + begin, size - 12 - begin);
    if (!table.Get(&magic) || magic != kMagic || !table.Get(&channels) || channels > kMostChannels) return false;
    // A failure further down leaves the chunk partly filled and without its storage, so the caller
    // must discard it, as LoadMTGFCIChunk does.
    chunk->channels.clear();
    for (uint32_t n = 0; n < channels; ++n) {
        MTGFCIChunkChannel c;
        uint8_t grid = 0, calibration = 0;
        uint64_t offset = 0, bytes = 0;
        if (!table.GetText(&c.name) || !table.Get(&grid) || !table.Get(&c.grid) || !table.Get(&c.kilometresPerUnit) ||
            !table.Get(&calibration) || !table.Get(&c.coefficients) || !table.Get(&c.calibrationBits) ||
            !table.Get(&c.coldRange) || !table.Get(&c.x) || !table.Get(&c.y) || !table.Get(&offset) ||
            !table.Get(&bytes) || !table.Get(&c.countsStatus) || !table.GetText(&c.countsWhy))
            return false;
        c.hasGrid = grid != 0;
        c.hasCalibration = calibration & 1;
        c.hasSolar = calibration & 2;
        c.hasThermal = calibration & 4;
        if (bytes) {
            // The order of the tests matters: offset is held against begin before it is
            // subtracted, and x is held against a quotient before x * y is formed, so neither step
            // can wrap. For 4 by 3 pixels, 24 bytes give 24 / 2 / 3 = 4, which x may not exceed.
            if (offset % 8 || offset > begin || bytes > begin - offset || c.x == 0 || c.y == 0 ||
                c.x > bytes / sizeof(uint16_t) / c.y || c.x * c.y * sizeof(uint16_t) != bytes)
                return false;
            // The counts are used in place. A channel with no bytes skips this, and
            // LoadMTGFCIChunk takes missing values as refused counts.
            c.values = reinterpret_cast<const uint16_t*>(data + offset);
        }
        chunk->channels.push_back(std::move(c));
    }
    // Holding the output keeps the memory behind the channels' values pointers alive for as long
    // as the chunk exists.
    chunk->storage = output;
    return true;
}

namespace {

// The last chunk read, so that the tree, its navigations and the outputs of one chunk share
// one reader run. A failure is kept too: the file is not read again.
struct Kept {
    std::string path;
    // Device, inode, size and modification time together identify the file's content, so a file
    // replaced or rewritten under the same path is read anew.
    dev_t device;
    ino_t inode;
    off_t size;
    int64_t modified;
    std::shared_ptr<const CMTGFCIChunk> chunk;
    std::string why;
};
// Guards kept. It is held for the lookup and for the update, not while a reader runs.
std::mutex mutex;
std::deque<Kept> kept;

}  // namespace

void ForgetMTGFCIChunks() {
    std::lock_guard<std::mutex> hold(mutex);
    // Callers that still hold a chunk keep it, since the list gives up just its own reference.
    kept.clear();
}

std::shared_ptr<const CMTGFCIChunk> LoadMTGFCIChunk(const std::string& path, std::string* why) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        if (why) *why = std::strerror(errno);
        return nullptr;
    }
    // Seconds and nanoseconds in one integer: 1.5 s is 1500000000. Two writes within the same
    // second can thus be told apart.
    const int64_t modified = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    {
        std::lock_guard<std::mutex> hold(mutex);
        for (const Kept& k : kept) {
            if (k.path != path || k.device != st.st_dev || k.inode != st.st_ino || k.size != st.st_size ||
                k.modified != modified)
                continue;
            // A hit may be a kept failure: the result is then null and why gets the reason
            // recorded at that time.
            if (why) *why = k.why;
            return k.chunk;
        }
    }
    // The lock has been released here, so a long read does not hold up callers asking for the
    // chunk already kept. Two threads missing the same file at once each run a reader, and the
    // later result stays.
    std::shared_ptr<const CNetCDFReaderOutput> output;
    std::string reason;
    NetCDFReaderEnd end = NetCDFReaderEnd::kNotRun;
    std::shared_ptr<CMTGFCIChunk> chunk;
    bool damaged = false;
    int startFault = 0;
    if (RunNetCDFReader("fci", path, &output, &reason, &end, 0, &startFault)) {
        chunk = std::make_shared<CMTGFCIChunk>();
        if (!DecodeMTGFCIChunk(output, chunk.get())) {
            chunk.reset();
            damaged = true;
            reason = "the reader's results are damaged";
        }
    }
    // The outcomes that say nothing about the file are sorted out first, here and in the next two
    // tests. They return before anything is kept, so the next call tries the file again.
    if (end == NetCDFReaderEnd::kStopped) {
        if (why) *why = reason;
        return nullptr;  // the program is closing
    }
    // A reader the station could not start says nothing of the file, which is read once it can be.
    if (startFault != 0) {
        if (why) *why = reason;
        NoteNetCDFReadFailure(path, reason, startFault);
        return nullptr;
    }
    // A reader that does not work says nothing of the file, which is not kept as failed.
    if (!chunk && BlameNetCDFReader(path, end, damaged, &reason)) {
        if (why) *why = reason;
        NoteNetCDFReadFailure(path, reason);
        return nullptr;
    }
    if (why) *why = reason;
    if (!chunk) {
        NoteNetCDFReadFailure(path, reason);
    } else {
        // A channel whose counts were refused makes a damaged chunk too: said once for the file.
        for (const MTGFCIChunkChannel& c : chunk->channels) {
            // The first channel without counts is reported and the loop ends. The chunk is still
            // returned with its other channels, so users must check values before drawing.
            if (c.values) continue;
            NoteNetCDFReadFailure(path, "the counts of " + c.name + " cannot be read: " + c.countsWhy);
            break;
        }
    }
    std::lock_guard<std::mutex> hold(mutex);
    // The identity was taken before the reader ran. If the file's size or time changed meanwhile,
    // the next call finds no match and reads it again.
    kept.push_back({path, st.st_dev, st.st_ino, st.st_size, modified, chunk, reason});
    // One entry is kept, the newest. A chunk dropped here lives on while a caller holds it.
    if (kept.size() > 1) kept.pop_front();
    return chunk;
}

}  // namespace halvarn
