#include "app/ingester_family.h"

#include <new>

#include "app/mission_ingesters.h"

namespace halvarn {

namespace {

struct FamilyRow {
    int id;
    const char* name;
    std::unique_ptr<CIngester> (*create)(const std::string& temporaryFolder);
    const char* missing;  // what of the chain comes later; null when complete
};

template <class Ingester>
std::unique_ptr<CIngester> Create(const std::string& temporaryFolder) {
    return std::make_unique<Ingester>(temporaryFolder);
}

// In display order.
constexpr FamilyRow kFamily[] = {
    {1, "EUMETCast LRIT", Create<CEUMETCastLRITIngester>, nullptr},
    {2, "EUMETCast HRIT", Create<CEUMETCastHRITIngester>, nullptr},
    {18, "EUMETCast MTG FCI", Create<CEUMETCastMTGFCIIngester>, nullptr},
    {19, "EUMETCast MTG LI", Create<CEUMETCastMTGLIIngester>, nullptr},
    {3, "EUMETCast Other", Create<CEUMETCastSAFIngester>, nullptr},
    {5, "GOES LRIT", Create<CGOESLRITIngester>, nullptr},
    {14, "GOES HRIT", Create<CGOESHRITIngester>, nullptr},
    {12, "HimawariCast LRIT", Create<CHimawariCastLRITIngester>, nullptr},
    {13, "HimawariCast HRIT", Create<CHimawariCastHRITIngester>, nullptr},
    {15, "GK-2A LRIT", Create<CGK2ALRITIngester>, nullptr},
    {16, "GK-2A HRIT", Create<CGK2AHRITIngester>, nullptr},
    {17, "GK-2A UHRIT", Create<CGK2AUHRITIngester>, nullptr},
    {10, "Electro LRIT", Create<CElectroLRITIngester>, nullptr},
    {11, "Electro HRIT", Create<CElectroHRITIngester>, nullptr},
};

const FamilyRow* Find(int id) {
    for (const FamilyRow& row : kFamily)
        if (row.id == id) return &row;
    return nullptr;
}

}  // namespace

std::string GetIngesterName(int id) {
    const FamilyRow* row = Find(id);
    return row ? row->name : "(unknown ingester)";
}

int GetFirstIngesterId() { return kFamily[0].id; }

int GetNextIngesterId(int id) {
    const size_t count = sizeof(kFamily) / sizeof(kFamily[0]);
    for (size_t i = 0; i + 1 < count; ++i)
        if (kFamily[i].id == id) return kFamily[i + 1].id;
    return 0;
}

std::unique_ptr<CIngester> CreateIngester(int id, const std::string& temporaryFolder) {
    const FamilyRow* row = Find(id);
    if (!row) return nullptr;
    try {
        return row->create(temporaryFolder);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::string GetIngesterChainNote(int id) {
    const FamilyRow* row = Find(id);
    if (!row || !row->missing) return {};
    return std::string("This version of the software does not yet have ") + row->missing + " of the " + row->name +
           " ingester: it runs with the layers it has.";
}

}  // namespace halvarn
