// The page of each ingester id, as the main window adds it.
#include <new>

#include "app/ui/mission_ingester_dlgs.h"

namespace halvarn {

namespace {

// Gives every page class a plain function of one signature, since a constructor's address cannot
// be taken and stored in the table.
template <class Page>
CIngesterDlg* Make(const std::string& temporaryFolder, QWidget* parent) {
    return new Page(temporaryFolder, parent);
}

struct PageRow {
    int id;
    CIngesterDlg* (*make)(const std::string& temporaryFolder, QWidget* parent);
};

// The ids have gaps (4 and 6 to 9 have no row), so a row is found by its id, not its position. Ids
// must stay unique: the first match wins.
constexpr PageRow kPages[] = {
    {1, Make<CEUMETCastLRITIngesterDlg>},    {2, Make<CEUMETCastHRITIngesterDlg>},
    {3, Make<CEUMETCastSAFIngesterDlg>},     {5, Make<CGOESLRITIngesterDlg>},
    {10, Make<CElectroLRITIngesterDlg>},     {11, Make<CElectroHRITIngesterDlg>},
    {12, Make<CHimawariCastLRITIngesterDlg>}, {13, Make<CHimawariCastHRITIngesterDlg>},
    {14, Make<CGOESHRITIngesterDlg>},        {15, Make<CGK2ALRITIngesterDlg>},
    {16, Make<CGK2AHRITIngesterDlg>},        {17, Make<CGK2AUHRITIngesterDlg>},
    {18, Make<CEUMETCastMTGFCIIngesterDlg>}, {19, Make<CEUMETCastMTGLIIngesterDlg>},
};

}  // namespace

// Null means either an id without a row, such as 4, or too little memory for the page; other
// exceptions reach the caller.
CIngesterDlg* CreateIngesterDlg(int id, const std::string& temporaryFolder, QWidget* parent) {
    for (const PageRow& row : kPages) {
        if (row.id != id) continue;
        try {
            return row.make(temporaryFolder, parent);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return nullptr;
}

}  // namespace halvarn
