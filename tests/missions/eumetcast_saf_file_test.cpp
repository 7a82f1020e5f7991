// The "EUMETCast Other" files: every answer from the name. The table of names holds at least
// one name per source row and special rule of the name tables, each worked out by hand.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>

#include "foundation/time_ex.h"
#include "missions/eumetcast_saf_file.h"
#include "missions/saf_name_tables.h"

namespace halvarn {
namespace {

constexpr const char* kFallback = "fallback";  // no time from the name: the held time stays

// Sets only the path; no such file exists on disk, so the answers have to come from the name.
std::unique_ptr<CEUMETCastSAFFile> Named(const std::string& name) {
    auto file = std::make_unique<CEUMETCastSAFFile>();
    file->SetPath("/received/" + name);
    return file;
}

// Turns the unknown time into the fallback text, so the table can expect a missing time like any
// other value.
std::string TimeText(int64_t t) {
    if (t == CAcquiredFile::kUnknownTime) return kFallback;
    const time_t value = static_cast<time_t>(t);
    struct tm fields {};
    // Breaks the time down in UTC, so the result does not depend on the time zone of the machine.
    gmtime_r(&value, &fields);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
    return text;
}

struct NameCase {
    const char* name;
    const char* source;
    // The codes seen in the table: 0 text, 1 GRIB, 2 BUFR, 3 HDF, 5 XML, 6 netCDF, 7 TIFF, 9 other
    // binary, 10 tar, 11 zip, and -1 when nothing fits. The extension does not always settle it:
    // the three A_IUPA01 names all end in .bin, yet the word before it gives 2, 1 and 9.
    int type;
    const char* subtype;
    const char* product;
    // Which stamp counts depends on the source. The long Sentinel-3 name has three and the last
    // one, 12:00:00, is used; the Meteor-M name takes its date from 230102 but its time from the
    // next field, 1314.
    const char* time;
};

// The order of the fields is name, source, type, sub-type, product, time. A new source or rule in
// the name tables needs a row here, with its values worked out from the name and not copied from
// the program's answer.
const NameCase kNames[] = {
    // Stage A, "S-" names.
    {"S-CM_SARAH202301021530000000000000XY.nc", "CM SAF", 6, "XY", "SARAH", "2023-01-02 15:30:00"},
    {"S-OSI_-DMI-MULT-GL_ICE_CONC-202301021200Z.nc", "OSI SAF", 6, "DMI", "GL_ICE_CONC", "2023-01-02 12:00:00"},
    {"S-AC_GOME_O3_M02_20230102_x.nc", "AC SAF", 6, "GOME", "O3", "2023-01-02 00:00:00"},
    {"S-HSAF-h60_20230102_1200_fdk.nc.gz", "H SAF", 6, "H60", "Full Disk", "2023-01-02 12:00:00"},
    {"S-LSA_-HDF5_LSASAF_MSG_LST_MSG-Disk_202301021200.bz2", "LSA SAF", 3, "LST", "MSG-Disk", "2023-01-02 12:00:00"},
    {"S-GRM_-GRAS-L2_METOPB_x_20230102121314.bufr", "ROM SAF", 2, "GRAS", "GRAS", "2023-01-02 12:13:14"},
    // O3M: the fifth "_" field when it holds 14 characters, else the sixth.
    {"S-O3M_GOME_NO2_02_M02_20230102123456Z.hdf5", "O3M SAF", 3, "GOME-2 Product", "NO2", "2023-01-02 12:34:56"},
    {"S-O3M_GOME_O3_02_20230103010203Z_x.hdf5", "O3M SAF", 3, "GOME-2 Product", "O3", "2023-01-03 01:02:03"},
    // An "S-" name with another key falls to stage B.
    {"S-3H_x.nc", "Dust", 6, "Regional Forecast", "Product", kFallback},
    // Stage A by the first "_" field.
    {"AF_v1r0_npp_x_y_s20230102123012_e1.txt", "Active Fires", 0, "", "Suomi NPP", "2023-01-02 12:30:12"},
    {"ASCA_SZR_1B_M02_a_b_c_d_20230102121314Z_e.nat", "ASCAT", 9, "L1B", "Metop-B", "2023-01-02 12:13:14"},
    {"hirs_20230102_1213_M02.l1d", "ATOVS", 9, "HIRS", "L1D", "2023-01-02 12:13:00"},
    {"AVHR_HRP_02_M01_20230102101112Z_x.bin", "AVHRR", 9, "AHRPT L2", "Metop-A", "2023-01-02 10:11:12"},
    {"CFO_OPER_SWI_L2__xxxxx_20230102T123456_20230102T133456.nc", "CFOSAT", 6, "L2", "SWIM", "2023-01-02 12:34:56"},
    {"CFO_OPER_SWI_L2__x_20230102T123456_20230102T133456.nc", "CFOSAT", 6, "L2", "SWIM", kFallback},  // 53 chars
    {"cris_x_y_z_20230102121314_w.h5", "CrIS", 3, "CrIS SDR", "Unknown", "2023-01-02 12:13:14"},
    {"FY3D_20230102_1213_MERSI_x_y_L1.hdf", "FY-3", 3, "FY-3D", "y_L1", "2023-01-02 12:13:00"},
    {"GOME_xxx_1B_M02_20230102121314Z", "GOME-2", 9, "GDS L1B", "Metop-B", "2023-01-02 12:13:14"},
    {"GRAS_xxx_1B_M01_20230102121314Z", "GRAS", 9, "GDS L1B", "Metop-A", "2023-01-02 12:13:14"},
    {"gts66_edzw-abc_02012023.txt", "BMD", 0, "EDZW", "gts66", "2023-01-02 00:00:00"},  // day, month, year
    {"A_IUPA01EUMS020000_C_EUMS_20230102000000_bufr.bin", "BMD", 2, "EUMS", "Product", "2023-01-02 00:00:00"},
    {"A_IUPA01EUMS020000_C_EUMS_20230102000000_grib.bin", "BMD", 1, "EUMS", "Product", "2023-01-02 00:00:00"},
    {"A_IUPA01EUMS020000_C_EUMS_20230102000000_other.bin", "BMD", 9, "EUMS", "Product", "2023-01-02 00:00:00"},
    {"iras_x_y_z_20230102121314_w.hdf", "VASS", 3, "IRAS", "Unknown", "2023-01-02 12:13:14"},
    {"JA3_OPN_2PfS_x_20230102_121314_20230102_131314.nc", "Ocean", 6, "OGDR", "Poseidon", "2023-01-02 12:13:14"},
    {"LC08_L1TP_x_y_20230102_z_w_B4.TIF", "Landsat", 7, "Image", "B4", "2023-01-02 00:00:00"},
    {"m_m22_x_230102123456_1314.dat", "Meteor-M", -1, "MTVZA-GY", "L1", "2023-01-02 13:14:00"},
    {"mwri_x_y_z_20230102121314_w.hdf", "MWRI", 3, "MWRI", "Unknown", "2023-01-02 12:13:14"},
    {"rfe2023_01.tif", "Land", 7, "Rainfall Estimate", "MONTH", "2023-01-01 00:00:00"},
    {"S_NWC_CT_MSG4_MSG-N-VISIR_20230102T120000Z.nc", "NWC SAF", 6, "Cloud Product", "CT", "2023-01-02 12:00:00"},
    {"S3A_OL_1_EFR____20230102T101112_20230102T101412_20230102T120000_0179.SEN3.tar", "Sentinel-3", 10, "OLCI",
     "EFR", "2023-01-02 12:00:00"},
    {"S3A_OL_1_EFR____20230102T101112.zip", "Sentinel-3", 11, "OLCI", "EFR", kFallback},  // shorter than 63
    {"thin_MOD021KM.A2023002.1213.061.hdf", "MODIS", 3, "L1B", "Calibrated Radiances", "2023-01-02 12:13:00"},
    // "W" names: lightning first, then by their "," fields.
    {"W_C_ISFX04_UKMO_20230102123456.txt", "Lightning", 0, "UKMO", "ATDnet", "2023-01-02 12:34:56"},
    {"W_C_X,iasi,metopb+x_y_20230102101112_O.h5", "IASI", 3, "L1C", "Metop-B", "2023-01-02 10:11:12"},
    {"W_XX-EUMETSAT-Darmstadt,atms,noaa20+x_C_EUMS_20230102121314_1.h5", "ATMS", 3, "ATMS SDR", "NOAA-20",
     "2023-01-02 12:13:14"},
    {"W_XX-EUMETSAT-Darmstadt,SURF+OCEAN,DCP+MET+ABC_C_EUMS_20230102121314.bin", "DCS", 9, "DCP",
     "ABC_C_EUMS_20230102121314.bin", "2023-01-02 12:13:14"},
    {"W_XX-EUMETSAT-Darmstadt,SING+LEV+SAT,MET11+AMV_C_EUMG_20230102121314.bin", "MPEF", 2, "MET11", "AMV",
     "2023-01-02 12:13:14"},
    {"W_XX-EUMETSAT-Darmstadt,SING+LEV+SAT,MET11+CT_C_EUMS_20230102121314.nc", "NWC SAF", 6, "Cloud Product", "CT",
     "2023-01-02 12:13:14"},
    {"W_XX-EUMETSAT-Darmstadt,SOUNDING+SATELLITE,AEOLUS+ALADIN_C_EUMS_20230102030405_L2B.bufr", "ALADIN", 9, "",
     "HLOS Wind Profiles", "2023-01-02 03:04:05"},
    {"W_XX-PlanetiQ,SOUNDING+SATELLITE,PIQ+GNOMES_C_PIQ_20230102121314_a_b_c_G03.bufr", "GNOMES", 2, "RO", "G03.bufr",
     "2023-01-02 12:13:14"},
    {"W_XX-ISRO,SOUNDING+SATELLITE,MEGHA+SAPHIR_C_ISRO_20230102121314_L1A.h5", "SAPHIR", 3, "MEGHA", "L1A",
     "2023-01-02 12:13:14"},
    {"W_XX-NOAA,SOUNDING+SATELLITE,F18+SSMIS_C_NOAA_20230102121314_TDR.bin", "SSMIS", 2, "TDR", "F18",
     "2023-01-02 12:13:14"},
    {"W_XX-Spire,SOUNDING+SATELLITE,LEMUR+SPIRE_C_SPIR_20230102121314_a_b_c_FM105.bufr", "Spire", 2, "RO",
     "FM105.bufr", "2023-01-02 12:13:14"},
    // Stage B.
    {"gts05-foo-2301021234.bin", "BMD", 9, "WMO", "gts05", "2023-01-02 12:34:00"},  // two-digit year
    {"MESA-ABC_x_20230102.tif", "MESA", 7, "ABC", "x", "2023-01-02 00:00:00"},
    {"OMPS-NPP_NMTO3-L2_v2.1_2023m0102t121314_o12345.h5", "Atmosphere", 3, "OMPS", "NMTO3", "2023-01-02 12:13:14"},
    // "satwnd": the type from the four characters at position 7 ("bufr", not "bin").
    {"satwnd.bufrwvap.N19.D2023002.T1200Z.bin", "Polar Winds", 2, "Water Vapour Winds", "NOAA-19",
     "2023-01-02 12:00:00"},
    {"20230102120000-3H-x-y-Regional-24.nc", "Dust", 6, "Regional", "24h", "2023-01-02 12:00:00"},
    {"2A.GPM.GMI.GPROF2021v1.20230102-S121314-E123456.x.HDF5", "GPM-Core", 3, "GMI", "GPROF Precipitation",
     "2023-01-02 12:13:14"},
    // VIIRS by its second "-" field alone: "OSPO" there; "OSPO_x" is not "OSPO".
    {"20230102120000-OSPO-L2P_GHRSST-SSTsubskin-VIIRS_N20-ACSPO_V2.80-v02.0-fv01.0.nc", "VIIRS", 6, "SST", "NOAA-20",
     "2023-01-02 12:00:00"},
    {"OSPO_j01-OSPO_x.nc", "VIIRS", 6, "Unknown", "Unknown", kFallback},
    // Nothing matches.
    {"random.dat", "Unknown", -1, "Unknown", "Unknown", kFallback},
};

// Runs each row through a new file object, so no answer can be left over from the row before.
TEST(EUMETCastSAFNames, EachSourceRowGivesItsProductPath) {
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.name);
        auto file = Named(c.name);
        // None of these names belongs to the GOES-R or UNS services, whose codes are not zero and
        // which have their own tests below.
        EXPECT_EQ(file->GetServiceCode(true), 0);
        EXPECT_EQ(file->GetSourceName(true), c.source);
        EXPECT_EQ(file->GetTypeCode(true), c.type);
        EXPECT_EQ(file->GetSubtypeName(true), c.subtype);
        EXPECT_EQ(file->GetProductText(true), c.product);
        EXPECT_EQ(TimeText(file->GetTime(true)), c.time);
    }
}

