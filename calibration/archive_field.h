#pragma once
// One field of a stored record in either direction: written on a storing stream, read on a
// loading one, so a class states its stored form once.
#include "platform/archive_stream.h"

namespace halvarn {

template <class T>
void ArchiveField(CArchiveStream& ar, T& value) {
    if (ar.IsStoring())
        ar << value;
    else
        ar >> value;
}

template <class T, class... More>
void ArchiveFields(CArchiveStream& ar, T& value, More&... more) {
    ArchiveField(ar, value);
    (ArchiveField(ar, more), ...);
}

// A record version: written as `written`, read and ignored on load.
inline void ArchiveVersion(CArchiveStream& ar, int32_t written) {
    int32_t version = written;
    ArchiveField(ar, version);
}

}  // namespace halvarn
