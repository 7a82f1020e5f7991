/*
 * Unpacks the bzip2 message of an AHRPT administrative packet and reads values from its XML text,
 * or takes fixed-position fields from a packet of the other, binary form. A packet is filled by
 * ReadFile, ReadSource or Set; Decompress then replaces the buffer with one holding the plain
 * text, and the Find and Read methods search that text literally. They share position_, which
 * moves forward past what was found, so elements have to be asked for in document order or the
 * position set back first. Filling the packet again discards the text and the position.
 */
#include "orbits/ahrpt_admin_packet.h"

#include <strings.h>

#include <charconv>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/time_ex.h"
#include "orbits/sgp4_model.h"
#include "platform/stream_decompress.h"

namespace halvarn {

const TAHRPTPacketLayout& AdminPacketLayout();  // ahrpt_packet.cpp

namespace {

// Text of a decimal number (C locale whatever the program's), all of it used but blanks
// around it.
std::string_view Trimmed(const std::string& text) {
    // The result points into the string passed in, which has to outlive it. The plus sign is
    // removed because std::from_chars does not accept one.
    std::string_view v(text);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\r' || v.front() == '\n'))
        v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
        v.remove_suffix(1);
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    return v;
}

// The number must take up the whole trimmed text: "12 km" fails, and so does "1.5" read as an
// integer. The caller's value is written on success alone.
template <typename T>
bool ParseNumber(const std::string& text, T* value) {
    const std::string_view v = Trimmed(text);
    T parsed{};
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), parsed);
    if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return false;
    *value = parsed;
    return true;
}

bool ParseDouble(const std::string& text, double* value) { return ParseNumber(text, value); }
bool ParseInt64(const std::string& text, int64_t* value) { return ParseNumber(text, value); }