// Expressions are kept as text and parsed when needed, so a typing error in a seldom used row
// would otherwise show only when such a file arrives.
TEST(EUMETCastSAFNames, EveryTableExpressionParses) {
    for (const char* text : GetSAFTableExpressions()) EXPECT_NO_THROW(SAFExpression::Of(text)) << text;
    // The parser must also refuse bad text, or the loop above would prove nothing: first an
    // unknown function, then a call without its closing bracket.
    EXPECT_THROW(SAFExpression::Of("Nope(name)"), std::invalid_argument);
    EXPECT_THROW(SAFExpression::Of("N(1,\"_\""), std::invalid_argument);
}

// Fixes the number of rows in each table, so that a row lost or added by accident fails here. A
// deliberate change to a table needs its count changed too.
TEST(EUMETCastSAFNames, TableSizesAreThoseOfTheirDescription) {
    const SAFTableSizes s = GetSAFTableSizes();
    EXPECT_EQ(s.sPrefixKeys, 7);
    EXPECT_EQ(s.firstFieldKeys, 44);
    EXPECT_EQ(s.wKeys, 20);
    EXPECT_EQ(s.soundingKeys, 25);
    EXPECT_EQ(s.stageBKeys, 20);
    EXPECT_EQ(s.typeSourceRules, 10);
    EXPECT_EQ(s.typeSharedRules, 1);
    EXPECT_EQ(s.extensions, 28);
    EXPECT_EQ(s.subtypeSources, 39);
    EXPECT_EQ(s.productSources, 38);
    EXPECT_EQ(s.timeSources, 30);
}

