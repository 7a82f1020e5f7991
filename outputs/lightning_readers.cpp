/*
 * Turns a GOES GLM or MTG LI netCDF flash file into a data set record and a list of flashes. Read
 * resets the results and counters, opens the file and hands its id to the format's ReadOpenFile,
 * which checks the declared count, finds its variables, settles the time base and then converts
 * flash by flash. Values keep their stored form until the fill test is done; scale, time unit and
 * base date are applied after it. A failure leaves its text in m_strError and returns false, and
 * Read then empties the flash list. A single unusable flash is counted and left out without
 * failing the file.
 */
#include "outputs/lightning_readers.h"

#include <netcdf.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/netcdf_file.h"
#include "foundation/netcdf_guard.h"
#include "foundation/netcdf_reader.h"
#include "foundation/time_ex.h"

namespace halvarn {

namespace {

// A numeric variable of the file with what it takes to turn its stored values into values.
struct CNcVariable {
    int id = -1;
    nc_type type = NC_NAT;
    double scale = 1.0;
    double offset = 0.0;
    bool isUnsigned = false;
    bool hasFill = false;
    double fill = 0.0;
    std::string units;

    // The stored value as a number: the unsigned reading where asked, then scaled.
    double Value(double raw) const {
        // netCDF hands over a signed reading, so a negative value of an unsigned variable is
        // lifted by the range of its type before scaling: a stored short of -1 becomes 65535, and
        // with scale 0.5 and offset 10 the result is 32777.5.
        if (isUnsigned && raw < 0) {
            if (type == NC_BYTE) raw += 256.0;
            else if (type == NC_SHORT) raw += 65536.0;
            else if (type == NC_INT) raw += 4294967296.0;
        }
        return raw * scale + offset;
    }
    // Compares stored values, because the fill attribute is read without unsigned correction or
    // scaling; calling it with the result of Value would miss fills.
    bool IsFill(double raw) const { return hasFill && raw == fill; }
};

// Reads a one-valued numeric attribute; a longer one would not fit the double.
int GetDoubleAttribute(int ncid, int varid, const char* name, double* value) {
    size_t length = 0;
    int status = nc_inq_attlen(ncid, varid, name, &length);
    if (status != NC_NOERR) return status;
    // nc_get_att_double writes as many doubles as the attribute holds, so the length has to be
    // settled before the call. A missing or longer attribute leaves the caller's default in place.
    if (length != 1) return NC_EBADTYPE;
    return nc_get_att_double(ncid, varid, name, value);
}

// A text attribute (empty when missing or unreadable).
std::string GetTextAttribute(int ncid, int varid, const char* name) {
    nc_type type = NC_NAT;
    size_t length = 0;
    // The length limit is tested before the string is sized, since the length comes from the file.
    if (nc_inq_att(ncid, varid, name, &type, &length) != NC_NOERR || type != NC_CHAR || length > 4096) return {};
    std::string text(length, '\0');
    if (nc_get_att_text(ncid, varid, name, text.data()) != NC_NOERR) return {};
    // The stored length may include a terminating NUL, which would make later comparisons fail, so
    // the text ends at the first one.
    const size_t end = text.find('\0');
    if (end != std::string::npos) text.resize(end);
    return text;
}

// Finds a one-dimensional variable with at least count values, with its unsigned flag, fill
// value and units; scaled true also asks for its scale factor and offset.
int FindVariable(int ncid, const char* name, int64_t count, bool scaled, CNcVariable* variable) {
    int status = nc_inq_varid(ncid, name, &variable->id);
    if (status != NC_NOERR) return status;
    int dimensions = 0;
    if ((status = nc_inq_var(ncid, variable->id, nullptr, &variable->type, &dimensions, nullptr, nullptr)) != NC_NOERR)
        return status;
    // Text, string and user-defined types (numbered above NC_STRING) cannot be read as doubles and
    // are refused here.
    if (variable->type == NC_CHAR || variable->type == NC_STRING || variable->type > NC_STRING) return NC_ECHAR;
    // A negative count skips the shape check. Otherwise a longer variable is accepted, as
    // ReadValues takes just the first count values, while a shorter one would be read past its
    // end.
    if (count >= 0) {
        if (dimensions != 1) return NC_EEDGE;
        int dimension = -1;
        size_t length = 0;
        if ((status = nc_inq_vardimid(ncid, variable->id, &dimension)) != NC_NOERR) return status;
        if ((status = nc_inq_dimlen(ncid, dimension, &length)) != NC_NOERR) return status;
        if (length < static_cast<uint64_t>(count)) return NC_EEDGE;
    }
    if (scaled) {
        // With scaled set, a missing attribute fails the file, because unscaled counts would pass
        // for real values.
        if ((status = GetDoubleAttribute(ncid, variable->id, "scale_factor", &variable->scale)) != NC_NOERR) return status;
        if ((status = GetDoubleAttribute(ncid, variable->id, "add_offset", &variable->offset)) != NC_NOERR) return status;
    } else {
        // The status is dropped on purpose: without the attributes the defaults 1 and 0 leave the
        // stored value as it is.
        GetDoubleAttribute(ncid, variable->id, "scale_factor", &variable->scale);
        GetDoubleAttribute(ncid, variable->id, "add_offset", &variable->offset);
    }
    const std::string flag = GetTextAttribute(ncid, variable->id, "_Unsigned");
    variable->isUnsigned = strcasecmp(flag.c_str(), "true") == 0;
    variable->hasFill = GetDoubleAttribute(ncid, variable->id, "_FillValue", &variable->fill) == NC_NOERR;
    variable->units = GetTextAttribute(ncid, variable->id, "units");
    return NC_NOERR;
}

// Reads the first count values, converted to double but neither scaled nor tested for fill. The
// resize may throw std::bad_alloc, which Read turns into a failure message.
int ReadValues(int ncid, const CNcVariable& variable, int64_t count, std::vector<double>* values) {
    values->resize(static_cast<size_t>(count));
    if (count == 0) return NC_NOERR;
    const size_t start = 0;
    const size_t length = static_cast<size_t>(count);
    return nc_get_vara_double(ncid, variable.id, &start, &length, values->data());
}

// Takes the value as stored, before CNcVariable::Value; a flash needs this for every variable it
// is built from.
bool Usable(const CNcVariable& variable, double raw) { return std::isfinite(raw) && !variable.IsFill(raw); }

}  // namespace

// Rounds down instead of towards zero, so the fraction is not negative for times before 1970:
// -0.25 becomes second -1 and fraction 0.75. Both readers limit the time to 1e11 in size first,
// which keeps the conversion to int64_t in range.
void SplitFlashTime(double seconds, TLightningFlash* flash) {
    const double whole = std::floor(seconds);
    flash->time = CTimeEx(static_cast<int64_t>(whole));
    flash->timeFraction = seconds - whole;
}

// Works through the text in steps, with %n telling where the next one begins: for "milliseconds
// since 2000-01-01 12:00:00" the unit ends after 12 characters, giving 1e-3 seconds per unit, and
// the date gives the base 946728000.
bool ParseTimeUnits(const std::string& units, double* secondsPerUnit, double* base, bool* hasBase) {
    *hasBase = false;
    *base = 0.0;
    char word[32] = {};
    int used = 0;
    if (std::sscanf(units.c_str(), " %31s%n", word, &used) != 1) {
        *secondsPerUnit = 1.0;  // no units: seconds
        return true;
    }
    // The unit is matched with its case, while "since" below is matched without.
    const std::string unit = word;
    if (unit == "seconds" || unit == "second" || unit == "s" || unit == "sec" || unit == "secs") *secondsPerUnit = 1.0;
    else if (unit == "milliseconds" || unit == "millisecond" || unit == "ms" || unit == "msec") *secondsPerUnit = 1e-3;
    else if (unit == "microseconds" || unit == "microsecond" || unit == "us") *secondsPerUnit = 1e-6;
    else return false;
    const char* rest = units.c_str() + used;
    char since[8] = {};
    int after = 0;
    // A known unit without "since" is still a success; hasBase stays false and the caller supplies
    // its own base.
    if (std::sscanf(rest, " %7s%n", since, &after) != 1 || strcasecmp(since, "since") != 0) return true;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0.0;
    // The suppressed %*[ T] accepts a blank or a "T" between date and time and is not counted, so
    // a full date and time gives 6 fields and a bare date 3.
    const int fields = std::sscanf(rest + after, " %d-%d-%d%*[ T]%d:%d:%lf", &year, &month, &day, &hour, &minute, &second);
    // The seconds are tested in negated form so that a NaN is refused too; values from 60 to below
    // 61 leave room for a leap second.
    if (fields < 3 || year < 1900 || year > 3000 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || !(second >= 0.0 && second < 61.0)) {
        return false;
    }
    // A time of day that is not complete down to the seconds is dropped, and the base is midnight
    // of the date.
    if (fields < 6) hour = minute = 0, second = 0.0;
    *base = static_cast<double>(UTCSecondsFromDate(year, month, day, hour, minute, 0)) + second;
    *hasBase = true;
    return true;
}

// --- Common reading -----------------------------------------------------------------------------

bool CLightningFileReader::Fail(std::string message) {
    // The constant false result lets callers store the message and leave in one return statement.
    m_strError = std::move(message);
    return false;
}

bool CLightningFileReader::ReadError(int status, const std::string& path) {
    return Fail(NetCDFFailureText(status, "reading from", path, "Error"));
}

bool CLightningFileReader::Read(const std::string& path, int32_t satellite, const std::string& source,
                                TLightningDataSet* dataSet, TLightningFlashList* flashes) {
    m_strError.clear();
    // The counters belong to one file, so a reader object can be used again for the next one.
    m_nDeclared = m_nSkippedQuality = m_nSkippedInvalid = 0;
    if (!dataSet || !flashes) return Fail("No place for the data of file \"" + path + "\"");
    *dataSet = TLightningDataSet();
    flashes->clear();
    dataSet->satellite = satellite;
    dataSet->source = source;

    // Parsed first where a crash costs only the reader (the open below says what it refused).
    VetNetCDFFile(path);
    CNetCDFLock lock;
    lock.Acquire(nullptr, 0, 5);
    bool ok = false;
    {
        // Declared after lock and inside its own block, so the file object is destroyed before the
        // lock, on the early return as well.
        CNetCDFFile file;
        const int status = file.Open(path);
        if (status != NC_NOERR) {
            return Fail(NetCDFFailureText(status, "opening", path, "Error"));
        }
        // The value vectors and the flash list grow with the declared count: at the limit of
        // 4,000,000 flashes one vector of doubles takes 32 MB, and GLM needs five.
        try {
            ok = ReadOpenFile(file.Id(), path, dataSet, flashes);
        } catch (const std::bad_alloc&) {
            ok = Fail("Out of memory while reading from file \"" + path + "\"");
        }
    }
    if (!ok) {
        flashes->clear();
        // clear alone would keep the capacity reserved for the declared count.
        flashes->shrink_to_fit();
    }
    return ok;
}

// --- GOES GLM -----------------------------------------------------------------------------------

bool CGLMFlashReader::ReadOpenFile(int ncid, const std::string& path, TLightningDataSet* dataSet,
                                   TLightningFlashList* flashes) {
    int status;
    int countId = -1;
    int count = 0;
    if ((status = nc_inq_varid(ncid, "flash_count", &countId)) != NC_NOERR) return ReadError(status, path);
    // One value, whatever the variable's shape: the index stays within its first element.
    const size_t origin[NC_MAX_VAR_DIMS] = {};
    if ((status = nc_get_var1_int(ncid, countId, origin, &count)) != NC_NOERR) return ReadError(status, path);
    if (count < 0) return ReadError(NC_EEDGE, path);
    // Stored before the limit is tested, so GetDeclaredCount also tells the count of a file
    // refused for its size.
    m_nDeclared = count;
    if (count > kMaxFlashes) return Fail("Out of memory while reading from file \"" + path + "\"");

    CNcVariable latitude, longitude, quality, first, last, bounds;
    // The chain stops at the first failure with status holding its code. The two time offsets must
    // carry scale attributes; for the others they are optional.
    if ((status = FindVariable(ncid, "flash_lat", count, false, &latitude)) != NC_NOERR ||
        (status = FindVariable(ncid, "flash_lon", count, false, &longitude)) != NC_NOERR ||
        (status = FindVariable(ncid, "flash_quality_flag", count, false, &quality)) != NC_NOERR ||
        (status = FindVariable(ncid, "flash_time_offset_of_first_event", count, true, &first)) != NC_NOERR ||
        (status = FindVariable(ncid, "flash_time_offset_of_last_event", count, true, &last)) != NC_NOERR ||
        (status = FindVariable(ncid, "product_time_bounds", 2, false, &bounds)) != NC_NOERR) {
        return ReadError(status, path);
    }
    double span[2] = {0.0, 0.0};
    const size_t start = 0, two = 2;
    if ((status = nc_get_vara_double(ncid, bounds.id, &start, &two, span)) != NC_NOERR) return ReadError(status, path);
    // A finite value of at most 1e11 seconds, some 3,169 years, can be cast to int64_t and added
    // to the epoch without overflow.
    if (!std::isfinite(span[0]) || !std::isfinite(span[1]) || std::fabs(span[0]) > 1e11 || std::fabs(span[1]) > 1e11)
        return ReadError(NC_ERANGE, path);
    dataSet->startTime = CTimeEx(kLightningEpoch + static_cast<int64_t>(span[0]));
    dataSet->endTime = CTimeEx(kLightningEpoch + static_cast<int64_t>(span[1]));

    // The offsets count in their own units from their own date ("milliseconds since ..." in
    // early files, "seconds since ..." later); without a date, from the first time bound.
    double firstUnit = 1.0, lastUnit = 1.0, firstBase = 0.0, lastBase = 0.0;
    bool firstHasBase = false, lastHasBase = false;
    if (!ParseTimeUnits(first.units, &firstUnit, &firstBase, &firstHasBase) ||
        !ParseTimeUnits(last.units, &lastUnit, &lastBase, &lastHasBase)) {
        return Fail("Unknown time units in file \"" + path + "\"");
    }
    // Keeps the fraction that the start time above drops: a bound of 600.4 gives a start of
    // 946728600 but a base of 946728600.4.
    const double bound = static_cast<double>(kLightningEpoch) + span[0];
    if (!firstHasBase) firstBase = bound;
    if (!lastHasBase) lastBase = bound;

    std::vector<double> lat, lon, flag, t0, t1;
    if ((status = ReadValues(ncid, latitude, count, &lat)) != NC_NOERR ||
        (status = ReadValues(ncid, longitude, count, &lon)) != NC_NOERR ||
        (status = ReadValues(ncid, quality, count, &flag)) != NC_NOERR ||
        (status = ReadValues(ncid, first, count, &t0)) != NC_NOERR ||
        (status = ReadValues(ncid, last, count, &t1)) != NC_NOERR) {
        return ReadError(status, path);
    }
    flashes->reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Only quality 0 is kept, and a missing flag counts as bad quality. Being tested first, a
        // flash with several defects is counted once, so after a success the declared count equals
        // the two skip counters plus the flashes kept.
        if (!Usable(quality, flag[i]) || quality.Value(flag[i]) != 0.0) {
            ++m_nSkippedQuality;
            continue;
        }
        if (!Usable(first, t0[i]) || !Usable(last, t1[i]) || !Usable(latitude, lat[i]) || !Usable(longitude, lon[i])) {
            ++m_nSkippedInvalid;
            continue;
        }
        // With base 946728000 and milliseconds as the unit, an offset of 1500 gives 946728001.5,
        // which SplitFlashTime stores as second 946728001 and fraction 0.5.
        const double begin = firstBase + first.Value(t0[i]) * firstUnit;
        const double end = lastBase + last.Value(t1[i]) * lastUnit;
        const double y = latitude.Value(lat[i]);
        const double x = longitude.Value(lon[i]);
        // Usable stored values can still turn infinite or NaN through the file's scale and offset,
        // hence the second test. An end before the begin would give a negative duration; equal
        // times pass with duration 0.
        if (!std::isfinite(begin) || !std::isfinite(end) || !std::isfinite(y) || !std::isfinite(x) ||
            std::fabs(begin) > 1e11 || begin > end) {
            ++m_nSkippedInvalid;
            continue;
        }
        TLightningFlash flash;
        SplitFlashTime(begin, &flash);
        flash.duration = end - begin;
        flash.latitude = y;
        flash.longitude = x;
        flashes->push_back(flash);
    }
    return true;
}

