#pragma once
// What a record writes into an archive stream, as bytes: the stored form that tests compare
// and cut.
#include <cstdint>
#include <vector>

#include "platform/archive_stream.h"

namespace halvarn::test {

template <class T>
std::vector<uint8_t> StoreBytes(T& record) {
    std::vector<uint8_t> bytes;
    CArchiveStream ar(&bytes, CArchiveStream::kStore);
    record.Serialize(ar);
    ar.Flush();
    return bytes;
}

}  // namespace halvarn::test
