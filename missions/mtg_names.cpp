/*
 * Takes MTG file names apart and translates their fields into codes, display names, times and
 * chunk numbers. Callers first cut the product part out with MTGProductPart and pass it to the
 * functions that take a part, while time, chunk number, base name and extension come from the
 * whole name. Nothing is stored between calls, and a missing field shows as an empty text, a
 * default code or name, 0 or false.
 */
#include "missions/mtg_names.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>

#include "foundation/time_ex.h"
#include "platform/format.h"
#include "transport/acquired_file.h"

namespace halvarn {

namespace {

bool Is(const std::string& field, const char* word) { return strcasecmp(field.c_str(), word) == 0; }

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// C atoi of a fixed slice: leading digits only, 0 when none.
int Number(const std::string& text, size_t at, size_t length) {
    // substr throws when the start lies beyond the end, so short fields are answered here.
    if (at >= text.size()) return 0;
    return std::atoi(text.substr(at, length).c_str());
}

}  // namespace

// For "W_XX-A-B,IMG+SAT,MTI1+LI-2-LFL_C" field 1 at "_" is "XX-A-B,IMG+SAT,MTI1+LI-2-LFL", and
// field 2 of that at "," is "MTI1+LI-2-LFL".
bool MTGProductPart(const std::string& name, std::string* part) {
    std::string outer;
    if (!CAcquiredFile::GetField(name, 1, "_", &outer, false)) return false;
    return CAcquiredFile::GetField(outer, 2, ",", part, false);
}

std::string MTGProductField(const std::string& part, const char* separator, int index) {
    std::string field;
    if (!CAcquiredFile::GetField(part, index, separator, &field, false)) return {};
    return field;
}

std::string MTGInstrument(const std::string& part) {
    return MTGProductField(MTGProductField(part, "+", 1), "-", 0);
}

int32_t MTGSpacecraftCode(const std::string& part) {
    static const char* const kNames[] = {"MTI1", "MTI2", "MTI3", "MTI4"};
    const std::string field = MTGProductField(part, "+", 0);
    // The code is 68 plus the position: "MTI3" at index 2 gives 70.
    for (int i = 0; i < 4; ++i)
        if (Is(field, kNames[i])) return 68 + i;
    return -1;
}

int32_t MTGServiceCode(const std::string& part) {
    const std::string coverage = MTGProductField(part, "-", 4);
    if (Is(coverage, "FD")) return 0;
    if (Is(coverage, "Q4")) return 1;
    return -1;
}

std::string MTGServiceName(int32_t service) {
    switch (service) {
        case 0: return "FDSS";
        case 1: return "RSS";
        default: return "Unknown";
    }
}

std::string MTGCoverageName(const std::string& part) {
    const std::string coverage = MTGProductField(part, "-", 4);
    if (Is(coverage, "FD")) return "Full disc";
    if (Is(coverage, "Q4")) return "Europe";
    return coverage;
}

std::string MTGChunkPart(const std::string& part) {
    // The empty field between "FD" and "CHK" counts, which puts "CHK" at 6.
    if (!Is(MTGProductField(part, "-", 6), "CHK")) return {};
    return Upper(MTGProductField(part, "-", 7));
}

std::string MTGContainer(const std::string& part) { return Upper(MTGProductField(part, "-", 10)); }

bool MTGNameTime(const std::string& name, int64_t* seconds) {
    std::string field;
    if (!CAcquiredFile::GetField(name, 7, "_", &field, false)) return false;
    // Missing digits read as 0, so a field of only "20240101" passes as midnight, while a missing
    // month or day fails below.
    const int year = Number(field, 0, 4), month = Number(field, 4, 2), day = Number(field, 6, 2);
    const int hour = Number(field, 8, 2), minute = Number(field, 10, 2), second = Number(field, 12, 2);
    // The month is checked before GetDaysInMonth is asked, since || stops at the first test that
    // is true.
    if (year < 1970 || year > 3000 || month < 1 || month > 12 || day < 1 ||
        day > GetDaysInMonth(month, year, true) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return false;
    if (seconds) *seconds = UTCSecondsFromDate(year, month, day, hour, minute, second);
    return true;
}

bool MTGNominalTime(const std::string& name, int32_t service, int64_t* seconds) {
    int64_t time = 0;
    if (!MTGNameTime(name, &time)) return false;
    // 12:07:40 is 460 seconds past the hour. Step 600 takes all 460 away and gives 12:00:00; step
    // 150 takes 460 % 150 = 10 away and gives 12:07:30. Any other service has step 1 and keeps the
    // time.
    const int64_t step = service == 0 ? 600 : service == 1 ? 150 : 1;
    // Whole hours are a multiple of every step, so rounding the seconds since the epoch
    // rounds within the hour.
    if (seconds) *seconds = time - (time % 3600) % step;
    return true;
}

int32_t MTGChunkNumber(const std::string& name) {
    std::string last;
    if (name.find('_') == std::string::npos || !CAcquiredFile::GetField(name, -1, "_", &last, false)) return 0;
    const size_t dot = last.find('.');
    if (dot != std::string::npos) last.resize(dot);
    // atoi stops at the first non-digit, so "0073" gives 73 and a field without leading digits
    // gives 0.
    return std::atoi(last.c_str());
}

std::string MTGImageBaseName(const std::string& nameOrPath) {
    const size_t slash = nameOrPath.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t underscore = nameOrPath.rfind('_');
    const size_t dot = nameOrPath.rfind('.');
    // The "_" and the dot must both lie in the file name, in that order: "/a_b/x.nc" has its only
    // "_" in the folder and gives the empty text.
    if (underscore == std::string::npos || underscore < nameStart || dot == std::string::npos || dot < nameStart ||
        dot < underscore)
        return {};
    return nameOrPath.substr(0, underscore) + nameOrPath.substr(dot);
}

std::string MTGExtension(const std::string& name) {
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    // No extension means no dot, a dot in the folder, a final dot ("x.") or a leading one (".nc").
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == name.size() ||
        dot == (slash == std::string::npos ? 0 : slash + 1))
        return {};
    return name.substr(dot + 1);
}

int32_t MTGLIServiceCode(const std::string& part) { return Is(MTGProductField(part, "-", 4), "FD") ? 0 : -1; }

std::string MTGLIServiceName(int32_t service) { return service == 0 ? "FDSS" : "Unknown"; }

std::string MTGLICoverageName(const std::string& part) {
    const std::string coverage = MTGProductField(part, "-", 4);
    return Is(coverage, "FD") ? "Full disc" : coverage;
}

std::string MTGLISourceName(const std::string& part) {
    return Is(MTGInstrument(part), "LI") && Is(MTGProductField(part, "-", 1), "2") ? "LI L2" : "";
}

int32_t MTGLITypeCode(const std::string& part) {
    if (MTGContainer(part) != "NC4E") return -1;
    const std::string chunk = MTGChunkPart(part);
    return chunk == "BODY" ? 0 : chunk == "TRAIL" ? 1 : 2;
}

std::string MTGLIFileTypeName(int32_t code, bool withCode) {
    static const char* const kNames[] = {"Lightning data", "Repeat cycle trailer", "NetCDF data"};
    const bool known = code >= 0 && code <= 2;
    std::string name = known ? kNames[code] : "Unknown";
    // Code 1 gives "Repeat cycle trailer (1)", 7 gives "Unknown (7)" and -1 plain "Unknown".
    if (withCode && (known || code != -1)) name += StrFormat(" (%d)", code);
    return name;
}

std::string MTGLIProductName(const std::string& part) {
    static const struct {
        const char* code;
        const char* name;
    } kProducts[] = {
        {"LEF", "Filtered lightning events"}, {"LGR", "Lightning groups"},      {"LFL", "Lightning flashes"},
        {"AF", "Accumulated flashes"},        {"AFA", "Accumulated flash area"}, {"AFR", "Accumulated flash radiance"},
    };
    // Codes are compared whole, so "AF" does not catch "AFA" and the row order is free.
    const std::string code = MTGProductField(part, "-", 2);
    for (const auto& product : kProducts)
        if (Is(code, product.code)) return product.name;
    return code;
}

}  // namespace halvarn
