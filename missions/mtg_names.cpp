#include "missions/mtg_names.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>

#include "foundation/time_ex.h"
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
    if (at >= text.size()) return 0;
    return std::atoi(text.substr(at, length).c_str());
}

}  // namespace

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
    if (!Is(MTGProductField(part, "-", 6), "CHK")) return {};
    return Upper(MTGProductField(part, "-", 7));
}

std::string MTGContainer(const std::string& part) { return Upper(MTGProductField(part, "-", 10)); }

bool MTGNominalTime(const std::string& name, int32_t service, int64_t* seconds) {
    std::string field;
    if (!CAcquiredFile::GetField(name, 7, "_", &field, false)) return false;
    const int year = Number(field, 0, 4), month = Number(field, 4, 2), day = Number(field, 6, 2);
    const int hour = Number(field, 8, 2);
    int minute = Number(field, 10, 2), second = Number(field, 12, 2);
    if (year < 1970 || year > 3000 || month < 1 || month > 12 || day < 1 ||
        day > GetDaysInMonth(month, year, true) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return false;
    const int step = service == 0 ? 600 : service == 1 ? 150 : 1;
    const int ofHour = (minute * 60 + second) / step * step;
    minute = ofHour / 60;
    second = ofHour % 60;
    if (seconds) *seconds = UTCSecondsFromDate(year, month, day, hour, minute, second);
    return true;
}

int32_t MTGChunkNumber(const std::string& name) {
    std::string last;
    if (name.find('_') == std::string::npos || !CAcquiredFile::GetField(name, -1, "_", &last, false)) return 0;
    const size_t dot = last.find('.');
    if (dot != std::string::npos) last.resize(dot);
    return std::atoi(last.c_str());
}

std::string MTGImageBaseName(const std::string& nameOrPath) {
    const size_t slash = nameOrPath.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t underscore = nameOrPath.rfind('_');
    const size_t dot = nameOrPath.rfind('.');
    if (underscore == std::string::npos || underscore < nameStart || dot == std::string::npos || dot < nameStart ||
        dot < underscore)
        return {};
    return nameOrPath.substr(0, underscore) + nameOrPath.substr(dot);
}

}  // namespace halvarn
