// Feeds hostile saved-object streams to the polar-orbiter and AHRPT file classes (the archive
// form after the class code), and the input as a file name to the AHRPT name parser. A
// restored file is stored again and answers its names and geometry.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/data_unit.h"
#include "navigation/ahrpt_file.h"
#include "navigation/polar_orbiter_file.h"
#include "platform/archive_stream.h"

using namespace halvarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    int apid = 0;
    int64_t time = 0;
    (void)CAHRPTFile::ParseName(std::string(reinterpret_cast<const char*>(data), size), &apid, &time);
    std::unique_ptr<CPolarOrbiterFile> file;
    if (data[0] & 1) file = std::make_unique<CAHRPTFile>();
    else file = std::make_unique<CPolarOrbiterFile>();
    std::vector<uint8_t> bytes(data + 1, data + size);
    try {
        CArchiveStream ar(&bytes, CArchiveStream::kLoad);
        file->Serialize(ar);
    } catch (const CArchiveException&) {
        return 0;
    }
    std::vector<uint8_t> again;
    {
        CArchiveStream ar(&again, CArchiveStream::kStore);
        file->Serialize(ar);
    }
    (void)file->GetCanonicalName(true, false, true);
    (void)file->GetDescription(false);
    (void)file->GetLines("", true);
    (void)file->GetPreviewName("", false, false, true);
    (void)file->GetFirstLineTime();
    (void)file->CountMissingLines();
    std::unique_ptr<CDataUnit> unit(file->CreateDataUnit());
    return 0;
}
