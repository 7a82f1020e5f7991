// Feeds ".qzc" documents to the document reader. Whatever loads is stored again; loading that
// stream must store the same bytes once more.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "outputs/tolma_document.h"
#include "platform/archive_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool LoadAndStore(Bytes in, Bytes* out) {
    halvarn::CTolmaDocument doc;
    try {
        halvarn::CArchiveStream ar(&in, halvarn::CArchiveStream::kLoad);
        doc.Serialize(ar);
    } catch (const std::exception&) {
        return false;
    }
    doc.GetSpacecraftName();
    doc.GetDataTypeName(true, true);
    doc.GetImageTypeName(false, false);
    halvarn::CTolmaDocument copy(doc);
    halvarn::CArchiveStream st(out, halvarn::CArchiveStream::kStore);
    copy.Serialize(st);
    st.Flush();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes first, second;
    if (!LoadAndStore(Bytes(data, data + size), &first)) return 0;
    if (!LoadAndStore(first, &second) || first != second) __builtin_trap();
    return 0;
}