// --- MTG LI -------------------------------------------------------------------------------------

bool CMTGLIFlashReader::ParseTimeCoverage(const std::string& text, int64_t* time) {
    // The six widths add up to 14, so this check keeps the digit loop inside the text. Whatever
    // follows the 14th character is ignored.
    if (text.size() < 14) return false;
    int fields[6];
    const int widths[6] = {4, 2, 2, 2, 2, 2};
    size_t position = 0;
    for (int f = 0; f < 6; ++f) {
        int value = 0;
        for (int i = 0; i < widths[f]; ++i, ++position) {
            const char c = text[position];
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        fields[f] = value;
    }
    // Only digits were accepted, so hour, minute and second cannot be negative and need just an
    // upper limit.
    if (fields[0] < 1970 || fields[0] > 3000 || fields[1] < 1 || fields[1] > 12 || fields[2] < 1 || fields[2] > 31 ||
        fields[3] > 23 || fields[4] > 59 || fields[5] > 59) {
        return false;
    }
    *time = UTCSecondsFromDate(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
    return true;
}

bool CMTGLIFlashReader::ReadOpenFile(int ncid, const std::string& path, TLightningDataSet* dataSet,
                                     TLightningFlashList* flashes) {
    // A missing attribute gives an empty text, which is reported only when ParseTimeCoverage
    // refuses it below; errors in the dimension or the variables therefore come first.
    const std::string coverageStart = GetTextAttribute(ncid, NC_GLOBAL, "time_coverage_start");
    const std::string coverageEnd = coverageStart.empty() ? std::string() : GetTextAttribute(ncid, NC_GLOBAL, "time_coverage_end");

    int status;
    int dimension = -1;
    size_t length = 0;
    if ((status = nc_inq_dimid(ncid, "flashes", &dimension)) != NC_NOERR ||
        (status = nc_inq_dimlen(ncid, dimension, &length)) != NC_NOERR) {
        return ReadError(status, path);
    }
    m_nDeclared = static_cast<int64_t>(length);
    // Compared while still unsigned, before the cast to int64_t and before any vector is sized.
    if (length > static_cast<uint64_t>(kMaxFlashes)) return Fail("Out of memory while reading from file \"" + path + "\"");
    const auto count = static_cast<int64_t>(length);

    CNcVariable duration, time, latitude, longitude;
    // Here the coordinates must carry scale attributes, while duration and time may do without.
    if ((status = FindVariable(ncid, "flash_duration", count, false, &duration)) != NC_NOERR ||
        (status = FindVariable(ncid, "flash_time", count, false, &time)) != NC_NOERR ||
        (status = FindVariable(ncid, "latitude", count, true, &latitude)) != NC_NOERR ||
        (status = FindVariable(ncid, "longitude", count, true, &longitude)) != NC_NOERR) {
        return ReadError(status, path);
    }
    int64_t begin = 0, end = 0;
    if (!ParseTimeCoverage(coverageStart, &begin)) return Fail("Invalid time coverage start for file \"" + path + "\"");
    if (!ParseTimeCoverage(coverageEnd, &end)) return Fail("Invalid time coverage end for file \"" + path + "\"");
    dataSet->startTime = CTimeEx(begin);
    dataSet->endTime = CTimeEx(end);

    // The flash times count from the date of their units ("seconds since 2000-01-01
    // 00:00:00.0" in the products); without one, from the format's epoch.
    double unit = 1.0, base = 0.0;
    bool hasBase = false;
    if (!ParseTimeUnits(time.units, &unit, &base, &hasBase)) return Fail("Unknown time units in file \"" + path + "\"");
    if (!hasBase) base = static_cast<double>(kLightningEpoch);

    std::vector<double> ms, seconds, lat, lon;
    if ((status = ReadValues(ncid, duration, count, &ms)) != NC_NOERR ||
        (status = ReadValues(ncid, time, count, &seconds)) != NC_NOERR ||
        (status = ReadValues(ncid, latitude, count, &lat)) != NC_NOERR ||
        (status = ReadValues(ncid, longitude, count, &lon)) != NC_NOERR) {
        return ReadError(status, path);
    }
    flashes->reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        if (!Usable(duration, ms[i]) || !Usable(time, seconds[i]) || !Usable(latitude, lat[i]) ||
            !Usable(longitude, lon[i])) {
            ++m_nSkippedInvalid;
            continue;
        }
        const double milliseconds = duration.Value(ms[i]);
        // A NaN is not less than 0 and passes this test; the isfinite check below catches it.
        if (milliseconds < 0) {
            ++m_nSkippedInvalid;
            continue;
        }
        // With units that count seconds from 2000-01-01 00:00:00 the base is 946684800, and a
        // value of 90.25 gives 946684890.25.
        const double at = base + time.Value(seconds[i]) * unit;
        const double y = latitude.Value(lat[i]);
        const double x = longitude.Value(lon[i]);
        if (!std::isfinite(at) || std::fabs(at) > 1e11 || !std::isfinite(y) || !std::isfinite(x) ||
            !std::isfinite(milliseconds)) {
            ++m_nSkippedInvalid;
            continue;
        }
        TLightningFlash flash;
        SplitFlashTime(at, &flash);
        // The duration is taken as milliseconds whatever its units attribute says, and stored in
        // seconds as GLM durations are.
        flash.duration = milliseconds / 1000.0;
        flash.latitude = y;
        flash.longitude = x;
        flashes->push_back(flash);
    }
    return true;
}

}  // namespace halvarn
