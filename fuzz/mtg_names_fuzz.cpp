// Feeds arbitrary file names through the MTG name rules (missions/mtg_names.h) and the MTG FCI
// and MTG LI file classes, which derive everything from the name. The input is the name; the
// classes see it below a fixed folder (no file is opened). Every answer must stay in its range:
// codes in their tables, one product per lightning file, accepted times real dates, and the
// image base name of a path in the path's own folder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/time_ex.h"
#include "missions/mtg_fci_file.h"
#include "missions/mtg_li_file.h"
#include "missions/mtg_names.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

constexpr const char* kFolder = "/fuzz/folder/";

template <class File>
int Products(File& file) {
    int count = 0;
    std::string product;
    for (bool more = file.GetFirstProductName(&product, true); more && count < 100;
         product.clear(), more = file.GetNextProductName(&product, true)) {
        Check(!product.empty());
        ++count;
    }
    return count;
}

void Rules(const std::string& name) {
    std::string part;
    const bool hasPart = halvarn::MTGProductPart(name, &part);
    if (!hasPart) part.clear();
    for (const char* separator : {"-", "+", ","})
        for (int index : {-1, 0, 1, 2, 4, 6, 7, 10, 11}) halvarn::MTGProductField(part, separator, index);
    halvarn::MTGInstrument(part);
    const int32_t spacecraft = halvarn::MTGSpacecraftCode(part);
    Check(spacecraft == -1 || (spacecraft >= 68 && spacecraft <= 71));
    const int32_t service = halvarn::MTGServiceCode(part);
    Check(service >= -1 && service <= 1);
    halvarn::MTGServiceName(service);
    halvarn::MTGCoverageName(part);
    halvarn::MTGChunkPart(part);
    halvarn::MTGContainer(part);
    Check(halvarn::MTGLIServiceCode(part) >= -1 && halvarn::MTGLIServiceCode(part) <= 0);
    halvarn::MTGLICoverageName(part);
    halvarn::MTGLISourceName(part);
    const int32_t liType = halvarn::MTGLITypeCode(part);
    Check(liType >= -1 && liType <= 2);
    halvarn::MTGLIFileTypeName(liType, true);
    halvarn::MTGLIProductName(part);

    int64_t exact = 0;
    if (halvarn::MTGNameTime(name, &exact)) {
        Check(exact >= 0 && exact < halvarn::UTCSecondsFromDate(3001, 1, 1, 0, 0, 0));
        for (int32_t s : {-1, 0, 1}) {
            int64_t nominal = 0;
            Check(halvarn::MTGNominalTime(name, s, &nominal));
            Check(nominal <= exact && exact - nominal < 600 && nominal / 3600 == exact / 3600);
        }
    } else {
        int64_t nominal = 0;
        Check(!halvarn::MTGNominalTime(name, 0, &nominal));
    }
    halvarn::MTGChunkNumber(name);
    const std::string path = kFolder + name;
    const std::string base = halvarn::MTGImageBaseName(path);
    Check(base.empty() || base.rfind(kFolder, 0) == 0);
    const std::string extension = halvarn::MTGExtension(name);
    Check(extension.empty() || extension.size() < name.size());
}

template <class File>
void AskEverything(File& file) {
    file.GetServiceCode(false);
    file.GetServiceName(true);
    file.GetSourceName(false);
    file.GetSubtypeName(false);
    file.GetTypeName(true, false, false);
    file.GetSpacecraftCode(false);
    file.GetSpacecraftName(true);
    file.GetTime(false);
    file.GetSegmentNumber(false);
    file.GetSegmentCount(false);
    file.IsImage(false);
    file.GetDescription(false);
    const std::string base = file.GetImageBaseName(true, false);
    Check(base.rfind(kFolder, 0) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string name(reinterpret_cast<const char*>(data), size);
    // A file name: no folder separator, no terminator.
    for (char& c : name)
        if (c == '/' || c == '\0') c = '_';
    Rules(name);

    halvarn::CMTGLIFile li;
    li.SetPath(kFolder + name);
    AskEverything(li);
    const int32_t type = li.GetTypeCode(true);
    Check(type >= -1 && type <= 2);
    Check(li.GetServiceCode(true) >= -1 && li.GetServiceCode(true) <= 0);
    Check(Products(li) == 1);
    Check(Products(li) == 1);

    halvarn::CMTGFCIFile fci;
    fci.SetPath(kFolder + name);
    AskEverything(fci);
    const int32_t fciType = fci.GetTypeCode(true);
    Check(fciType >= -1 && fciType <= 5);
    const int products = Products(fci);
    Check(products >= 1 && products <= 16);
    for (const char* channel : {"VIS_04", "IR_105_HR", ""}) {
        fci.GetColumns(channel, false);
        fci.GetImageLines(channel, false);
        fci.GetWavelength(channel, false);
    }
    Check(fci.GetSegmentNumber(true) >= 1);
    return 0;
}
