/*
 * Checks the two folder-fed EUMETCast layers, SAF and XRIT, without any real reception. The mask
 * list of the SAF layer is compared entry by entry with a table and run through MatchWildcard,
 * both with names it must accept and with names it must refuse. The settings tests go through the
 * registry and show which values survive a load, a copy and a reset. The last two tests drive a
 * layer directly: one applies settings, initialises and then turns the loop by hand, the other
 * asks each layer which file class it makes for a path.
 */
#include "transport/eumetcast_transport_layer.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/wildcard.h"
#include "transport/acquired_file.h"
#include "transport/transport_layer_status.h"

namespace halvarn {
namespace {

// Each mask of the "EUMETCast Other" layer with a name of the products it is there for.
TEST(EUMETCastSAFTransportLayer, EveryMaskMatchesItsExampleNames) {
    const std::pair<const char*, const char*> table[] = {
        {"*3H_*.*", "IMERG_3H_20260301.nc"},
        {"*.GPM.*.*", "2A.GPM.DPR.V9.HDF5"},
        {"*.L3m*.*", "A2026060.L3m_DAY_CHL.nc"},
        {"*-OSPO-*.*", "NPR-OSPO-SST.nc"},
        {"A_*.*", "A_ISXX01EUMS010000_C_EUMS.bin"},
        {"ABI-L2-*.*", "ABI-L2-CMIPF-M6.nc"},
        {"AF_*.*", "AF_20260301.txt"},
        {"ASCA_*.*", "ASCA_SZR_1B_M02.nat"},
        {"ascat_*.*", "ascat_20260301_metopb.nc"},
        {"avhrr_*.*", "avhrr_20260301.hdf"},
        {"AVHR_*.*", "AVHR_xxx_1B_M01.nat"},
        {"buf?\?-*.*", "bufaa-01.bin"},
        {"c_*.*", "c_gls_NDVI.nc"},
        {"CFO_*.*", "CFO_2026.nc"},
        {"dmn_*.*", "dmn_2026.bin"},
        {"E-UNS_*.xml", "E-UNS_-MSG_2026.xml"},
        {"E-UNS_-EARS_*.", "E-UNS_-EARS_2026"},
        {"E-UNS_-EPS_*.", "E-UNS_-EPS_2026"},
        {"E-UNS_-GOES_*.", "E-UNS_-GOES_2026"},
        {"E-UNS_-MSG_*.", "e-uns_-msg_2026"},
        {"E-UNS_-*-SAF_*.", "E-UNS_-LSA-SAF_2026"},
        {"fx??\?-*.*", "fxabc-01.bin"},
        {"FY??_*.*", "FY3D_MERSI.hdf"},
        {"g?_*.*", "g2_2026.grb"},
        {"global_*.*", "global_sst.nc"},
        {"gts*.*", "gts_bulletin.txt"},
        {"goes*.*", "goes16_abi.nc"},
        {"GOME_*.*", "GOME_xxx_1B.nat"},
        {"GRAS_*.*", "GRAS_1B.nat"},
        {"hirs_*.*", "hirs_2026.bin"},
        {"JA?_*.*", "JA3_GPN.nc"},
        {"L?0?_L1*.*", "LC08_L1TP_2026.tif"},
        {"m_m??_tb_*.*", "m_m02_tb_2026.bin"},
        {"M??_*.*", "M02_2026.bin"},
        {"MESA*.*", "MESA_2026.nc"},
        {"n1*.pl*", "n19_2026.pl1"},
        {"OMI-*.*", "OMI-Aura_L2.he5"},
        {"OMPS-*.*", "OMPS-NPP_2026.h5"},
        {"OR_*.*", "OR_ABI-L1b-RadF.nc"},
        {"PML_*.*", "PML_2026.nc"},
        {"ps??\?-*.*", "psabc-01.bin"},
        {"rfe*.*", "rfe2026_03.tif"},
        {"S-*.*", "S-OSI_-NOR_-MULT.nc"},
        {"S_*.*", "S_NWC_CT.nc"},
        {"S??_*.*", "S3A_SL_2_WST.zip"},
        {"SAFNWC_*.*", "SAFNWC_MSG4_CT.nc"},
        {"sat?\?-*.*", "satab-01.bin"},
        {"satwnd.*.*", "satwnd.2026.bufr"},
        {"SRL_*.*", "SRL_GPS_2P.nc"},
        {"SVDNBC_*.*", "SVDNBC_npp.h5"},
        {"SVMC_*.*", "SVMC_npp.h5"},
        {"T_*.*", "T_IUCN10_C_EDZW.bin"},
        {"thin_*.*", "thin_2026.grb"},
        {"UCT_*.*", "UCT_2026.txt"},
        {"VR?YCW.*.*", "VRSYCW.2026.nc"},
        {"W_XX-ESA*.*", "W_XX-ESA,SMOS.nc"},
        {"W_*.bin", "W_XX-EUMETSAT-Darmstadt.bin"},
        {"W_*.bz2", "W_XX-EUMETSAT-Darmstadt,GRIB.grb.bz2"},
        {"W_*.gz", "W_XX-EUMETSAT.nc.gz"},
        {"W_*.hdf", "W_XX.hdf"},
        {"W_*.txt", "W_XX.txt"},
        {"Z_*.*", "Z_CAMS_C_ECMF.grb"},
    };
    const std::vector<std::string>& patterns = CEUMETCastSAFTransportLayer::SourcePatterns();
    // Stops the test on a size difference, since the loop would otherwise index past the end of
    // the table.
    ASSERT_EQ(patterns.size(), std::size(table));
    for (size_t i = 0; i < patterns.size(); ++i) {
        // Compares the text and thereby the order of the masks, so a swap of two masks fails even
        // though every name would still match something.
        EXPECT_EQ(patterns[i], table[i].first);
        EXPECT_TRUE(MatchWildcard(patterns[i], table[i].second)) << patterns[i] << " " << table[i].second;
    }
    CEUMETCastSAFTransportLayer layer;
    EXPECT_EQ(layer.GetSourcePatterns(), patterns);
    // Near misses: W_XX.nc fails because the W_ masks name their extensions, apart from
    // W_XX-ESA*.*, and E-UNS_-MSG_2026.dat fails because those masks take either .xml or no
    // extension at all.
    for (const char* name : {"readme.md", "W_XX.nc", "E-UNS_-MSG_2026.dat", "index.html"})
        for (const std::string& pattern : patterns) EXPECT_FALSE(MatchWildcard(pattern, name)) << pattern << " " << name;
}

TEST(EUMETCastTransportLayer, SettingsAlwaysLookForFilesUnderTheirDefaultFolders) {
    CTransportLayerSettings plain;
    // The stored value is false, so the true expected after Load can't have come from the
    // registry; the derived settings must set it themselves.
    plain.lookForFiles = false;
    ASSERT_TRUE(plain.Save(RegCurrentUser(), "Software\\Test\\Transport", nullptr));
    CEUMETCastSAFTransportLayerSettings saf;
    ASSERT_TRUE(saf.Load(RegCurrentUser(), "Software\\Test\\Transport", true, nullptr));
    EXPECT_TRUE(saf.lookForFiles);
    // Cleared first, so that CopyFrom has to turn the flag on again although the settings it
    // copies from also hold false.
    saf.lookForFiles = false;
    saf.CopyFrom(plain);
    EXPECT_TRUE(saf.lookForFiles);
    saf.SetDefaults();
    EXPECT_TRUE(saf.lookForFiles);
    // Both paths hang off GetDefaultFolder(): files are picked up from Acquired and archived to
    // Raw, so the two never share a folder.
    EXPECT_EQ(saf.sourcePath, saf.GetDefaultFolder() + "/Acquired");
    EXPECT_EQ(saf.archive.path, saf.GetDefaultFolder() + "/Raw");
    EXPECT_NE(saf.GetDefaultFolder().find("/Data/Other"), std::string::npos);
    // No SetDefaults call here: the constructor alone must already fill in the source path.
    CEUMETCastXRITTransportLayerSettings xrit;
    EXPECT_NE(xrit.GetDefaultFolder().find("/Data/XRIT"), std::string::npos);
    EXPECT_EQ(xrit.sourcePath, xrit.GetDefaultFolder() + "/Acquired");

    CEUMETCastSAFTransportLayer layer;
    EXPECT_EQ(layer.GetIdleInterval(), 1000u);
}

// Between scans of its source folder a folder-fed layer waits for files, not packets.
TEST(EUMETCastTransportLayer, WaitsForTheNextFile) {
    // The test puts no file into this folder, so neither turn is given anything to acquire.
    const std::string folder = testing::TempDir() + "/eumetcast-wait";
    CEUMETCastXRITTransportLayerSettings settings;
    settings.sourcePath = folder;
    settings.archive.enabled = false;
    CEUMETCastXRITTransportLayer layer(folder);
    // Settings go in before Initialise, and the loop is turned by hand on this thread, which makes
    // the status after the second turn predictable.
    ASSERT_TRUE(layer.ApplySettings(&settings));
    ASSERT_TRUE(layer.Initialise());
    layer.LoopTurn();  // the first turn scans the folder
    layer.LoopTurn();
    std::string text;
    ASSERT_TRUE(layer.GetStatusText(&text));
    EXPECT_EQ(text, "Awaiting next file");
}

// The XRIT layer chooses the class from the file name, while the SAF layer gives its one class to
// the very same paths.
TEST(EUMETCastTransportLayer, FileClassesByName) {
    CEUMETCastXRITTransportLayer xrit;
    CEUMETCastSAFTransportLayer saf;
    CTransportLayerFileStatus state;
    // The first two rows differ only in case and get the same class. The last row, E-UNS with no
    // underscore after it, is not enough for the UNS class and falls through to the MSG XRIT
    // class, as does an ordinary segment name.
    const std::pair<const char*, int32_t> cases[] = {
        {"/in/E-UNS_-MSG_2026", CAcquiredFile::kEUMETCastUNSFile},
        {"/in/e-Uns_-msg_2026", CAcquiredFile::kEUMETCastUNSFile},
        {"/in/H-000-MSG4__-MSG4________-IR_108___-000001___-202603011200-C_", CAcquiredFile::kMSGXRITFile},
        {"/in/E-UNS", CAcquiredFile::kMSGXRITFile},
    };
    for (const auto& [path, code] : cases) {
        state.m_strPath = path;
        // CreateAcquiredFile returns a raw pointer that the caller owns, hence the unique_ptr.
        std::unique_ptr<CAcquiredFile> file(xrit.CreateAcquiredFile(&state));
        ASSERT_TRUE(file);
        EXPECT_EQ(file->GetClassCode(), code) << path;
        std::unique_ptr<CAcquiredFile> other(saf.CreateAcquiredFile(&state));
        EXPECT_EQ(other->GetClassCode(), CAcquiredFile::kEUMETCastSAFFile);
    }
}

}  // namespace
}  // namespace halvarn
