/*
 * Sets up the folder-watching layers for files that DVB reception software has written to disk.
 * Each concrete layer installs settings records of its own class in its constructor, and those
 * settings keep lookForFiles on through every copy, reset and load. When a file is to be taken,
 * CreateAcquiredFile picks the class for it: by name prefix in the xRIT layer, one fixed class in
 * the SAF layer, whose masks limit the names beforehand.
 */
#include "transport/eumetcast_transport_layer.h"

#include <strings.h>

#include <new>

#include "foundation/path_utils.h"
#include "transport/acquired_file.h"
#include "transport/transport_layer_status.h"

namespace halvarn {

namespace {

// An empty base gives an empty result, so a missing base folder never turns into a relative
// "Data/..." path.
std::string DefaultFolderBeneath(const std::string& base, const char* sub) {
    if (base.empty()) return {};
    std::string folder;
    ResolveFolder(base, sub, &folder, false);
    return folder;
}

// Swaps the layer's settings records for records of its own class.
template <class Settings>
void UseSettings(std::unique_ptr<CLayerSettings>& shared, std::unique_ptr<CLayerSettings>& working) {
    try {
        shared = std::make_unique<Settings>();
        working = std::make_unique<Settings>();
    } catch (const std::bad_alloc&) {
        // Both records are dropped together: if only the second allocation fails, the first is
        // discarded too, so the pair is either complete or null.
        shared.reset();
        working.reset();
    }
}

}  // namespace

CSettings& CEUMETCastTransportLayerSettings::CopyFrom(const CSettings& other) {
    CTransportLayerSettings::CopyFrom(other);
    // Set after the base call, so the flag ends up on whatever the base copied. SetDefaults and
    // Load keep the same order for the same reason.
    lookForFiles = true;
    return *this;
}

void CEUMETCastTransportLayerSettings::SetDefaults() {
    CTransportLayerSettings::SetDefaults();
    lookForFiles = true;
}

bool CEUMETCastTransportLayerSettings::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) {
    // The result is held back so that the flag is forced on even when loading fails.
    const bool ok = CTransportLayerSettings::Load(parent, subKey, setDefaultsFirst, openKey);
    lookForFiles = true;
    return ok;
}

std::string CEUMETCastXRITTransportLayerSettings::GetDefaultFolder() const {
    // The qualified call reaches the base folder; an unqualified one would call this override
    // again without end.
    return DefaultFolderBeneath(CEUMETCastTransportLayerSettings::GetDefaultFolder(), "Data/XRIT");
}

std::string CEUMETCastSAFTransportLayerSettings::GetDefaultFolder() const {
    return DefaultFolderBeneath(CEUMETCastTransportLayerSettings::GetDefaultFolder(), "Data/Other");
}

CEUMETCastTransportLayer::CEUMETCastTransportLayer(const std::string& workingFolder)
    : CTransportLayer(workingFolder) {
    // In milliseconds: the one-second sleep between looks at an idle folder.
    m_nIdleInterval = 1000;
    // Files come from the source folder only: no packets arrive here.
    m_strUnitName = "file";
}

CEUMETCastXRITTransportLayer::CEUMETCastXRITTransportLayer(const std::string& workingFolder)
    : CEUMETCastTransportLayer(workingFolder) {
    // Done in this constructor because a virtual call made while a base is being constructed would
    // not reach this class's NewSettings.
    UseSettings<CEUMETCastXRITTransportLayerSettings>(m_pSharedSettings, m_pWorkingSettings);
}

// The worker has to end while this class's overrides are still in place; once this body is left, a
// virtual call on the object resolves to the base class.
CEUMETCastXRITTransportLayer::~CEUMETCastXRITTransportLayer() { StopWorker(); }

std::unique_ptr<CLayerSettings> CEUMETCastXRITTransportLayer::NewSettings() const {
    return std::make_unique<CEUMETCastXRITTransportLayerSettings>();
}

CAcquiredFile* CEUMETCastXRITTransportLayer::CreateAcquiredFile(CTransportLayerFileStatus* state) {
    std::string name;
    if (state) GetFileName(state->m_strPath, name);
    // The length test comes first, so shorter names go to the xRIT class, as does the empty name
    // left by a null state. "e-uns_-EARS_1" counts as UNS, while "E-UNS_A1" does not, since its
    // seventh character is not a hyphen.
    const bool uns = name.size() >= 7 && strncasecmp(name.c_str(), "E-UNS_-", 7) == 0;
    // The namespace must be spelled out: the member function of the same name hides the factory
    // function here.
    return halvarn::CreateAcquiredFile(uns ? CAcquiredFile::kEUMETCastUNSFile : CAcquiredFile::kMSGXRITFile);
}

const std::vector<std::string>& CEUMETCastSAFTransportLayer::SourcePatterns() {
    static const std::vector<std::string> patterns = {
        "*3H_*.*",        "*.GPM.*.*",      "*.L3m*.*",       "*-OSPO-*.*",     "A_*.*",
        "ABI-L2-*.*",     "AF_*.*",         "ASCA_*.*",       "ascat_*.*",      "avhrr_*.*",
        "AVHR_*.*",       "buf?\?-*.*",      "c_*.*",          "CFO_*.*",        "dmn_*.*",
        "E-UNS_*.xml",    "E-UNS_-EARS_*.", "E-UNS_-EPS_*.",  "E-UNS_-GOES_*.", "E-UNS_-MSG_*.",
        "E-UNS_-*-SAF_*.", "fx??\?-*.*",     "FY??_*.*",       "g?_*.*",         "global_*.*",
        "gts*.*",         "goes*.*",        "GOME_*.*",       "GRAS_*.*",       "hirs_*.*",
        "JA?_*.*",        "L?0?_L1*.*",     "m_m??_tb_*.*",   "M??_*.*",        "MESA*.*",
        "n1*.pl*",        "OMI-*.*",        "OMPS-*.*",       "OR_*.*",         "PML_*.*",
        "ps??\?-*.*",      "rfe*.*",         "S-*.*",          "S_*.*",          "S??_*.*",
        "SAFNWC_*.*",     "sat?\?-*.*",      "satwnd.*.*",     "SRL_*.*",        "SVDNBC_*.*",
        "SVMC_*.*",       "T_*.*",          "thin_*.*",       "UCT_*.*",        "VR?YCW.*.*",
        "W_XX-ESA*.*",    "W_*.bin",        "W_*.bz2",        "W_*.gz",         "W_*.hdf",
        "W_*.txt",        "Z_*.*",
    };
    return patterns;
}

CEUMETCastSAFTransportLayer::CEUMETCastSAFTransportLayer(const std::string& workingFolder)
    : CEUMETCastTransportLayer(workingFolder) {
    UseSettings<CEUMETCastSAFTransportLayerSettings>(m_pSharedSettings, m_pWorkingSettings);
    m_sourcePatterns = SourcePatterns();
}

CEUMETCastSAFTransportLayer::~CEUMETCastSAFTransportLayer() { StopWorker(); }

std::unique_ptr<CLayerSettings> CEUMETCastSAFTransportLayer::NewSettings() const {
    return std::make_unique<CEUMETCastSAFTransportLayerSettings>();
}

// The state is ignored, so null is acceptable here.
CAcquiredFile* CEUMETCastSAFTransportLayer::CreateAcquiredFile(CTransportLayerFileStatus*) {
    return halvarn::CreateAcquiredFile(CAcquiredFile::kEUMETCastSAFFile);
}

}  // namespace halvarn
