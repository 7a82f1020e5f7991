/*
 * Builds little-endian records in memory and appends them to a file whose write position is
 * tracked in end_. The order is Create, then Append or AddNode, then Close. The first failed write
 * clears ok_, after which each Append fails and Close returns false. A node's link to its next
 * sibling is filled in later, by seeking back.
 */
#include "outputs/export/hfa_file.h"

#include <bit>
#include <cstring>
#include <ctime>

namespace halvarn {

static_assert(std::endian::native == std::endian::little, "HFA records are built as little-endian bytes");

namespace {

// The value's bytes are taken in host order, which is the file's order only because of the
// assertion above.
template <typename T>
void Put(std::string& bytes, T value) {
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.append(raw, sizeof(T));
}

}  // namespace

CHfaBytes& CHfaBytes::Long(int32_t value) { Put(bytes_, value); return *this; }
CHfaBytes& CHfaBytes::ULong(uint32_t value) { Put(bytes_, value); return *this; }
CHfaBytes& CHfaBytes::Short(uint16_t value) { Put(bytes_, value); return *this; }
CHfaBytes& CHfaBytes::Double(double value) { Put(bytes_, value); return *this; }
CHfaBytes& CHfaBytes::Float(float value) { Put(bytes_, value); return *this; }
CHfaBytes& CHfaBytes::Text(const std::string& text) { bytes_ += text; return *this; }
CHfaBytes& CHfaBytes::Zeros(size_t count) { bytes_.append(count, '\0'); return *this; }

CHfaBytes& CHfaBytes::Field(const std::string& text, size_t length) {
    bytes_ += text.substr(0, length);
    if (text.size() < length) bytes_.append(length - text.size(), '\0');
    return *this;
}

CHfaFile::~CHfaFile() {
    if (file_) std::fclose(file_);
}

bool CHfaFile::Create(const std::string& path) {
    if (file_) std::fclose(file_);
    file_ = std::fopen(path.c_str(), "w+b");
    end_ = 0;
    ok_ = file_ != nullptr;
    return ok_;
}

bool CHfaFile::Append(const void* data, size_t bytes) {
    if (!ok_) return false;
    // The limit is tested before writing, so end_ is not advanced beyond it. An append of no bytes
    // succeeds.
    if (!HasRoomFor(bytes) || std::fwrite(data, 1, bytes, file_) != bytes) return ok_ = false;
    end_ += bytes;
    return true;
}

uint32_t CHfaFile::AddNode(const std::string& name, const std::string& type, uint32_t parent, uint32_t prev,
                           uint32_t child, const CHfaBytes& data, const std::string& trailing) {
    // A result of 0 means failure, so the file needs some bytes before its first node.
    const uint32_t position = End();
    CHfaBytes entry;
    entry.Long(0).Long(int32_t(prev)).Long(int32_t(parent)).Long(int32_t(child));
    // The data follows the entry directly: a node at 1000 points to 1128, or to 0 when it has no
    // data.
    entry.Long(data.Size() ? int32_t(position + kEntrySize) : 0).ULong(uint32_t(data.Size()));
    entry.Field(name, 64).Field(type, 32).ULong(uint32_t(std::time(nullptr))).Zeros(4);
    if (!Append(entry) || !Append(data) || !Append(trailing.data(), trailing.size())) return 0;
    if (prev && !PatchNext(prev, position)) return 0;
    return position;
}

bool CHfaFile::PatchNext(uint32_t entry, uint32_t next) {
    CHfaBytes value;
    value.ULong(next);
    // The next link is the first field of an entry, so it lies at the entry's own position. The
    // second seek goes back to the end, where the next Append must write.
    if (std::fseek(file_, long(entry), SEEK_SET) != 0 || std::fwrite(value.Bytes().data(), 1, 4, file_) != 4 ||
        std::fseek(file_, long(end_), SEEK_SET) != 0)
        return ok_ = false;
    return true;
}

bool CHfaFile::Close() {
    if (!file_) return false;
    const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok_ && flushed && closed;
}

}  // namespace halvarn
