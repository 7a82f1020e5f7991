// NORAD two-line element files: finding a named set, checking it and decoding its fields.
#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "orbits/orbit_text.h"
#include "orbits/sgp4_model.h"

namespace halvarn {
namespace {

constexpr double kRadians = 0.017453292519943295;
constexpr double kPerMinute = 0.004363323129985824;        // 2 pi / 1440
constexpr double kPerMinuteSquared = 3.0300855069346e-6;  // 2 pi / 1440^2
constexpr size_t kLineLength = 69;

bool GoodLine(const std::string& line, char number) {
    // ComputeTLEChecksum accepts longer lines and looks at the first 69 characters, so the exact
    // length is tested here.
    return line.size() == kLineLength && line[0] == number && CSGP4Model::ComputeTLEChecksum(line) == 0;
}

// The next line of a C stream after any white space (blank lines included), without its CR LF:
// at most size - 1 characters are kept; the length of the whole line is returned, so that an
// over-long line is seen as such. 0 at the end of the stream.
size_t ReadStreamLine(std::FILE* stream, char* buffer, size_t size) {
    int c = std::fgetc(stream);
    while (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') c = std::fgetc(stream);
    size_t length = 0, kept = 0;
    int last = EOF;
    for (; c != EOF && c != '\n'; c = std::fgetc(stream), ++length) {
        if (kept + 1 < size) buffer[kept++] = static_cast<char>(c);
        last = c;
    }
    // The CR was counted, and stored if there was room. "ABC" with a CR goes from length 4, kept 4
    // to 3 and 3; 69 characters and a CR in a 70-byte buffer go from length 70 to 69 and lose
    // nothing.
    if (last == '\r') {
        --length;
        kept = std::min(kept, length);
    }
    buffer[kept] = '\0';
    return length;
}

}  // namespace

// Adds the digits of the first 68 columns, a minus counting 1 and other characters 0, and compares
// the last digit of the sum with column 69. Only 0 means a match; 10 is a short line, 11 a check
// column that is no digit. A sum of 47 against a check digit of 5 returns 1 + (7 + 10 - 5) % 10 =
// 3.
int CSGP4Model::ComputeTLEChecksum(const std::string& line) {
    if (line.size() < kLineLength) return 10;
    int sum = 0;
    for (size_t i = 0; i < 68; ++i) {
        const char c = line[i];
        if (c >= '0' && c <= '9') sum += c - '0';
        else if (c == '-') sum += 1;
    }
    const char check = line[68];
    if (check < '0' || check > '9') return 11;
    return (sum % 10) == (check - '0') ? 0 : 1 + (sum % 10 + 10 - (check - '0')) % 10;
}

// Walks the file in groups of three lines and stops at the first group whose name matches, even if
// its lines are then refused. Returns 0, -10 when the file can't be opened, ends early or lacks
// the name, and -30 for bad element lines. The outputs, each of which may be null, are written
// only on success.
int16_t CSGP4Model::ReadTwoLineElements(const std::string& path, const std::string& name, std::string* nameLine,
                                        std::string* line1, std::string* line2) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return -10;
    std::string head, first, second;
    while (ReadTextLine(in, &head)) {
        // Only the first 22 characters of the heading take part, so a longer name can't match. The
        // two lines of a group passed over are read to stay in step, but not checked.
        if (TrimBlanks(head.substr(0, 22)) != name) {
            if (!ReadTextLine(in, &first) || !ReadTextLine(in, &second)) return -10;
            continue;
        }
        if (!ReadTextLine(in, &first)) return -10;
        if (first.size() != kLineLength || first[0] != '1') return -30;
        if (!ReadTextLine(in, &second)) return -10;
        if (!GoodLine(second, '2') || !GoodLine(first, '1')) return -30;
        if (nameLine) *nameLine = head;
        if (line1) *line1 = first;
        if (line2) *line2 = second;
        return 0;
    }
    return -10;
}

// Returns 0, -1 for a null argument or the end of the stream, -2 for a wrong length or line number
// and -3 for a wrong checksum. The group is filled before the checks, so its text is meaningful
// only after 0.
int CSGP4Model::ReadTwoLineElementsFromStream(std::FILE* stream, TTwoLineElementText* group) {
    if (!stream || !group) return -1;
    char name[kLineLength + 1];
    if (ReadStreamLine(stream, name, sizeof name) == 0) return -1;
    size_t n = std::min(std::strlen(name), sizeof group->name - 1);
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\t')) --n;
    std::memcpy(group->name, name, n);
    group->name[n] = '\0';
    const size_t length1 = ReadStreamLine(stream, group->line1, sizeof group->line1);
    const size_t length2 = ReadStreamLine(stream, group->line2, sizeof group->line2);
    // Both lines are read before either is judged, so a refused group is consumed as a whole and
    // the next call starts behind it.
    if (length1 != kLineLength || group->line1[0] != '1' || length2 != kLineLength || group->line2[0] != '2') return -2;
    if (ComputeTLEChecksum(group->line1) != 0 || ComputeTLEChecksum(group->line2) != 0) return -3;
    return 0;
}

bool CSGP4Model::DecodeElementLines(const std::string& line1, const std::string& line2, TOrbitalElements* e) {
    if (!e || !GoodLine(line1, '1') || !GoodLine(line2, '2')) return false;
    // Columns are numbered from 1 with both ends included, as in the format's tables: 19 to 32 is
    // substr(18, 14).
    auto field = [](const std::string& line, int first, int last) { return line.substr(first - 1, last - first + 1); };
    e->epoch = ParseCDouble(field(line1, 19, 32));
    e->meanMotionDot2 = ParseCDouble(field(line1, 34, 43)) * kPerMinuteSquared;
    // Revolutions per day cubed become radians per minute cubed, hence one more division by 1440.
    e->meanMotionDDot6 = ParseImpliedDecimal(field(line1, 45, 52)) * kPerMinuteSquared / 1440.0;
    e->bstar = ParseImpliedDecimal(field(line1, 54, 61));
    e->inclination = ParseCDouble(field(line2, 9, 16)) * kRadians;
    e->rightAscension = ParseCDouble(field(line2, 18, 25)) * kRadians;
    // The field has no decimal point of its own: 0006703 is read as .0006703.
    e->eccentricity = ParseCDouble("." + field(line2, 27, 33));
    e->argumentOfPerigee = ParseCDouble(field(line2, 35, 42)) * kRadians;
    e->meanAnomaly = ParseCDouble(field(line2, 44, 51)) * kRadians;
    // Revolutions per day to radians per minute: 15.5 becomes about 0.06763.
    e->meanMotion = ParseCDouble(field(line2, 53, 63)) * kPerMinute;
    e->timeOffset = 0;
    e->changed = 1;
    return true;
}

int16_t CSGP4Model::ParseTwoLineElements(const std::string& path, const std::string& name,
                                         TOrbitalElements* elements) {
    std::string line1, line2;
    const int16_t result = ReadTwoLineElements(path, name, nullptr, &line1, &line2);
    // Null elements make this a plain test that the set exists and is well formed. The result of
    // the decoding needs no check below, since ReadTwoLineElements has already passed both lines
    // through GoodLine.
    if (result != 0 || !elements) return result;
    DecodeElementLines(line1, line2, elements);
    return 0;
}

}  // namespace halvarn