// Does no bounds check: the caller must know that from + count lies within the text, as
// ParseDateTime does through its length test.
bool Digits(std::string_view text, size_t from, size_t count, int* value) {
    int v = 0;
    for (size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    *value = v;
    return true;
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

CAHRPTAdminPacket::CAHRPTAdminPacket(bool headers) : CAHRPTPacket(AdminPacketLayout(), headers) {}
CAHRPTAdminPacket::CAHRPTAdminPacket(bool headers, const void* bytes, uint64_t length, bool final)
    : CAHRPTPacket(AdminPacketLayout(), headers, bytes, length, final) {}
CAHRPTAdminPacket::~CAHRPTAdminPacket() = default;

// Decompress gives the buffer the size of the unpacked message, so before new packet bytes arrive
// the buffer is released and the layout's size restored. Without headers a packet is 8 bytes
// shorter. A packet that was not decompressed just has its position set back.
void CAHRPTAdminPacket::DropDecompressed() {
    if (decompressed_) {
        // Back to the packet's own buffer size.
        Free();
        const TAHRPTPacketLayout& layout = AdminPacketLayout();
        SetDefaultSize((HasHeaders() ? kOverhead : kOverhead - 8) + layout.ancillarySize + layout.dataSize);
    }
    decompressed_ = false;
    position_ = 0;
}

bool CAHRPTAdminPacket::ReadFile(int handle) {
    // Must come before the base reads, while the buffer can still be given its packet size. The
    // old text is gone even if the read then fails.
    DropDecompressed();
    return CAHRPTPacket::ReadFile(handle);
}

bool CAHRPTAdminPacket::ReadSource(CByteSource* source) {
    DropDecompressed();
    return CAHRPTPacket::ReadSource(source);
}

bool CAHRPTAdminPacket::Set(const void* bytes, uint64_t length, bool final) {
    DropDecompressed();
    return CAHRPTPacket::Set(bytes, length, final);
}

bool CAHRPTAdminPacket::InstrumentData(const uint8_t** data, uint64_t* size) const {
    return GetSourceData(data, size);
}

// A source field that ends at or before kMessageOffset has no message; the test also keeps the
// unsigned subtraction from wrapping. The pointer leads into the packet's own buffer and is stale
// once Decompress or a refill replaces it.
bool CAHRPTAdminPacket::GetMessage(const uint8_t** data, uint64_t* size) const {
    const uint8_t* source = nullptr;
    uint64_t n = 0;
    if (!data || !size || !InstrumentData(&source, &n) || n <= kMessageOffset) return false;
    *data = source + kMessageOffset;
    *size = n - kMessageOffset;
    return true;
}

// Empty when there is no message, which makes the searches fail without a test of their own. Like
// GetMessage, it refers to the packet's buffer.
std::string_view CAHRPTAdminPacket::Message() const {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    if (!GetMessage(&data, &size)) return {};
    return {reinterpret_cast<const char*>(data), size_t(size)};
}

// What counts as known depends on the state: the bzip2 mark before Decompress, the start of an XML
// declaration after it. The binary readers below use the negative answer to recognise their form.
bool CAHRPTAdminPacket::IsKnownFormat() const {
    const std::string_view message = Message();
    if (!decompressed_) return message.size() >= 2 && message.substr(0, 2) == "BZ";
    return message.size() >= 4 && message.substr(0, 4) == "<?xm";
}

// A second call returns true at once and leaves the position alone. kMaxMessage limits the size of
// the unpacked text.
bool CAHRPTAdminPacket::Decompress() {
    if (decompressed_) return true;
    const uint8_t* message = nullptr;
    uint64_t size = 0;
    if (!GetMessage(&message, &size)) return false;
    std::vector<uint8_t> text;
    std::string error;
    if (!Bunzip2Buffer(message, size, kMaxMessage, text, error)) return false;
    try {
        // Everything in front of the message, the message, and the trailer behind it.
        const uint64_t prefix = uint64_t(message - GetBuffer());
        // With headers, two bytes follow the message and are carried over behind the text. A
        // prefix of 40 bytes and a text of 5000 make a new buffer of 40 + 5000 + 2 = 5042 bytes.
        const uint64_t trailer = HasHeaders() ? 2 : 0;
        // The prefix is kept byte for byte, so the message still begins at kMessageOffset in the
        // source data and Message() finds the text where the packed form stood.
        std::vector<uint8_t> bytes(GetBuffer(), GetBuffer() + prefix);
        bytes.insert(bytes.end(), text.begin(), text.end());
        const uint8_t* end = message + size;
        bytes.insert(bytes.end(), end, end + trailer);
        // Both copies have to be complete before Free, since message and end point into the buffer
        // it releases. This one lets the packed packet be put back if the new bytes are refused.
        std::vector<uint8_t> old(GetBuffer(), GetBuffer() + GetBytesHeld());
        const uint64_t oldSize = GetDefaultSize();
        Free();
        // The size is set before the bytes, so that the buffer made for them has room for the
        // whole text. CDataUnit::Set is called by name, passing over this class's Set and
        // CAHRPTPacket's, because the bytes no longer have the length of the packet layout.
        SetDefaultSize(bytes.size());
        if (!CDataUnit::Set(bytes.data(), bytes.size(), true)) {
            Free();
            SetDefaultSize(oldSize);
            CDataUnit::Set(old.data(), old.size(), true);
            return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Set last, once the buffer really holds the text: from here on IsKnownFormat looks for XML
    // and DropDecompressed restores the size.
    decompressed_ = true;
    position_ = 0;
    return true;
}

// Offsets count from the start of the message. In "<a>5</a>", searching "<a>" from 0 gives start
// 0, end 3 and leaves the position at 3. A failed search does not move it.
bool CAHRPTAdminPacket::FindText(std::string_view literal, uint64_t* start, uint64_t* end) {
    const std::string_view message = Message();
    if (literal.empty() || position_ >= message.size()) return false;
    const size_t at = message.find(literal, size_t(position_));
    if (at == std::string_view::npos) return false;
    position_ = at + literal.size();
    if (start) *start = at;
    if (end) *end = position_;
    return true;
}

// Matches the bare tag, so an element written with attributes is not found this way; ReadAttribute
// looks for those.
bool CAHRPTAdminPacket::FindElement(std::string_view name) {
    if (name.empty()) return false;
    return FindText("<" + std::string(name) + ">");
}

// Takes the text between the opening tag and the next closing tag of that name. For "<a>5</a>"
// that is one character from offset 3, and the position ends at 8, or back at 0 without advance.
bool CAHRPTAdminPacket::ReadElement(std::string_view name, std::string* text, bool advance) {
    if (name.empty() || !text) return false;
    const uint64_t saved = position_;
    uint64_t openStart = 0, openEnd = 0, closeStart = 0;
    if (!FindText("<" + std::string(name) + ">", &openStart, &openEnd) ||
        !FindText("</" + std::string(name) + ">", &closeStart, nullptr)) {
        // The opening tag may have been found and the position moved, so it is put back; a caller
        // can then try another name from the same place.
        position_ = saved;
        return false;
    }
    *text = std::string(Message().substr(size_t(openEnd), size_t(closeStart - openEnd)));
    if (!advance) position_ = openStart;
    return true;
}

bool CAHRPTAdminPacket::ReadDouble(std::string_view name, double* value) {
    std::string text;
    // ReadElement has already moved past the element when the text proves to be no number, so the
    // position is saved here as well and a failure of either kind consumes nothing.
    const uint64_t saved = position_;
    if (!value || !ReadElement(name, &text, true)) return false;
    if (!ParseDouble(text, value)) return (position_ = saved, false);
    return true;
}

bool CAHRPTAdminPacket::ReadInt64(std::string_view name, int64_t* value) {
    std::string text;
    const uint64_t saved = position_;
    if (!value || !ReadElement(name, &text, true)) return false;
    if (!ParseInt64(text, value)) return (position_ = saved, false);
    return true;
}

bool CAHRPTAdminPacket::ReadSystemTime(std::string_view name, SYSTEMTIME* value) {
    std::string text;
    const uint64_t saved = position_;
    if (!value || !ReadElement(name, &text, true)) return false;
    if (!ParseDateTime(text, value)) return (position_ = saved, false);
    return true;
}

bool CAHRPTAdminPacket::ReadTime(std::string_view name, int64_t* value) {
    SYSTEMTIME st;
    if (!value || !ReadSystemTime(name, &st)) return false;
    *value = CTimeEx(st, 0, false).GetTime();
    return true;
}

// Looks for "<element " with its blank, then the attribute with its opening quote, then the
// closing quote. In <instrument name="avhrr"> the value starts at 18 and the quote behind it is at
// 23, so 5 characters are taken.
bool CAHRPTAdminPacket::ReadAttribute(std::string_view element, std::string_view attribute, std::string* text,
                                      bool advance) {
    if (element.empty() || attribute.empty() || !text) return false;
    const uint64_t saved = position_;
    uint64_t elementStart = 0, valueStart = 0, valueEnd = 0;
    if (!FindText("<" + std::string(element) + " ", &elementStart, nullptr) ||
        !FindText(std::string(attribute) + "=\"", nullptr, &valueStart) || !FindText("\"", &valueEnd, nullptr)) {
        position_ = saved;
        return false;
    }
    *text = std::string(Message().substr(size_t(valueStart), size_t(valueEnd - valueStart)));
    // Back at the element's start, a further attribute of the same element can be read in whatever
    // order. With advance, the next call for that element name goes on to a later one, which is
    // how a loop steps through them.
    if (!advance) position_ = elementStart;
    return true;
}

// Makes the typed attribute readers, which differ in value type and parser. The position is put
// back when parsing fails, even though ReadAttribute succeeded and may have moved it.
#define HALVARN_ATTRIBUTE_READER(Name, Type, Parse)                                                         \
    bool CAHRPTAdminPacket::Name(std::string_view element, std::string_view attribute, Type* value,        \
                                 bool advance) {                                                          \
        std::string text;                                                                                  \
        const uint64_t saved = position_;                                                                  \
        if (!value || !ReadAttribute(element, attribute, &text, advance)) return false;                    \
        if (!Parse(text, value)) return (position_ = saved, false);                                        \
        return true;                                                                                       \
    }
HALVARN_ATTRIBUTE_READER(ReadAttributeDouble, double, ParseDouble)
HALVARN_ATTRIBUTE_READER(ReadAttributeInt64, int64_t, ParseInt64)
HALVARN_ATTRIBUTE_READER(ReadAttributeSystemTime, SYSTEMTIME, ParseDateTime)
#undef HALVARN_ATTRIBUTE_READER

bool CAHRPTAdminPacket::ReadAttributeTime(std::string_view element, std::string_view attribute, int64_t* value,
                                          bool advance) {
    SYSTEMTIME st;
    if (!value || !ReadAttributeSystemTime(element, attribute, &st, advance)) return false;
    *value = CTimeEx(st, 0, false).GetTime();
    return true;
}

bool CAHRPTAdminPacket::ParseDateTime(std::string_view text, SYSTEMTIME* value) {
    // At 21 characters the last fixed digit, at 18, and the first fraction digit, at 20, are both
    // inside the text, so Digits needs no check of its own.
    if (!value || text.size() < 21) return false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The fields stand as in "2024-02-29T12:30:45.123". The characters between them are passed
    // over without being compared.
    if (!Digits(text, 0, 4, &year) || !Digits(text, 5, 2, &month) || !Digits(text, 8, 2, &day) ||
        !Digits(text, 11, 2, &hour) || !Digits(text, 14, 2, &minute) || !Digits(text, 17, 2, &second))
        return false;
    int milliseconds = 0;
    // Stops at the first character that is no digit, such as a closing "Z".
    for (size_t i = 20; i < text.size() && i < 24 && text[i] >= '0' && text[i] <= '9'; ++i)
        milliseconds = milliseconds * 10 + (text[i] - '0');
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested first because it indexes kDays. The leap-year condition adds 1 as a
    // number, so February has 29 days in 2024 and 28 in 2023. Second 60 is let through for leap
    // seconds.
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] + (month == 2 && IsLeap(year)) || hour > 23 ||
        minute > 59 || second > 60 || milliseconds > 999)
        return false;
    SYSTEMTIME st;
    st.wYear = uint16_t(year);
    st.wMonth = uint16_t(month);
    st.wDay = uint16_t(day);
    st.wHour = uint16_t(hour);
    st.wMinute = uint16_t(minute);
    st.wSecond = uint16_t(second);
    st.wMilliseconds = uint16_t(milliseconds);
    *value = st;
    return true;
}

// Needs Decompress to have succeeded. The work is done on a copy, so false leaves the caller's
// values as they were, and true keeps those fields that nothing was read for.
bool CAHRPTAdminPacket::ReadAttitudeCorrection(TAttitudeCorrection* correction) {
    if (!correction || !decompressed_ || !IsKnownFormat()) return false;
    TAttitudeCorrection result = *correction;
    ResetParsing();
    double pitch = 0, roll = 0, yaw = 0;
    // The chain follows the order of the text, as each search starts where the last one ended. The
    // spacecraft's bias is required; what comes after it is optional.
    if (!FindElement("navigation") || !FindElement("attitude-bias") || !ReadDouble("pitch", &pitch) ||
        !ReadDouble("roll", &roll) || !ReadDouble("yaw", &yaw))
        return false;
    result.biasValid = 1;
    result.biasPitch = pitch, result.biasRoll = roll, result.biasYaw = yaw;
    // The AVHRR instrument's own bias replaces the spacecraft's.
    if (FindElement("processing")) {
        std::string name;
        // Each round moves on to the next instrument element. The first AVHRR entry, compared
        // without regard to case, ends the loop; if its three angles cannot be read, the
        // spacecraft's bias stays.
        while (ReadAttribute("instrument", "name", &name, true)) {
            if (strcasecmp(name.c_str(), "avhrr") != 0) continue;
            if (FindElement("attitude-bias") && ReadDouble("pitch", &pitch) && ReadDouble("roll", &roll) &&
                ReadDouble("yaw", &yaw))
                result.biasPitch = pitch, result.biasRoll = roll, result.biasYaw = yaw;
            break;
        }
    }
    // The searches above may have gone past the steering coefficients, so this part starts over
    // from the beginning.
    ResetParsing();
    double cx = 0, cy = 0, cz = 0;
    // The flag is true when the three coefficients were read. Otherwise the previous numbers stay
    // in place beside a false flag, and the call still succeeds.
    result.steeringValid = FindElement("navigation") && FindElement("yaw-steering-coefficients") &&
                           ReadDouble("pitch-cx", &cx) && ReadDouble("roll-cy", &cy) && ReadDouble("yaw-cz", &cz);
    if (result.steeringValid) result.steeringPitch = cx, result.steeringRoll = cy, result.steeringYaw = cz;
    *correction = result;
    return true;
}

// Two big-endian 64-bit values at bytes 23 to 30 and 31 to 38 of the source data, hence the
// minimum of 23 + 16 = 39 bytes. A packet with a bzip2 or XML message is refused.
bool CAHRPTAdminPacket::GetBinaryValues(uint64_t values[2]) const {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    if (!values || IsKnownFormat() || !InstrumentData(&data, &size) || size < 39) return false;
    for (int k = 0; k < 2; ++k) {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | data[23 + 8 * k + i];
        values[k] = v;
    }
    return true;
}

// Three text fields of 503 bytes, starting 515 apart. Field 0 takes bytes 51 to 553 and so needs
// 554 bytes of data, field 2 needs 1081 + 503 = 1584. The index is tested before it selects an
// offset.
bool CAHRPTAdminPacket::GetBinaryText(int index, std::string* text) const {
    static constexpr uint64_t kOffsets[3] = {51, 566, 1081};
    static constexpr uint64_t kLength = 503;
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    if (!text || index < 0 || index > 2 || IsKnownFormat() || !InstrumentData(&data, &size) ||
        size < kOffsets[index] + kLength)
        return false;
    // The text ends at the first NUL, or after 503 characters where the field has none.
    const char* begin = reinterpret_cast<const char*>(data + kOffsets[index]);
    *text = std::string(begin, strnlen(begin, kLength));
    return true;
}

}  // namespace halvarn
