/*
 * Turns one completed product into entries of a database. Produce picks the first selected
 * product, its segment and file, then calls the virtual steps in order: OpenDatabase, an optional
 * trim, GetNextFile and AddFile in turn, and CloseDatabase. The lightning kind creates the
 * database object and leaves the opening to the SQLite kind, which takes the path from the current
 * job. The product, segment and file pointers are set for one run only, and AddLightningFile
 * depends on them.
 */
#include "outputs/database_output.h"

#include <cstdio>

#include "foundation/path_utils.h"
#include "outputs/lightning_database.h"
#include "outputs/lightning_readers.h"
#include "presentation/available_data.h"
#include "transport/acquired_file.h"

namespace halvarn {

// --- Jobs and settings --------------------------------------------------------------------------

void CDatabaseOutputJob::DescribeValues(CSettingsValues& v) {
    CDataOutputJob::DescribeValues(v);
    v.Flag("Trim", trim, false);
    v.Dword("Trim threshold", trimThreshold, 1);
}

std::string CDatabaseOutputJob::GetTrimDescription() const {
    if (!trim) return "Delete data: No";
    return "Delete data: Yes, over " + std::to_string(static_cast<int>(trimThreshold)) + " days old";
}

void CSQLiteDatabaseOutputJob::DescribeValues(CSettingsValues& v) {
    CDatabaseOutputJob::DescribeValues(v);
    v.Text("Database file path", databasePath, "");
}

std::string CSQLiteDatabaseOutputJob::GetDescription() const {
    return CDataOutputJob::GetDescription() + "\r\nDatabase: " +
           (databasePath.empty() ? std::string("(none specified)") : databasePath) + "\r\n" + GetTrimDescription();
}

CDataOutputJob* CSQLiteDatabaseOutputSettings::CreateJob() const { return new CSQLiteDatabaseOutputJob; }

// --- The driver ---------------------------------------------------------------------------------

CDatabaseOutput::~CDatabaseOutput() { CDatabaseOutput::CloseDatabase(); }

// The caller's string carries the state between calls. An empty one receives the file's name; the
// same string passed back is cleared, which tells the loop in Produce that no file is left. A
// caller must therefore start with an empty string and hand it back unchanged.
bool CDatabaseOutput::GetNextFile(std::string* path) {
    if (!path) return false;
    if (!path->empty()) {
        path->clear();
        return true;
    }
    if (!m_pFile) return false;
    *path = m_pFile->GetCanonicalName(false, true, true);
    return true;
}

bool CDatabaseOutput::CloseDatabase() {
    if (!m_pDatabase) return true;
    // The object is destroyed even when its Close fails; the result only tells the caller about
    // it.
    const bool closed = m_pDatabase->Close();
    m_pDatabase.reset();
    return closed;
}

bool CDatabaseOutput::Produce(CDataOutputJob* baseJob) {
    if (!CDataOutput::Produce(baseJob)) return false;
    const auto* job = dynamic_cast<const CDatabaseOutputJob*>(baseJob);
    m_pProduct = GetSelectedProduct(0);
    m_pSegment = m_pProduct ? GetSelectedSegment(0, 1) : nullptr;
    m_pFile = GetSegmentFile(m_pSegment);

    if (job && !m_pFile) Refuse("the set holds no file of its first product");
    // The order matters: nothing is opened without a job of the right kind and a file. The last
    // test catches a kind whose OpenDatabase succeeds without having made a database.
    bool result = job && m_pFile && OpenDatabase() && m_pDatabase;
    if (result) {
        // Runs before any file is added. A failed trim does not stop the loop below, but result
        // stays false, so the product is still reported as failed.
        if (job->trim) result = m_pDatabase->TrimOlderThan(static_cast<int>(job->trimThreshold));
        std::string path;
        for (;;) {
            if (!GetNextFile(&path)) {
                result = false;
                break;
            }
            if (path.empty()) break;
            if (!AddFile(std::string(path))) {
                result = false;
                break;
            }
        }
    }
    // Reached after success and failure alike, so no connection outlives the product. A failed
    // close makes the whole result false even if each file was added.
    const bool closed = CloseDatabase();
    // These pointers refer to objects held elsewhere and are dropped so that a later run cannot
    // meet those of an earlier product.
    m_pProduct = nullptr;
    m_pSegment = nullptr;
    m_pFile = nullptr;
    return result && closed;
}

// --- SQLite and lightning -----------------------------------------------------------------------

bool CSQLiteDatabaseOutput::OpenDatabase() {
    const auto* job = dynamic_cast<const CSQLiteDatabaseOutputJob*>(GetCurrentJob());
    auto* database = dynamic_cast<CSQLiteDatabase*>(m_pDatabase.get());
    // A null database here means that no derived kind made one before calling this method.
    if (!job || !database) return false;
    // SQLite takes an empty name for a temporary database that vanishes at the close: the
    // product would be lost while the job reports success.
    if (job->databasePath.empty()) {
        Log("!!! No database file is set for job \"" + job->name + "\"");
        return Refuse("no database file is set");
    }
    std::string folder;
    GetFolderPath(job->databasePath, folder);
    // The result is not used: the opening goes ahead whatever the check finds.
    if (!folder.empty()) CheckFreeSpace(folder, "");
    // Opened for writing, created when missing, and with the schema ensured, so a new path needs
    // no preparation.
    if (database->Open(job->databasePath, false, true)) return true;
    return Refuse("the database \"" + job->databasePath + "\" cannot be opened (" + database->GetErrorText() + ")");
}

bool CLightningDatabaseOutput::OpenDatabase() {
    // Must come before the base call, which looks for an existing SQLite object in m_pDatabase and
    // returns false without one.
    m_pDatabase = std::make_unique<CLightningDatabase>();
    return CSQLiteDatabaseOutput::OpenDatabase();
}

bool CLightningDatabaseOutput::AddLightningFile(CLightningFileReader& reader, const std::string& path,
                                                const std::string& source) {
    auto* database = dynamic_cast<CLightningDatabase*>(m_pDatabase.get());
    if (!database || !m_pProduct) return false;
    TLightningDataSet dataSet;
    TLightningFlashList flashes;
    // The file is read completely before the database is touched, so an unreadable one adds
    // nothing.
    if (!reader.Read(path, m_pProduct->m_nSpacecraftCode, source, &dataSet, &flashes)) {
        Log("!!! " + reader.GetError());
        return Refuse(reader.GetError());
    }
    // AddFile reports through stage how far it got. The starting value of -1 falls under default,
    // so a failure that sets no stage is logged as one of the data set itself.
    int stage = -1;
    if (database->AddFile(&dataSet, &flashes, &stage)) return true;
    const std::string error = database->GetErrorText();
    switch (stage) {
        case 1: Log("!!! Could not add flashes to database (" + error + ")"); break;
        case 2: Log("!!! Could not mark data set as complete in database (" + error + ")"); break;
        default: Log("!!! Could not add data set to database (" + error + ")"); break;
    }
    return Refuse("the database refused the data set (" + error + ")");
}

}  // namespace halvarn
