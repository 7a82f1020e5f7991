/*
 * Calibrates JMA image planes with a table parsed from the text of the file's image data function
 * record. InitialiseFromFile leaves the reason for an unusable table in m_strProblem, and
 * InitialiseFromPlane logs it when the tree has a layer.
 */
#include "missions/jma_xrit_calibration.h"

#include "missions/coms_xrit_calibration.h"
#include "layers/layer.h"
#include "platform/archive_stream.h"
#include "presentation/available_data.h"
#include "transport/xrit_file.h"

namespace halvarn {

CJMAXRITCalibration::CJMAXRITCalibration() {
    SetType(kTypeCode);
    SetInstrumentName("Imager");
}

void CJMAXRITCalibration::SetDefaults() {
    CTabularCalibration::SetDefaults();
    m_strProblem.clear();
}

void CJMAXRITCalibration::Serialize(CArchiveStream& ar) {
    CTabularCalibration::Serialize(ar);
    if (ar.IsStoring()) {
        ar << kVersion;
        return;
    }
    int32_t version = 0;
    // No field depends on the version yet, but reading it keeps the archive in step.
    ar >> version;
}

bool CJMAXRITCalibration::InitialiseFromFile(CAcquiredFile* file) {
    // Cleared first, so a reused object does not report an earlier file's problem.
    m_strProblem.clear();
    if (!CTabularCalibration::InitialiseFromFile(file)) return false;
    auto* xrit = dynamic_cast<CXRITFile*>(file);
    // Success without a table: a file need not carry the record.
    if (!xrit || xrit->m_imageDataFunctionHeader.recordLength == 0) return true;
    std::vector<double> table;
    std::string problem;
    if (!CCOMSXRITCalibration::TableFromText(xrit->m_imageDataFunctionHeader.text, &table, &problem, false)) {
        // The plane stays uncalibrated: its counts are still shown, no values are made up.
        m_strProblem = "Calibration of " + file->GetName() + " not used: " + problem;
        return true;
    }
    // An empty table without a problem leaves the base class's state untouched.
    if (!table.empty()) SetTable(std::move(table));
    return true;
}

bool CJMAXRITCalibration::InitialiseFromPlane(CAvailableDataProduct*, CAcquiredFile* file, CAvailableData* tree) {
    const bool ok = InitialiseFromFile(file);
    if (!m_strProblem.empty() && tree && tree->GetLayer()) tree->GetLayer()->Log(m_strProblem);
    return ok;
}

}  // namespace halvarn