// Dates that are no real date and time leave the held time.
TEST(EUMETCastSAFNames, ImpossibleDatesFallBack) {
    // Each name fits a known pattern and has digits in the right places; only the value of one
    // part is impossible. Such a date must be refused, not carried over into the next month, day
    // or minute.
    for (const char* name : {"S_NWC_CT_MSG4_MSG-N-VISIR_20231302T120000Z.nc",  // month 13
                             "S_NWC_CT_MSG4_MSG-N-VISIR_20230230T120000Z.nc",  // 30 February
                             "S_NWC_CT_MSG4_MSG-N-VISIR_20230102T240000Z.nc",  // hour 24
                             "S_NWC_CT_MSG4_MSG-N-VISIR_20230102T126000Z.nc",  // minute 60
                             "W_C_ISFX04_UKMO_20230102123460.txt",             // second 60
                             "OR_ABI-L1b-RadF-M6C01_G16_s20193661200209_e1_c1.nc",  // day 366 of 2019
                             "gts66_edzw-abc_32012023.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(TimeText(Named(name)->GetTime(true)), kFallback);
    }
    // The counterpart: 29 February of a leap year and the last second of a day are real and must
    // be accepted.
    EXPECT_EQ(TimeText(Named("S_NWC_CT_MSG4_MSG-N-VISIR_20240229T235959Z.nc")->GetTime(true)), "2024-02-29 23:59:59");
}

// Covers names that start with OR: the descriptor in the second field gives service, sub-type,
// product and channel, the third the satellite, and the part after s the start time.
TEST(EUMETCastSAFNames, GOESRNamesByTheirDescriptor) {
    // The start reads as year 2023, day 002, 12:00:20 and a tenth of a second, 9, which is
    // dropped. Hence 2 January 2023 12:00:20.
    auto abi = Named("OR_ABI-L1b-RadF-M6C07_G18_s20230021200209_e20230021209517_c20230021209562.nc");
    EXPECT_EQ(abi->GetServiceCode(true), 2);
    EXPECT_EQ(abi->GetServiceName(true), "GOES ABI L1b");
    EXPECT_EQ(abi->GetDataType(true), 13);
    EXPECT_EQ(abi->GetSourceName(true), "GOES-18");
    EXPECT_EQ(abi->GetSpacecraftCode(true), 48);
    EXPECT_EQ(abi->GetSubtypeName(true), "ABI-L1b");
    // The descriptor is cut after its second part: ABI-L1b is the sub-type and RadF-M6C07 the
    // product, whose last two digits are the channel.
    EXPECT_EQ(abi->GetProductText(true), "RadF-M6C07");
    EXPECT_EQ(abi->GetTypeCode(true), 6);
    EXPECT_EQ(abi->GetChannelNumber("", true), 7);
    // Channel 7 lies at 3.9 micrometres and must count as thermal, with kind 1.
    EXPECT_DOUBLE_EQ(abi->GetWavelength("", true), 3.9);
    EXPECT_EQ(abi->GetChannelKind("", true), 1);
    EXPECT_TRUE(abi->IsThermalChannel("", true));
    EXPECT_TRUE(abi->IsImage(true));
    EXPECT_EQ(TimeText(abi->GetTime(true)), "2023-01-02 12:00:20");

    // Channel 2, at 0.64 micrometres, is the visible counterpart: kind 0 and not thermal.
    auto visible = Named("OR_ABI-L1b-RadC-M6C02_G16_s20230021200209_e1_c1.nc");
    EXPECT_EQ(visible->GetChannelKind("", true), 0);
    EXPECT_FALSE(visible->IsThermalChannel("", true));
    EXPECT_DOUBLE_EQ(visible->GetWavelength("", true), 0.64);

    // Day 032 of 2019 is 1 February; ".nc.gz" is a gzip-compressed netCDF file.
    auto level2 = Named("OR_ABI-L2-ACMF-M6_G16_s20190321200209_e1_c1.nc.gz");
    EXPECT_EQ(level2->GetServiceCode(true), 4);
    EXPECT_EQ(level2->GetProductText(true), "ACMF-M6");
    // The outer extension gives the compression, 1 for gzip, while the type is still taken from
    // the .nc before it.
    EXPECT_EQ(level2->GetCompressionCode(true), 1);
    EXPECT_EQ(level2->GetCompressionName(false, false, true), "GZip");
    EXPECT_EQ(level2->GetTypeCode(true), 6);
    // Only the last extension goes; what remains is the name of the netCDF file.
    EXPECT_EQ(level2->GetDecompressedName(false, true), "OR_ABI-L2-ACMF-M6_G16_s20190321200209_e1_c1.nc");
    EXPECT_EQ(TimeText(level2->GetTime(true)), "2019-02-01 12:00:20");
    // A level 2 product such as this one has no channel number in its name, so there is neither a
    // channel kind nor a calibration.
    EXPECT_EQ(level2->GetChannelKind("", true), -1);
    EXPECT_EQ(level2->CreateCalibration(true), nullptr);

    // Day 183 of 2018 is 2 July, as the first six months of a common year have 181 days.
    auto glm = Named("OR_GLM-L2-LCFA_G16_s20181830433000_e20181830433200_c20181830433231.nc");
    EXPECT_EQ(glm->GetServiceCode(true), 6);
    EXPECT_EQ(glm->GetSubtypeName(true), "GLM-L2");
    EXPECT_EQ(glm->GetProductText(true), "LCFA");
    EXPECT_EQ(TimeText(glm->GetTime(true)), "2018-07-02 04:33:00");

    // The service needs a known pair of instrument and level. GLM with L1b, ABI with L3 and a bare
    // OR are not among them and give 0.
    struct {
        const char* name;
        int service;
    } const services[] = {
        {"OR_EXIS-L1b-SFXR_G16_s20230021200209_e1_c1.nc", 7}, {"OR_SEIS-L1b-MPSH_G16_s20230021200209_e1_c1.nc", 5},
        {"OR_SUVI-L1b-Fe093_G16_s20230021200209_e1_c1.fits.gz", 8}, {"OR_GLM-L1b-LCFA_G16_s2023002_e1_c1.nc", 0},
        {"OR_ABI-L3-X_G16_s2023002_e1_c1.nc", 0}, {"OR", 0},
        {"e-uns_OR_ABI-L1b-RadF-M6C07_G18_s20230021200209.txt", 1},  // "E-UNS_" in any case comes first
    };
    for (const auto& s : services) EXPECT_EQ(Named(s.name)->GetServiceCode(true), s.service) << s.name;
}

// Covers compressed names first, then the UNS messages in their short form and in the form with
// fixed positions.
TEST(EUMETCastSAFNames, CompressionAndUNSNames) {
    auto bz = Named("W_XX-EUMETSAT-Darmstadt,GRIB.grb.bz2");
    // Code 2 is bzip2. The type is again that of the file inside, GRIB.
    EXPECT_EQ(bz->GetCompressionCode(true), 2);
    EXPECT_EQ(bz->GetTypeCode(true), 1);
    // With true as first argument the folder is kept; the calls with false give the name alone.
    EXPECT_EQ(bz->GetDecompressedName(true, true), "/received/W_XX-EUMETSAT-Darmstadt,GRIB.grb");
    // A zip file counts as a type of its own, 11, and not as a compression of something else.
    auto zip = Named("archive.zip");
    EXPECT_EQ(zip->GetCompressionCode(true), 0);
    EXPECT_EQ(zip->GetTypeCode(true), 11);
    // Without an extension there is nothing to remove, and the name comes back unchanged.
    EXPECT_EQ(Named("noextension")->GetDecompressedName(false, true), "noextension");

    // A short UNS name: the product "Product", the sub-type up to the last "_".
    auto uns = Named("E-UNS_abc_x.txt");
    EXPECT_EQ(uns->GetServiceCode(true), 1);
    EXPECT_EQ(uns->GetSourceName(true), "EUMETSAT");
    EXPECT_EQ(uns->GetSubtypeName(true), "abc");
    EXPECT_EQ(uns->GetProductText(true), "Product");
    EXPECT_EQ(uns->GetTypeCode(true), 0);
    EXPECT_EQ(Named("E-UNS_abc_x.xml")->GetTypeCode(true), 5);
    // A name too short to hold a sequence number gives 1.
    EXPECT_EQ(uns->GetSequenceNumber(true), 1);

    // The fixed layout: sub-type at 7, product at 16, source at 29, sequence at 37 (here no
    // digit) and 44, time at 49.
    std::string layout(63, '_');
    // Each replacement is as long as the part it replaces, so the text stays at 63 characters and
    // the later positions do not move.
    layout.replace(0, 7, "E-UNS_-");
    layout.replace(7, 3, "MSG");
    layout.replace(16, 5, "ADMIN");
    layout.replace(29, 8, "EUMETSAT");
    // Starts at 38, leaving an underscore at 37. The number there is therefore not usable, and the
    // 34 at position 44 must be returned below instead of 12.
    layout.replace(38, 5, "00012");
    layout.replace(44, 2, "34");
    layout.replace(49, 12, "202603011230");
    auto fixed = Named(layout);
    EXPECT_EQ(fixed->GetSubtypeName(true), "MSG");
    EXPECT_EQ(fixed->GetProductText(true), "ADMIN");
    EXPECT_EQ(fixed->GetSourceName(true), "EUMETSAT");
    EXPECT_EQ(fixed->GetSequenceNumber(true), 34);
    EXPECT_EQ(TimeText(fixed->GetTime(true)), "2026-03-01 12:30:00");
    // Year 0 at position 49: the whole time from the last "_" field, minute and second only
    // when it is long enough.
    layout.replace(49, 12, "xxxx03011230");
    // The letters read as year 0, so the appended field supplies the whole time. Its ten digits
    // give year, month, day and hour only; minute and second become zero, hence 03:00:00.
    layout += "_2025010203";
    EXPECT_EQ(TimeText(Named(layout)->GetTime(true)), "2025-01-02 03:00:00");
}

// Shows that a new path alone does not refresh the answers: with true a value already worked out
// is returned, with false it is worked out again.
TEST(EUMETCastSAFNames, ResetRecomputesFromTheCurrentName) {
    auto file = Named("OR_ABI-L1b-RadF-M6C07_G18_s20230021200209_e1_c1.nc");
    EXPECT_EQ(file->GetSourceName(true), "GOES-18");
    file->SetPath("/received/OR_ABI-L1b-RadF-M6C13_G16_s20230021200209_e1_c1.nc");
    EXPECT_EQ(file->GetSourceName(true), "GOES-18");  // the cache answers
    // Reads the current name, so the satellite changes from 18 to 16 although the object is the
    // same.
    EXPECT_EQ(file->GetSourceName(false), "GOES-16");
    file->Reset();
    file->SetPath("/received/OR_ABI-L1b-RadF-M6C13_G17_s20230021200209_e1_c1.nc");
    // After Reset and another path, both the satellite and the channel have to follow the newest
    // name.
    EXPECT_EQ(file->GetSourceName(false), "GOES-17");
    EXPECT_EQ(file->GetChannelNumber("", false), 13);
}

}  // namespace
}  // namespace halvarn
