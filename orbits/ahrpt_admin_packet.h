#pragma once
// CAHRPTAdminPacket: the administrative message of Metop (APID 6). A newer message is a
// bzip2-compressed XML document (attitude bias of the spacecraft and the instruments, yaw
// steering coefficients); an older one a fixed binary layout with three texts. The packet
// offers a small forward-only reader over the XML: every search starts at the parse
// position and moves it past what it found. Readers leave their output unchanged on failure.
#include <cstdint>
#include <string>
#include <string_view>

#include "orbits/ahrpt_packet.h"
#include "platform/system_time.h"

namespace halvarn {

struct TAttitudeCorrection;

class CAHRPTAdminPacket : public CAHRPTPacket {
public:
    // The decompressed message may be at most this long.
    static constexpr uint64_t kMaxMessage = 1048576;
    // Bytes of the instrument data in front of the message.
    static constexpr uint64_t kMessageOffset = 27;

    explicit CAHRPTAdminPacket(bool headers = true);
    CAHRPTAdminPacket(bool headers, const void* bytes, uint64_t length, bool final);
    ~CAHRPTAdminPacket() override;

    // Reading the packet anew drops a decompressed message.
    bool ReadFile(int handle) override;
    bool ReadSource(CByteSource* source) override;
    bool Set(const void* bytes, uint64_t length, bool final) override;

    // The instrument data without its first 27 bytes.
    bool GetMessage(const uint8_t** data, uint64_t* size) const;
    // Before decompression: begins with "BZ"; after: begins with "<?xm".
    bool IsKnownFormat() const;
    // Decompresses the message once, in place; the packet is unchanged when it fails.
    bool Decompress();
    bool IsDecompressed() const { return decompressed_; }

    void ResetParsing() { position_ = 0; }
    uint64_t GetParsePosition() const { return position_; }
    void SetParsePosition(uint64_t position) { position_ = position; }

    // The literal from the parse position on; the position moves past the match.
    bool FindText(std::string_view literal, uint64_t* start = nullptr, uint64_t* end = nullptr);
    bool FindElement(std::string_view name);
    // The text between the opening and the closing tag. With advance the position stays
    // behind the closing tag, else it returns to the start of the opening tag.
    bool ReadElement(std::string_view name, std::string* text, bool advance);
    bool ReadDouble(std::string_view name, double* value);
    bool ReadInt64(std::string_view name, int64_t* value);
    bool ReadSystemTime(std::string_view name, SYSTEMTIME* value);
    bool ReadTime(std::string_view name, int64_t* value);
    // The attribute of the next "<element ...": with advance clear the position returns to
    // the start of the element so that its other attributes can be read.
    bool ReadAttribute(std::string_view element, std::string_view attribute, std::string* text, bool advance);
    bool ReadAttributeDouble(std::string_view element, std::string_view attribute, double* value, bool advance);
    bool ReadAttributeInt64(std::string_view element, std::string_view attribute, int64_t* value, bool advance);
    bool ReadAttributeSystemTime(std::string_view element, std::string_view attribute, SYSTEMTIME* value,
                                 bool advance);
    bool ReadAttributeTime(std::string_view element, std::string_view attribute, int64_t* value, bool advance);

    // The attitude corrections as the polar-orbit navigation takes them from a decompressed
    // message: the spacecraft bias, replaced by the AVHRR instrument's, and the yaw steering
    // coefficients (valid only when all three were read). False without a bias.
    bool ReadAttitudeCorrection(TAttitudeCorrection* correction);

    // Binary form (neither bzip2 nor XML): two 8-byte big-endian values and three texts of
    // 503 characters (index 0 to 2, up to their first NUL).
    bool GetBinaryValues(uint64_t values[2]) const;
    bool GetBinaryText(int index, std::string* text) const;

    // "YYYY-MM-DDThh:mm:ss.mmm..." (at least 21 characters; up to four digits of
    // milliseconds from the 21st); false for a shorter text or fields out of range.
    static bool ParseDateTime(std::string_view text, SYSTEMTIME* value);

private:
    std::string_view Message() const;
    bool InstrumentData(const uint8_t** data, uint64_t* size) const;
    void DropDecompressed();

    bool decompressed_ = false;
    uint64_t position_ = 0;
};

}  // namespace halvarn
