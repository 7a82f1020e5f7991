#pragma once
// Test writer of xRIT files, written from the published LRIT/HRIT record layouts on its own
// (it shares no code with the reader): each Add* appends one header
// record, Bytes() gives the header part with the primary header's total header length and
// data field length filled in, followed by the data field.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace halvarn::test {

class XritWriter {
public:
    explicit XritWriter(uint8_t fileType = 0) : fileType_(fileType) {}

    XritWriter& ImageStructure(uint8_t nb, uint16_t nc, uint16_t nl, uint8_t compression) {
        Prefix(1, 9);
        U8(nb); U16(nc); U16(nl); U8(compression);
        return *this;
    }
    XritWriter& Navigation(const std::string& projection, int32_t cfac, int32_t lfac, int32_t coff, int32_t loff) {
        Prefix(2, 51);
        std::string name = projection;
        name.resize(32, ' ');
        records_.insert(records_.end(), name.begin(), name.end());
        U32(static_cast<uint32_t>(cfac)); U32(static_cast<uint32_t>(lfac));
        U32(static_cast<uint32_t>(coff)); U32(static_cast<uint32_t>(loff));
        return *this;
    }
    XritWriter& Text(uint8_t type, const std::string& text) {
        Prefix(type, static_cast<uint16_t>(text.size() + 3));
        records_.insert(records_.end(), text.begin(), text.end());
        return *this;
    }
    XritWriter& TimeStamp(uint16_t day, uint32_t milliseconds) {
        Prefix(5, 10);
        U8(0x40); U16(day); U32(milliseconds);
        return *this;
    }
    // A record of any type with the given body.
    XritWriter& Record(uint8_t type, const std::vector<uint8_t>& body) {
        Prefix(type, static_cast<uint16_t>(body.size() + 3));
        records_.insert(records_.end(), body.begin(), body.end());
        return *this;
    }
    XritWriter& Data(const std::vector<uint8_t>& data, uint64_t bits = 0) {
        data_ = data;
        bits_ = bits ? bits : data.size() * 8;
        return *this;
    }
    // Overrides the total header length written (a damaged header).
    XritWriter& TotalHeaderLength(uint32_t length) {
        headerLength_ = length;
        return *this;
    }

    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out;
        const uint32_t total = headerLength_ ? headerLength_ : static_cast<uint32_t>(16 + records_.size());
        auto put = [&out](uint64_t v, int bytes) {
            for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        put(0, 1); put(16, 2); put(fileType_, 1); put(total, 4); put(bits_, 8);
        out.insert(out.end(), records_.begin(), records_.end());
        out.insert(out.end(), data_.begin(), data_.end());
        return out;
    }
    std::vector<uint8_t> HeaderBytes() const {
        std::vector<uint8_t> all = Bytes();
        all.resize(all.size() - data_.size());
        return all;
    }
    void WriteTo(const std::string& path) const {
        const std::vector<uint8_t> bytes = Bytes();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
    }

private:
    void Prefix(uint8_t type, uint16_t length) { U8(type); U16(length); }
    void U8(uint8_t v) { records_.push_back(v); }
    void U16(uint16_t v) { U8(static_cast<uint8_t>(v >> 8)); U8(static_cast<uint8_t>(v)); }
    void U32(uint32_t v) { U16(static_cast<uint16_t>(v >> 16)); U16(static_cast<uint16_t>(v)); }

    uint8_t fileType_;
    uint32_t headerLength_ = 0;
    uint64_t bits_ = 0;
    std::vector<uint8_t> records_;
    std::vector<uint8_t> data_;
};

inline std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace halvarn::test
