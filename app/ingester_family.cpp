/*
 * Answers every question about an ingester id from one constant table, whose row order is also the
 * display order. A caller walks the ids from GetFirstIngesterId through GetNextIngesterId until it
 * gets 0, and hands an id to CreateIngester to build its ingester.
 */
#include "app/ingester_family.h"

#include <new>

#include "app/mission_ingesters.h"

namespace halvarn {

namespace {

struct FamilyRow {
    int id;
    const char* name;
    std::unique_ptr<CIngester> (*create)(const std::string& temporaryFolder);
};

// Gives each ingester class a plain function of the same signature, so that the constant table can
// hold a pointer to it.
template <class Ingester>
std::unique_ptr<CIngester> Create(const std::string& temporaryFolder) {
    return std::make_unique<Ingester>(temporaryFolder);
}

// In display order.
constexpr FamilyRow kFamily[] = {
    {1, "EUMETCast LRIT", Create<CEUMETCastLRITIngester>},
    {2, "EUMETCast HRIT", Create<CEUMETCastHRITIngester>},
    {18, "EUMETCast MTG FCI", Create<CEUMETCastMTGFCIIngester>},
    {19, "EUMETCast MTG LI", Create<CEUMETCastMTGLIIngester>},
    {3, "EUMETCast Other", Create<CEUMETCastSAFIngester>},
    {5, "GOES LRIT", Create<CGOESLRITIngester>},
    {14, "GOES HRIT", Create<CGOESHRITIngester>},
    {12, "HimawariCast LRIT", Create<CHimawariCastLRITIngester>},
    {13, "HimawariCast HRIT", Create<CHimawariCastHRITIngester>},
    {15, "GK-2A LRIT", Create<CGK2ALRITIngester>},
    {16, "GK-2A HRIT", Create<CGK2AHRITIngester>},
    {17, "GK-2A UHRIT", Create<CGK2AUHRITIngester>},
    {10, "Electro LRIT", Create<CElectroLRITIngester>},
    {11, "Electro HRIT", Create<CElectroHRITIngester>},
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
    // Stops one row early, so the last id falls through to 0 like an unknown one: 2 gives 18,
    // while 11 and 4 give 0.
    for (size_t i = 0; i + 1 < count; ++i)
        if (kFamily[i].id == id) return kFamily[i + 1].id;
    return 0;
}

std::unique_ptr<CIngester> CreateIngester(int id, const std::string& temporaryFolder) {
    const FamilyRow* row = Find(id);
    if (!row) return nullptr;
    // Only a lack of memory becomes null, the same answer as for an unknown id; other exceptions
    // reach the caller.
    try {
        return row->create(temporaryFolder);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace halvarn
