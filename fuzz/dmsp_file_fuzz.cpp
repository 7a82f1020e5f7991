// Feeds hostile saved-object streams to the DMSP file class (the archive form after the class
// code) and the input as a path to its name parser. A restored file is stored again, must
// read back to the same bytes, and answers its names, geometry and data unit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/data_unit.h"
#include "navigation/dmsp_file.h"
#include "platform/archive_stream.h"

using namespace halvarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int type = 0, channel = 0, bits = 0;
    int64_t time = 0;
    (void)CDMSPFile::ParseName(std::string(reinterpret_cast<const char*>(data), size), &type, &channel, &bits, &time);

    CDMSPFile file;
    std::vector<uint8_t> bytes(data, data + size);
    try {
        CArchiveStream ar(&bytes, CArchiveStream::kLoad);
        file.Serialize(ar);
    } catch (const CArchiveException&) {
        return 0;
    }
    std::vector<uint8_t> stored;
    {
        CArchiveStream ar(&stored, CArchiveStream::kStore);
        file.Serialize(ar);
        ar.Flush();
    }
    CDMSPFile again;
    {
        auto copy = stored;
        CArchiveStream ar(&copy, CArchiveStream::kLoad);
        again.Serialize(ar);
    }
    std::vector<uint8_t> storedAgain;
    {
        CArchiveStream ar(&storedAgain, CArchiveStream::kStore);
        again.Serialize(ar);
        ar.Flush();
    }
    if (storedAgain != stored) std::abort();

    (void)file.GetCanonicalName(true, false, true);
    (void)file.GetCanonicalName(true, true, true);
    (void)file.GetDescription(false);
    (void)file.GetTypeName(true, false, false);
    (void)file.GetLines("", true);
    (void)file.GetChannelKindName("", false, true);
    (void)file.GetPreviewName("", true, false, true);
    (void)file.GetFirstLineTime();
    file.Reset();
    std::unique_ptr<CDataUnit> unit(file.CreateDataUnit());
    return 0;
}
