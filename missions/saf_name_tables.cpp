/*
 * Identifies satellite product files by name: source, type code, sub-type, product and time are
 * looked up in tables whose keys, tests and most results are expression texts, evaluated by
 * SAFExpression against a SAFNameQuery. The source comes first, from a chain of key tables, and
 * its text then selects the rows for the other answers. Those functions get it through the query's
 * source callback and do not call SAFTableSource themselves, so the caller has to supply it. The
 * tables are constant once built, and the last two functions report their sizes and their
 * expression texts.
 */
#include "missions/saf_name_tables.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace halvarn {

namespace {

// A row of a key table: keys ("|" between them) compared whole or as beginnings; the result
// text, or "@W" / "@SOUNDING" for the nested rules; an optional test that must hold as well
// (otherwise the row gives none).
struct KeyRow {
    const char* keys;
    // True: the text may go on after the key, so "FY3" takes "FY3D". False: the whole text must
    // equal the key. Neither regards case.
    bool prefix;
    // Returned as it stands and not evaluated as an expression, apart from the two "@" names that
    // Resolve knows.
    const char* result;
    // Null when the row needs no test. A failed test does not end the lookup, and later rows may
    // still match.
    const char* when = nullptr;
};

// One lookup step: the expression makes a text from the file name, and the rows turn that text
// into a source. The tables hold vectors that are built while the program starts, so lookups must
// not be called from another file's static initialisers.
struct KeyTable {
    const char* key;  // expression of the looked-up text
    // Tried from top to bottom, so a row with a narrower key or a test has to stand above one that
    // would take the same text.
    std::vector<KeyRow> rows;
};

// One row of a per-source table: the sources ("|" between them) and its clauses, tried in
// order; the first clause whose test holds gives the result.
struct Clause {
    // A clause without a test takes whatever reaches it, so it has to be the last of its row.
    const char* when;  // null: always
    // Must not be null: FindClause returns this pointer, and null there means that nothing was
    // found.
    const char* then;
};
struct SourceRow {
    // These are the source texts the key tables give. Renaming a source there means renaming it in
    // the type, sub-type, product and time tables too, or their rows no longer match.
    const char* sources;
    // Once the source matches, a row whose tests all fail still ends the search, so a source
    // belongs in one row per table.
    std::vector<Clause> clauses;
};

// Table 2's source rules: the code, or a new extension (with an optional code after it).
struct TypeRow {
    // Unlike in SourceRow, a source may fill several rows here, because a failed test lets the
    // search go on: "GOME-2" has one row for "GOME" and one for "W".
    const char* sources;
    const char* when;
    // An expression too, which is why the digits stand in inner quotes; its text is turned into a
    // number with atoi. Null leaves the code open.
    const char* code;
    // Evaluated before the code, which then sees the new extension. "Polar Winds" gives only this:
    // "satwnd.bufrcdft" has "bufr" at position 7, counted from 0, and the extension list turns
    // that into 2.
    const char* ext = nullptr;
};

// ---- Table 1: source ---------------------------------------------------------------------------

const KeyTable kSPrefix = {"F(N(1,\"-\"),0,\"_\")",
                           {{"AC", false, "AC SAF"},
                            {"GRM", false, "ROM SAF"},
                            {"HSAF", false, "H SAF"},
                            {"LSA", false, "LSA SAF"},
                            {"O3M", false, "O3M SAF"},
                            {"OSI", false, "OSI SAF"}}};

// Looks at the first field of names that do not begin with "S-". Whole keys leave longer texts
// alone, so "S" does not take "S3A", which goes on to the "S3" row, while the "L" row takes every
// first field beginning with that letter. "S" carries a test: when the second field is not "NWC"
// the row gives nothing, no later row fits, and the search moves on to stage B.
const KeyTable kFirstField = {"f0",
                              {{"A", false, "BMD"},
                               {"AF", false, "Active Fires"},
                               {"amsua", false, "ATOVS"},
                               {"AQUA", false, "MODIS"},
                               {"ASCA|ascat", false, "ASCAT"},
                               {"atms", false, "ATMS"},
                               {"avhrr|AVHR", false, "AVHRR"},
                               {"CFO", false, "CFOSAT"},
                               {"cris", false, "CrIS"},
                               {"dmn", false, "BMD"},
                               {"FY3", true, "FY-3"},
                               {"GOME", false, "GOME-2"},
                               {"GRAS", false, "GRAS"},
                               {"gts", true, "BMD"},
                               {"hirs", false, "ATOVS"},
                               {"iasi", false, "IASI"},
                               {"iras", false, "VASS"},
                               {"JA", true, "Ocean"},
                               {"L", true, "Landsat"},
                               {"M02|m", false, "Meteor-M"},
                               {"MESA", false, "MESA"},
                               {"mhs", false, "ATOVS"},
                               {"mwhs|mwts", false, "VASS"},
                               {"mwri", false, "MWRI"},
                               {"PML", false, "Ocean"},
                               {"S", false, "NWC SAF", "Is(N(1,\"_\"),\"NWC\")"},
                               {"rfe", true, "Land"},
                               {"S3", true, "Sentinel-3"},
                               {"S5", true, "Sentinel-5"},
                               {"S6", true, "Sentinel-6"},
                               {"SAFNWC", false, "NWC SAF"},
                               {"SRL", false, "Ocean"},
                               {"SVMC|SVDNBC", false, "VIIRS"},
                               {"T", false, "BMD"},
                               {"TERRA|thin", false, "MODIS"},
                               {"UCT", false, "Ocean"},
                               {"W", false, "@W"},
                               {"Z", false, "BMD"}}};

// Names whose first field is "W", by their second "," field; the lightning rule comes first.
const char* const kLightningTest = "Is(N(1,\"_\"),\"C\") & Is(N(2,\"_\"),\"ISFX04\")";
// Reached from the "W" row through "@W". "SING+LEV+SAT" stands twice, and the tests on the third
// "," field decide between "MPEF" and "NWC SAF"; if both fail the table gives no source. The two
// rows have to stay next to each other, because KeyCount recognises a repeated key only by
// comparing it with the row before.
const KeyTable kWFields = {"N(1,\",\")",
                           {{"amsua|hirs|mhs", false, "ATOVS"},
                            {"ascat", false, "ASCAT"},
                            {"atms", false, "ATMS"},
                            {"avhrr", false, "AVHRR"},
                            {"cris", false, "CrIS"},
                            {"iasi", false, "IASI"},
                            {"iras|mwhs|mwts", false, "VASS"},
                            {"mwri", false, "MWRI"},
                            {"MODEL", false, "BMD"},
                            {"SMOS", false, "Land"},
                            {"SURFACE+SATELLITE", false, "Ocean"},
                            {"viirs", false, "VIIRS"},
                            {"SAT", false, "ROM SAF", "Is(F(N(2,\",\"),2,\"_\"),\"ROMSAF\")"},
                            {"SING+LEV+SAT", false, "MPEF", "Is(F(N(2,\",\"),2,\"_\"),\"EUMG\")"},
                            {"SING+LEV+SAT", false, "NWC SAF", "Is(F(N(2,\",\"),2,\"_\"),\"EUMS\")"},
                            {"SURF+OCEAN", false, "DCS", "Is(F(N(2,\",\"),0,\"+\"),\"DCP\")"},
                            {"SOUNDING+SATELLITE", false, "@SOUNDING"}}};

// Reached from kWFields through "@SOUNDING". With a third "," field of "METOPA+IASI_C_EUMP" the
// part after "+" is "IASI_C_EUMP", its first "_" field is "IASI", and that is the source. "GOME"
// is compared as a beginning so that "GOME2" is taken as well; the sub-type clauses tell the two
// apart later.
const KeyTable kSounding = {"F(F(N(2,\",\"),1,\"+\"),0,\"_\")",
                            {{"ALADIN", false, "ALADIN"},
                             {"AMSUA|ATOVS|HIRS|MHS", false, "ATOVS"},
                             {"ASCAT", false, "ASCAT"},
                             {"ATMS", false, "ATMS"},
                             {"AVHRR", false, "AVHRR"},
                             {"CrIS", false, "CrIS"},
                             {"GMI", false, "GPM-Core"},
                             {"GNOMES", false, "GNOMES"},
                             {"GOME", true, "GOME-2"},
                             {"GRAS", false, "GRAS"},
                             {"IASI", false, "IASI"},
                             {"IRAS|MWHS|MWTS", false, "VASS"},
                             {"MESA", false, "MESA"},
                             {"MWRI", false, "MWRI"},
                             {"NRT", false, "Meteor-M", "Begins(F(N(2,\",\"),0,\"+\"),\"METEORMN\")"},
                             {"OMPS", false, "Atmosphere"},
                             {"SAPHIR", false, "SAPHIR"},
                             {"SPIRE", false, "Spire"},
                             {"SSMIS", false, "SSMIS"},
                             {"VIIRS", false, "VIIRS"}}};

// Stage B: each step only while nothing was found, and only when its field exists.
const std::vector<KeyTable> kStageB = {
    {"N(0,\"-\")",
     {{"buf01|fx301|fx401|ps401|sat01", false, "BMD"},
      {"gts", true, "BMD"},
      {"MESA", false, "MESA"},
      {"OMI|OMPS", false, "Atmosphere"}}},
    {"N(0,\".\")", {{"satwnd", false, "Polar Winds"}, {"VRSYCW|VR1YCW", false, "VIIRS"}}},
    {"F(N(1,\"_\"),0,\"-\")", {{"3H", false, "Dust"}, {"BIOPAR|gls", false, "Land"}}},
    {"F(N(1,\"-\"),0,\"_\")", {{"OSPO", false, "VIIRS"}, {"3H", false, "Dust"}}},
    {"F(N(1,\".\"),0,\"_\")", {{"GPM", false, "GPM-Core"}, {"L3m", false, "MODIS"}}},
    {"N(4,\"_\")", {{"s3", true, "Ocean"}}},
};

// ---- Table 2: type code --------------------------------------------------------------------

const std::vector<TypeRow> kTypeRules = {
    {"ALADIN", nullptr, "\"9\""},
    {"ASCAT", "Is(H,\"ASCA\")", "\"9\""},
    {"ATOVS", "Is(e,\"l1d\")", "\"9\""},
    {"AVHRR", "Is(H,\"AVHR\")", "\"9\""},
    {"DCS", nullptr, "\"9\""},
    {"GOME-2", "Is(H,\"GOME\")", "\"9\""},
    {"GOME-2", "Is(H,\"W\")", "\"2\""},
    {"GRAS", "Is(H,\"GRAS\")", "\"9\""},
    {"GRAS", "Is(H,\"W\")", "\"2\""},
    {"LSA SAF", "Begins(N(2,\"-\"),\"HDF5\")", "\"3\""},
    {"LSA SAF", "Begins(N(2,\"-\"),\"HRIT\")", "\"4\""},
    {"LSA SAF", "Begins(N(2,\"-\"),\"GRIB\")", "\"1\""},
    {"MPEF", "Is(product,\"AMV\",\"ASR\",\"CSR\",\"GII\",\"RII\")", "\"2\""},
    {"MPEF", "Is(product,\"FIRG\",\"CRM\",\"CLM\",\"CTH\",\"MPEG\",\"OCAE\")", "\"1\""},
    {"MPEF", "Is(product,\"FIRC\",\"VOLC\")", "\"12\""},
    {"MPEF", "Is(product,\"VOLE\")", "\"6\""},
    {"Polar Winds", nullptr, nullptr, "Mid(name,7,4)"},
};

// While the code is still -1 and e is "bin".
const std::vector<TypeRow> kSharedBinRule = {
    {"", "Is(H,\"A\")", "!Begins(e,\"bufr\",\"grib\") & \"9\"", "F(N(-1,\"_\"),0,\".\")"},
    {"", "Begins(H,\"buf\")", "\"9\""},
    {"", "Is(H,\"W\")", "\"2\""},
};

struct Extension {
    // Written without the dot and separated by "|"; compared whole and without regard to case.
    const char* keys;
    int32_t code;
};
// For SAFTableTypeCode this is the last resort, after the source rules. No key stands in two rows,
// so the order of the rows does not affect the answer.
const Extension kExtensions[] = {
    {"awx|b|bin|hrp", 9}, {"buf|bufr|bufr4|l2_bufr", 2}, {"gif|png|tif|tiff", 7}, {"grb|grib|grib2", 1},
    {"hdf|h5|hdf5|he5|rt-h5", 3}, {"ia5|txt", 0}, {"nc", 6}, {"ps", 8}, {"tar|tgz", 10}, {"xml", 5}, {"zip", 11},
};

// ---- Table 3: sub-type -----------------------------------------------------------------------

const std::vector<SourceRow> kSubtypes = {
    {"AC SAF", {{nullptr, "N(1,\"_\")"}}},
    {"Active Fires|ALADIN", {{nullptr, "none"}}},
    {"ASCAT",
     {{"Is(f0,\"ASCA\")", "U(\"L\" + N(2,\"_\"))"},
      {"Is(f0,\"ascat\")", "U(F(N(-1,\".\"),0,\"_\"))"},
      {"Is(f0,\"W\")", "U(F(N(-1,\"_\"),0,\".\"))"}}},
    {"Atmosphere", {{"Is(H,\"OMI\",\"OMPS\")", "N(0,\"-\")"}, {"Is(H,\"W\")", "F(F(N(2,\",\"),1,\"+\"),0,\"_\")"}}},
    {"ATMS", {{nullptr, "\"ATMS SDR\""}}},
    {"ATOVS|MWRI|VASS",
     {{"Is(f0,\"W\") & Is(N(1,\",\"),\"SOUNDING+SATELLITE\",\"\")", "F(F(N(2,\",\"),1,\"+\"),0,\"_\") | N(2,\",\")"},
      {"Is(f0,\"W\")", "U(N(1,\",\"))"},
      {nullptr, "U(f0)"}}},
    {"AVHRR",
     {{"Is(f0,\"avhrr\")", "\"HRPT\""},
      {"Is(f0,\"AVHR\") & Is(N(1,\"_\"),\"HRP\")", "\"AHRPT L\" + Z(N(2,\"_\")) | \"AHRPT\""},
      {"Is(f0,\"AVHR\")", "N(1,\"_\") + \" L\" + Z(N(2,\"_\")) | N(1,\"_\")"},
      {"Is(f0,\"W\")", "U(F(N(-1,\"_\"),0,\".\"))"}}},
    {"BMD",
     {{"Is(x,\"buf01\",\"gts01\",\"gts66\")", "U(F(N(1,\"_\"),0,\"-\"))"},
      {"Begins(x,\"dmn\")", "\"DMN\""},
      {"Is(x,\"fx301\",\"fx401\",\"ps401\")", "\"DWD\""},
      {"Is(x,\"gts02\",\"gts05\",\"gts06\",\"gts11\")", "\"WMO\""},
      {"Is(x,\"sat01\")", "\"NOAA\""},
      {"Begins(name,\"A\",\"T\",\"W\",\"Z\")", "U(N(3,\"_\"))"}}},
    {"CFOSAT", {{nullptr, "N(3,\"_\")"}}},
    {"CM SAF", {{nullptr, "Mid(name,34,2)"}}},
    {"CrIS", {{nullptr, "\"CrIS SDR\""}}},
    {"DCS", {{nullptr, "F(N(2,\",\"),0,\"+\")"}}},
    {"Dust", {{nullptr, "N(4,\"-\") | \"Regional Forecast\""}}},
    {"FY-3", {{nullptr, "Left(f0,2) + \"-\" + Mid(f0,2)"}}},
    {"GOME-2",
     {{"Is(f0,\"GOME\")", "\"GDS L\" + N(2,\"_\")"},
      {"Is(f0,\"W\") & Is(F(F(N(2,\",\"),1,\"+\"),0,\"_\"),\"GOME\")", "\"GDS L1B\""},
      {"Is(f0,\"W\") & Is(F(F(N(2,\",\"),1,\"+\"),0,\"_\"),\"GOME2\")", "N(5,\"_\")"}}},
    {"GPM-Core", {{"Is(f0,\"W\")", "F(N(2,\",\"),1,\"+\") | N(2,\",\")"}, {nullptr, "N(2,\".\")"}}},
    {"GRAS", {{"Is(f0,\"GRAS\")", "\"GDS L\" + N(2,\"_\")"}, {"Is(f0,\"W\")", "\"GDS L1B\""}}},
    {"H SAF", {{nullptr, "U(F(N(2,\"-\"),0,\"_\"))"}}},
    {"IASI",
     {{"Is(N(1,\",\"),\"SOUNDING+SATELLITE\")", "U(F(N(-1,\"_\"),0,\".\"))"},
      {"Is(N(1,\",\"),\"iasi\") & Is(type,\"2\")", "U(N(-2,\"_\")) | U(N(1,\",\"))"},
      {"Is(N(1,\",\"),\"iasi\") & Is(type,\"3\")", "\"L1C\""}}},
    {"Land",
     {{"Is(f0,\"c\",\"g2\")", "N(2,\"_\")"},
      {"Begins(f0,\"rfe\")", "\"Rainfall Estimate\""},
      {"Is(f0,\"W\")", "N(1,\",\")"}}},
    {"Landsat", {{nullptr, "\"Image\""}}},
    {"Lightning", {{nullptr, "N(3,\"_\")"}}},
    {"LSA SAF", {{nullptr, "N(4,\"_\")"}}},
    {"MESA", {{"Begins(name,\"MESA-\")", "F(N(1,\"-\"),0,\"_\")"}, {"Begins(name,\"MESA_\")", "N(1,\"_\")"}}},
    {"Meteor-M",
     {{"Is(f0,\"W\")",
       "Is(F(F(N(2,\",\"),2,\"+\"),0,\"_\"),\"IKFS\") & \"IKFS-2\" | F(F(N(2,\",\"),2,\"+\"),0,\"_\") | N(2,\",\")"},
      {"Is(N(1,\"_\"),\"IKFS2\")", "\"IKFS-2\""},
      {"Is(N(1,\"_\"),\"m22\")", "\"MTVZA-GY\""}}},
    {"MODIS",
     {{"Is(f0,\"thin\")", "\"L1B\""},
      {"Is(f0,\"AQUA\",\"TERRA\")", "U(F(N(2,\".\"),0,\"_\"))"},
      {"Begins(f0,\"A\",\"T\")", "U(F(N(1,\".\"),0,\"_\"))"}}},
    {"MPEF", {{nullptr, "F(N(2,\",\"),0,\"+\")"}}},
    {"NWC SAF",
     {{"Is(f0,\"W\")", "\"Cloud Product\""},
      {"Is(N(2,\"_\"),\"CMA\",\"CT\",\"CTTH\")", "\"Cloud Product\""},
      {"Is(N(2,\"_\"),\"CRR\",\"RDT-CW\")", "\"Nowcasting Product\""}}},
    {"O3M SAF", {{"Is(N(1,\"_\"),\"GOME\")", "\"GOME-2 Product\""}}},
    {"Ocean",
     {{"Is(f0,\"JA3\",\"SRL\")", "\"OGDR\""},
      {"Is(f0,\"global\",\"PML\",\"UCT\")", "U(N(3,\"_\"))"},
      {"Is(f0,\"W\")",
       "Is(F(F(N(2,\",\"),0,\"_\"),1,\"+\",rest),\"NRT+SWIM\") & \"OGDR\" | F(F(N(2,\",\"),0,\"_\"),1,\"+\",rest)"}}},
    {"OSI SAF", {{nullptr, "N(2,\"-\")"}}},
    {"Polar Winds",
     {{"Is(N(1,\".\"),\"bufrcdft\")", "\"IR Cloud-Drift Winds\""},
      {"Is(N(1,\".\"),\"bufrwvap\")", "\"Water Vapour Winds\""}}},
    {"ROM SAF", {{"Is(f0,\"W\")", "F(N(2,\",\"),1,\"-\")"}, {nullptr, "F(N(2,\"-\"),0,\"_\")"}}},
    {"SAPHIR|SSMIS", {{"Is(S,\"SAPHIR\")", "F(N(2,\",\"),0,\"+\")"}, {nullptr, "F(N(-1,\"_\"),0,\".\")"}}},
    {"Sentinel-3",
     {{"Is(N(1,\"_\"),\"OL\")", "\"OLCI\""}, {"Is(N(1,\"_\"),\"SL\")", "\"SLSTR\""}, {"Is(N(1,\"_\"),\"SR\")", "\"SRAL\""}}},
    {"Sentinel-5", {{nullptr, "\"TROPOMI\""}}},
    {"Sentinel-6", {{"Is(N(1,\"_\"),\"P4\")", "\"POSEIDON-4\""}, {"Is(N(1,\"_\"),\"MW\")", "\"AMR-C\""}}},
    {"Spire|GNOMES", {{nullptr, "\"RO\""}}},
    {"VIIRS",
     {{"Is(f0,\"SVMC\")", "\"M-Band\""},
      {"Is(f0,\"SVDNBC\")", "\"DNB\""},
      {"Begins(f0,\"VRSYCW\",\"VR1YCW\")", "\"Ocean Colour\""},
      {"Is(f0,\"W\")", "\"AMV EDR\""},
      {"Is(o,\"OSPO\")", "\"SST\""}}},
};

// ---- Table 4: product ----------------------------------------------------------------------

const std::vector<SourceRow> kProducts = {
    {"AC SAF", {{nullptr, "N(2,\"_\")"}}},
    {"Active Fires", {{nullptr, "List(J,N(2,\"_\"))"}}},
    {"ALADIN", {{nullptr, "\"HLOS Wind Profiles\""}}},
    {"ASCAT",
     {{"Is(f0,\"ASCA\")", "List(M,N(3,\"_\"))"},
      {"Is(f0,\"ascat\") & Is(F(N(7,\"_\"),0,\".\"),\"coa\")", "\"12.5km\""},
      {"Is(f0,\"ascat\") & Is(F(N(7,\"_\"),0,\".\"),\"250\")", "\"25km\""},
      {"Is(f0,\"W\") & Is(N(-3,\"_\"),\"125\")", "\"12.5km\""},
      {"Is(f0,\"W\") & Is(N(-3,\"_\"),\"250\")", "\"25km\""}}},
    {"Atmosphere",
     {{"Is(H,\"OMI\")", "F(N(2,\"-\"),0,\"_\")"},
      {"Is(H,\"OMPS\")", "F(N(1,\"_\"),0,\"-\")"},
      {"Is(H,\"W\")", "N(-2,\"_\") + \" \" + F(N(-1,\"_\"),0,\".\")"}}},
    {"ATMS|CrIS", {{nullptr, "List(P,F(N(2,\",\"),-2,\"+\")) | N(2,\",\")"}}},
    {"ATOVS",
     {{"Is(f0,\"W\") & Is(N(1,\",\"),\"SOUNDING+SATELLITE\")", "U(F(N(-1,\"_\"),0,\".\"))"},
      {"Is(f0,\"W\")", "U(N(-2,\"_\"))"},
      {"compressed", "U(N(-2,\".\"))"},
      {nullptr, "U(N(-1,\".\"))"}}},
    {"AVHRR", {{"Is(f0,\"W\")", "List(A,F(N(2,\",\"),0,\"+\"))"}, {nullptr, "List(A,F(N(3,\"_\"),0,\".\"))"}}},
    {"BMD",
     {{"Begins(name,\"A\",\"T\")", "\"Product\""},
      {"Begins(x,\"dmn\")", "NE(N(1,\"_\"),\"Product\") | x"},
      {"Begins(name,\"W\")", "NE(N(1,\",\"),\"Product\") | x"},
      {"Begins(name,\"Z\") & Is(F(N(5,\"_\"),0,\",\"),\"O\")", "NE(N(6,\"_\"),\"Product\") | \"Product\""},
      {"Begins(name,\"Z\")", "NE(F(N(5,\"_\"),0,\",\"),\"Product\") | \"Product\""},
      {nullptr, "x"}}},
    {"CFOSAT", {{nullptr, "Is(N(2,\"_\"),\"SWI\") & \"SWIM\" | N(2,\"_\")"}}},
    {"CM SAF", {{nullptr, "Mid(name,5,5)"}}},
    {"DCS", {{"Is(T,\"DCP\")", "F(N(2,\",\"),2,\"+\") | \"Message\""}, {nullptr, "\"Product\""}}},
    {"Dust", {{nullptr, "F(N(5,\"-\"),0,\".\") + \"h\" | \"Product\""}}},
    {"FY-3", {{nullptr, "F(N(5,\"_\",rest),0,\".\")"}}},
    {"GNOMES", {{nullptr, "N(8,\"_\")"}}},
    {"GOME-2|GRAS",
     {{"Is(f0,\"GOME\",\"GRAS\")", "List(M,N(3,\"_\"))"},
      {"Is(f0,\"W\")", "List(U,F(F(N(1,\"_\"),2,\",\"),0,\"+\")) | N(1,\"_\")"}}},
    {"GPM-Core",
     {{"Is(f0,\"W\")", "U(F(N(-1,\"_\"),0,\".\"))"}, {"Begins(N(3,\".\"),\"GPROF\")", "\"GPROF Precipitation\""}}},
    {"H SAF",
     {{"Is(T,\"H14\",\"H15\",\"H26\")", "\"Digital data\""},
      {"Is(T,\"H01\",\"H03B\",\"H08\",\"H10\",\"H18\",\"H60\",\"H63\")", "List(H,F(N(3,\"_\"),0,\".\"))"},
      {"Is(T,\"H02B\")", "List(H,F(N(5,\"_\"),0,\".\"))"},
      {"Is(T,\"H61\",\"H64\",\"H68\",\"H90\")", "List(H,F(N(4,\"_\"),0,\".\"))"},
      {"Is(T,\"H05B\")", "List(H,F(N(4,\"_\"),0,\".\")) + \" \" + N(3,\"_\") + \"h\""},
      {"Is(T,\"H11\",\"H12\",\"H13\",\"H34\",\"H35\") & Is(N(2,\"_\"),\"QC\")", "List(H,F(N(4,\"_\"),0,\".\")) + \" QC\""},
      {"Is(T,\"H11\",\"H12\",\"H13\",\"H34\",\"H35\")", "List(H,F(N(2,\"_\"),0,\".\"))"}}},
    {"IASI",
     {{"Is(N(1,\",\"),\"SOUNDING+SATELLITE\")", "Is(N(-2,\"_\"),\"O\") & \"Product\" | U(N(-2,\"_\"))"},
      {"Is(N(1,\",\"),\"iasi\")", "List(Lo,F(N(2,\",\"),-2,\"+\")) | List(Lo,N(2,\",\"))"}}},
    {"Land",
     {{"Is(f0,\"c\",\"g2\")", "N(4,\"_\")"},
      {"Begins(f0,\"rfe\")", "U(F(N(1,\"-\"),0,\".\")) | U(\"Month_\" + F(N(2,\"_\"),0,\".\")) | U(\"Month\")"},
      {"Is(f0,\"W\")", "\"Soil Moisture Product\""}}},
    {"Landsat", {{nullptr, "F(N(7,\"_\"),0,\".\")"}}},
    {"Lightning", {{nullptr, "\"ATDnet\""}}},
    {"LSA SAF", {{nullptr, "N(5,\"_\")"}}},
    {"MESA", {{"Begins(name,\"MESA-\")", "N(1,\"_\")"}, {"Begins(name,\"MESA_\")", "U(N(3,\"_\"))"}}},
    {"Meteor-M", {{nullptr, "\"L1\""}}},
    {"MODIS",
     {{"Is(f0,\"thin\")", "\"Calibrated Radiances\""},
      {"Is(f0,\"AQUA\",\"TERRA\")", "N(3,\".\") + \" \" + N(4,\".\") + (\" \" + N(6,\".\") | \"\")"},
      {"Begins(f0,\"A\",\"T\")", "N(1,\"_\") + \" \" + N(2,\"_\") + \" \" + F(N(-1,\"_\"),0,\".\")"}}},
    {"MPEF|NWC SAF",
     {{"Is(S,\"MPEF\") | Is(f0,\"W\")", "F(F(N(2,\",\"),1,\"+\"),0,\"_\") | N(2,\",\")"}, {nullptr, "N(2,\"_\")"}}},
    {"O3M SAF", {{nullptr, "N(2,\"_\")"}}},
    {"Ocean",
     {{"Is(f0,\"JA3\")", "Is(N(1,\"_\"),\"OPN\") & \"Poseidon\" | Is(N(1,\"_\"),\"OPR\") & \"SSHA\" | N(1,\"_\")"},
      {"Is(f0,\"global\")", "U(N(1,\"_\"))"},
      {"Is(f0,\"PML\",\"UCT\")", "N(1,\"_\")"},
      {"Is(f0,\"SRL\")", "\"SSHA\""},
      {"Is(f0,\"W\") & Is(T,\"OGDR\")",
       "Is(F(F(N(2,\",\"),0,\"_\"),1,\"+\",rest),\"NRT+SWIM\") & \"SWIM\" | Has(F(F(N(2,\",\"),0,\"_\"),1,\"+\",rest)) & "
       "\"Poseidon\" | F(N(2,\",\"),0,\"_\")"},
      {"Is(f0,\"W\") & Is(T,\"OSCAT\",\"HSCAT\")",
       "Is(N(7,\"_\"),\"250\") & \"Winds 25km\" | Is(N(7,\"_\"),\"500\") & \"Winds 50km\""},
      {"Is(f0,\"W\") & Is(F(F(N(2,\",\"),0,\"_\"),1,\"+\",rest),\"OL+NRT+WV\")", "\"TCWV\""},
      {"Is(f0,\"W\") & Is(F(F(N(2,\",\"),0,\"_\"),1,\"+\",rest),\"NRT\",\"STC\")", "\"SLA\""}}},
    {"OSI SAF", {{nullptr, "F(Strip(N(4,\"-\",rest),\"-\"),0,\"-\")"}}},
    {"Polar Winds", {{nullptr, "List(W,N(2,\".\"))"}}},
    {"ROM SAF",
     {{"Is(f0,\"W\") & Is(T,\"GRM\")", "F(N(-1,\"_\"),0,\".\")"}, {nullptr, "F(N(2,\"-\"),1,\"_\") | N(2,\"-\")"}}},
    {"SAPHIR", {{nullptr, "F(N(-1,\"_\"),0,\".\")"}}},
    {"Sentinel-3|Sentinel-5|Sentinel-6",
     {{"Is(S,\"Sentinel-3\")", "N(3,\"_\")"},
      {"Is(S,\"Sentinel-5\") & Long(name,20)", "Mid(name,13,6)"},
      {"Is(S,\"Sentinel-6\") & Long(name,16)", "Mid(name,10,7)"}}},
    {"Spire", {{"Is(f0,\"W\")", "N(8,\"_\")"}, {"Is(N(2,\"_\"),\"1B\")", "\"L1B\""}}},
    {"SSMIS", {{nullptr, "F(N(2,\",\"),0,\"+\")"}}},
    {"VIIRS",
     {{"Is(f0,\"W\")", "List(P,F(N(2,\",\"),-2,\"+\")) | N(2,\",\")"},
      {"Begins(f0,\"VRSYCW\",\"VR1YCW\")", "\"L2\""},
      {"Is(o,\"OSPO\")", "List(V,F(N(4,\"-\"),1,\"_\")) | N(4,\"-\")"},
      {nullptr, "List(J,N(1,\"_\"))"}}},
    {"MWRI|VASS", {{nullptr, "List(F,F(N(2,\",\"),-2,\"+\")) | N(2,\",\")"}}},
};

// ---- Table 5: time --------------------------------------------------------------------------

const std::vector<SourceRow> kTimes = {
    {"AC SAF", {{nullptr, "Pd(N(4,\"_\"))"}}},
    {"Active Fires", {{nullptr, "P(Mid(N(5,\"_\"),1))"}}},
    {"ALADIN|ATMS|CrIS|GNOMES|IASI|Lightning|MPEF|MWRI|ROM SAF|SAPHIR|SSMIS|VASS", {{nullptr, "P(N(4,\"_\"))"}}},
    {"ASCAT",
     {{"Is(f0,\"ASCA\")", "P(N(8,\"_\"))"},
      {"Is(f0,\"ascat\")", "DT(N(1,\"_\"),N(2,\"_\"))"},
      {"Is(f0,\"W\")", "P(N(4,\"_\"))"}}},
    {"Atmosphere",
     {{"Is(H,\"OMI\")", "O(N(2,\"_\"))"}, {"Is(H,\"OMPS\")", "O(N(3,\"_\"))"}, {"Is(H,\"W\")", "O(N(4,\"_\"))"}}},
    {"ATOVS", {{"Is(f0,\"W\")", "P(N(4,\"_\"))"}, {nullptr, "DT(N(1,\"_\"),N(2,\"_\"))"}}},
    {"AVHRR", {{"Is(f0,\"AVHR\")", "P(N(4,\"_\"))"}, {"Is(f0,\"avhrr\")", "DT(N(1,\"_\"),N(2,\"_\"))"}}},
    {"BMD",
     {{"Begins(x,\"dmn\")", "DT(N(2,\"_\"),N(3,\"_\"))"},
      {"Is(x,\"gts66\")", "D(Mid(N(2,\"_\"),4,4),Mid(N(2,\"_\"),2,2),Left(N(2,\"_\"),2))"},
      {"Begins(name,\"A\",\"T\",\"W\",\"Z\")", "P(N(4,\"_\"))"},
      {"Is(x,\"buf01\",\"fx301\",\"fx401\",\"gts01\",\"gts02\",\"gts05\",\"gts06\",\"gts11\",\"ps401\",\"sat01\")",
       "Y2(N(2,\"-\"))"}}},
    {"CFOSAT", {{"Long(name,56)", "DT(N(-2,\"_\"),F(N(-2,\"_\"),1,\"T\"))"}}},
    {"CM SAF", {{nullptr, "P(Mid(name,10,12))"}}},
    {"DCS", {{"Is(T,\"DCP\")", "P(N(4,\"_\"))"}}},
    {"Dust", {{nullptr, "P(N(0,\"-\"))"}}},
    {"FY-3", {{nullptr, "DT(N(1,\"_\"),N(2,\"_\"))"}}},
    {"GOME-2|GRAS", {{"Is(f0,\"GOME\",\"GRAS\")", "P(N(-1,\"_\"))"}, {"Is(f0,\"W\")", "P(N(4,\"_\"))"}}},
    {"GPM-Core", {{"Is(f0,\"W\")", "P(N(4,\"_\"))"}, {nullptr, "DT(N(4,\".\"),F(N(4,\".\"),1,\"S\"))"}}},
    {"H SAF",
     {{"Is(T,\"H10\",\"H11\",\"H12\",\"H13\",\"H26\",\"H34\",\"H35\")", "Pd(N(1,\"_\"))"},
      {"Is(T,\"H01\",\"H02B\",\"H03B\",\"H05B\",\"H08\",\"H14\",\"H15\",\"H18\",\"H60\",\"H61\",\"H63\",\"H64\",\"H68\","
       "\"H90\")",
       "DT(N(1,\"_\"),N(2,\"_\"))"}}},
    {"Land",
     {{"Begins(f0,\"rfe\")", "D(Left(Mid(N(0,\"-\"),3),4),Mid(Mid(N(0,\"-\"),3),5),\"1\")"},
      {"Is(f0,\"W\")", "P(N(4,\"_\"))"},
      {"Is(f0,\"c\",\"g2\")", "P(N(3,\"_\"))"}}},
    {"Landsat", {{nullptr, "Pd(N(4,\"_\"))"}}},
    {"LSA SAF", {{nullptr, "P(N(6,\"_\"))"}}},
    {"MESA", {{"Begins(name,\"MESA-\")", "Pd(N(2,\"_\"))"}, {"Begins(name,\"MESA_\")", "Pd(N(4,\"_\"))"}}},
    {"Meteor-M",
     {{"Is(T,\"IKFS-2\")", "DT(N(2,\"_\"),N(3,\"_\"))"}, {"Is(T,\"MTVZA-GY\")", "HM(Y2(N(3,\"_\")),N(4,\"_\"))"}}},
    {"MODIS",
     {{"Is(f0,\"thin\")", "YD(Mid(N(1,\".\"),1,4),Mid(N(1,\".\"),5),N(2,\".\"))"},
      {"Is(f0,\"AQUA\",\"TERRA\")", "Pd(N(1,\".\"))"},
      {"Begins(f0,\"A\",\"T\")", "YD(Mid(N(0,\".\"),1,4),Mid(N(0,\".\"),5),\"\")"}}},
    {"NWC SAF",
     {{"Is(f0,\"SAFNWC\")", "P(Mid(name,18,12))"},
      {"Is(f0,\"W\")", "P(N(4,\"_\"))"},
      {nullptr, "DT(N(5,\"_\"),F(N(5,\"_\"),1,\"T\"))"}}},
    {"O3M SAF", {{"Long(N(4,\"_\"),14)", "P(N(4,\"_\"))"}, {nullptr, "P(N(5,\"_\"))"}}},
    {"Ocean",
     {{"Is(f0,\"JA3\",\"SRL\")", "DT(N(4,\"_\"),N(5,\"_\"))"},
      {"Is(f0,\"global\")", "DT(N(-1,\"_\"),Mid(N(-1,\"_\"),9))"},
      {"Is(f0,\"W\")", "P(N(4,\"_\"))"},
      {"Is(f0,\"PML\",\"UCT\")", "P(N(5,\"_\"))"}}},
    {"OSI SAF", {{nullptr, "P(N(5,\"-\"))"}}},
    {"Polar Winds", {{nullptr, "J(N(3,\".\"),Mid(N(4,\".\"),1))"}}},
    {"Sentinel-3|Sentinel-5|Sentinel-6",
     {{"Is(S,\"Sentinel-3\") & Long(name,63)", "DT(Mid(name,48,15),F(Mid(name,48,15),1,\"T\"))"},
      {"Is(S,\"Sentinel-5\") & Long(name,83)", "DT(Mid(name,68,15),F(Mid(name,68,15),1,\"T\"))"},
      {"Is(S,\"Sentinel-6\") & Long(name,33)", "DT(Mid(name,18,15),F(Mid(name,18,15),1,\"T\"))"}}},
    {"Spire", {{"Is(f0,\"W\")", "P(N(4,\"_\"))"}}},
    {"VIIRS",
     {{"Is(f0,\"W\")", "P(N(4,\"_\"))"},
      {"Begins(f0,\"VRSYCW\",\"VR1YCW\")", "J(N(1,\".\"),N(2,\".\"))"},
      {"Is(o,\"OSPO\")", "P(N(0,\"-\"))"},
      {nullptr, "P(Mid(N(6,\"_\"),1))"}}},
};

// ---- Satellite code lists of table 4 -------------------------------------------------------

struct Code {
    // Separates equal codes by the kind of file name they come from: "N20" stands in "V", "A", "W"
    // and "H".
    const char* list;
    const char* code;
    const char* name;
};
// A new satellite needs a row in each list whose names can carry it, and one row per spelling:
// list "A" holds both "N21" and "noaa21" for NOAA-21. Differences in case need no row of their
// own.
const Code kCodes[] = {
    {"J", "npp", "Suomi NPP"}, {"J", "j01", "NOAA-20"}, {"J", "j02", "NOAA-21"}, {"J", "j03", "NOAA-22"},
    {"J", "j04", "NOAA-23"},
    {"P", "npp", "Suomi NPP"}, {"P", "snpp", "Suomi NPP"}, {"P", "noaa20", "NOAA-20"}, {"P", "noaa21", "NOAA-21"},
    {"P", "noaa22", "NOAA-22"}, {"P", "noaa23", "NOAA-23"},
    {"V", "NPP", "Suomi NPP"}, {"V", "N20", "NOAA-20"}, {"V", "N21", "NOAA-21"}, {"V", "N22", "NOAA-22"},
    {"V", "N23", "NOAA-23"},
    {"M", "M01", "Metop-A"}, {"M", "M02", "Metop-B"}, {"M", "M03", "Metop-C"},
    {"U", "METOPA", "Metop-A"}, {"U", "METOPB", "Metop-B"}, {"U", "METOPC", "Metop-C"},
    {"Lo", "metopa", "Metop-A"}, {"Lo", "metopb", "Metop-B"}, {"Lo", "metopc", "Metop-C"},
    {"A", "N18", "NOAA-18"}, {"A", "noaa18", "NOAA-18"}, {"A", "N19", "NOAA-19"}, {"A", "noaa19", "NOAA-19"},
    {"A", "N20", "NOAA-20"}, {"A", "noaa20", "NOAA-20"}, {"A", "N21", "NOAA-21"}, {"A", "noaa21", "NOAA-21"},
    {"A", "N22", "NOAA-22"}, {"A", "noaa22", "NOAA-22"}, {"A", "N23", "NOAA-23"}, {"A", "noaa23", "NOAA-23"},
    {"W", "N18", "NOAA-18"}, {"W", "N19", "NOAA-19"}, {"W", "N20", "NOAA-20"}, {"W", "N21", "NOAA-21"},
    {"W", "N22", "NOAA-22"}, {"W", "N23", "NOAA-23"}, {"W", "AQUA", "Aqua"}, {"W", "TERRA", "Terra"},
    {"W", "NPP", "Suomi NPP"},
    {"F", "fy3c", "FY-3C"}, {"F", "fy3d", "FY-3D"}, {"F", "fy3e", "FY-3E"}, {"F", "fy3f", "FY-3F"},
    {"F", "fy3g", "FY-3G"}, {"F", "fy3h", "FY-3H"},
    {"H", "fdk", "Full Disk"}, {"H", "hea", "Extended Area"}, {"H", "merged", "Merged"}, {"H", "NPP", "Suomi NPP"},
    {"H", "N20", "NOAA-20"}, {"H", "FMI", "FMI"},
};

// The list name has to match exactly, the code without regard to case, so "NPP" and "npp" are the
// same within a list. An unknown list or code gives the empty text, which SAFListLookup uses to go
// on to the next list.
std::string FindCode(const char* list, const std::string& code) {
    for (const Code& c : kCodes)
        if (strcmp(c.list, list) == 0 && strcasecmp(c.code, code.c_str()) == 0) return c.name;
    return {};
}

// ---- Readers -------------------------------------------------------------------------------

std::vector<std::string> Split(const char* keys) {
    std::vector<std::string> out;
    std::string k;
    for (const char* p = keys;; ++p) {
        // The end of the text closes the last key just as "|" does, so "grb|grib" gives two keys
        // and an empty text gives one empty key rather than none.
        if (*p == '|' || !*p) {
            out.push_back(k);
            k.clear();
            if (!*p) break;
        } else {
            k += *p;
        }
    }
    return out;
}

bool KeyMatches(const KeyRow& row, const std::string& text) {
    // One fitting key is enough. A text shorter than a prefix key does not fit: "FY" is not taken
    // by "FY3".
    for (const std::string& key : Split(row.keys))
        if (row.prefix ? strncasecmp(text.c_str(), key.c_str(), key.size()) == 0 && text.size() >= key.size()
                       : strcasecmp(text.c_str(), key.c_str()) == 0)
            return true;
    return false;
}

// No test counts as passed, which lets table rows leave it null. A written test is evaluated like
// any other expression and holds when its value is present.
bool Holds(const char* when, const SAFNameQuery& q) { return !when || SAFExpression::Of(when).Evaluate(q).Present(); }

// Declared ahead because Resolve and Lookup call each other. The calls end after three tables at
// most: the first-field table leads to kWFields, kWFields to kSounding, and kSounding has no "@"
// result. A new "@" row must not lead back to a table already on that path.
std::optional<std::string> Lookup(const KeyTable& table, const SAFNameQuery& q);

std::optional<std::string> Resolve(const KeyRow& row, const SAFNameQuery& q) {
    // Empty and not nullopt: the key was there, only the test failed. Lookup then goes on with the
    // rows below.
    if (!Holds(row.when, q)) return std::string();
    if (strcmp(row.result, "@W") == 0) {
        // Works on the "_" fields, so "W_C_ISFX04_..." is "Lightning" whatever its "," fields
        // hold, even when there are none and the table below would have no key to look up.
        if (Holds(kLightningTest, q)) return std::string("Lightning");
        return Lookup(kWFields, q);
    }
    if (strcmp(row.result, "@SOUNDING") == 0) return Lookup(kSounding, q);
    return std::string(row.result);
}

// nullopt when the key is missing; the empty text when no row gives a source.
std::optional<std::string> Lookup(const KeyTable& table, const SAFNameQuery& q) {
    const SAFValue key = SAFExpression::Of(table.key).Evaluate(q);
    // A missing key is kept apart from one that fits no row, though SAFTableSource turns both into
    // the empty text.
    if (!key.text) return std::nullopt;
    for (const KeyRow& row : table.rows)
        if (KeyMatches(row, *key.text)) {
            // Two rows of one key differ only by their tests ("SING+LEV+SAT").
            std::optional<std::string> result = Resolve(row, q);
            // A source was found, either by the row itself or by the nested table it led to.
            if (result && !result->empty()) return result;
            // A row without a test is final even when its nested table found nothing. Only a row
            // with a test lets the loop continue: for "SING+LEV+SAT" with "EUMS" the "MPEF" row
            // gives the empty text, and the next row gives "NWC SAF".
            if (!row.when) return result;
        }
    return std::string();
}

bool SourceMatches(const char* sources, const SAFNameQuery& q) {
    // A query without a source callback counts as having an empty source. No row looked up by
    // source has an empty key, so nothing matches then.
    const std::string source = q.source ? q.source() : std::string();
    for (const std::string& s : Split(sources))
        if (strcasecmp(s.c_str(), source.c_str()) == 0) return true;
    return false;
}

// The first clause of the source's row whose test holds; nullopt when there is none.
const char* FindClause(const std::vector<SourceRow>& table, const SAFNameQuery& q) {
    for (const SourceRow& row : table) {
        // The source is asked for again for each row tried, so the callback should be cheap to
        // call repeatedly.
        if (!SourceMatches(row.sources, q)) continue;
        // The order of the clauses carries meaning. For "H SAF" products the clause that also asks
        // for "QC" stands ahead of the one with the same product numbers and no such test; the
        // other way round the " QC" ending would never be added.
        for (const Clause& c : row.clauses)
            if (Holds(c.when, q)) return c.then;
        // Later rows are not tried once the source was found, even if they named it again.
        return nullptr;
    }
    return nullptr;
}

// Removes "_" at both ends and leaves those inside: in "__AC_" the first other character is at 2
// and the last at 3, so two characters are kept. A text of nothing but "_" becomes empty.
std::string Trimmed(std::string text) {
    const size_t first = text.find_first_not_of('_');
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of('_');
    return text.substr(first, last - first + 1);
}

// Counts the single keys and not the rows. kWFields has 17 rows with 21 keys, one of them the
// repeated "SING+LEV+SAT", which gives 20.
int KeyCount(const KeyTable& table) {
    int n = 0;
    for (size_t i = 0; i < table.rows.size(); ++i) {
        // A key repeated with another test counts once.
        if (i > 0 && strcmp(table.rows[i].keys, table.rows[i - 1].keys) == 0) continue;
        n += static_cast<int>(Split(table.rows[i].keys).size());
    }
    return n;
}

}  // namespace

std::string SAFListLookup(const std::string& list, const std::string& code) {
    // Takes three lists in turn: "M01" is found in "M", "METOPB" in "U" and "noaa19" only in "A"
    // itself. The result is empty when none of them knows the code.
    if (list == "A") {
        std::string name = FindCode("M", code);
        if (name.empty()) name = FindCode("U", code);
        return name.empty() ? FindCode("A", code) : name;
    }
    if (list == "H") {
        std::string name = FindCode("H", code);
        // The Metop names are not repeated in list "H", so "metopa" is found in "Lo".
        if (name.empty()) name = FindCode("Lo", code);
        // DMSP satellites are named by rule and need no rows: "DMSP17" is cut after four
        // characters and becomes "DMSP-F17". The letters keep the case they had in the code.
        if (name.empty() && code.size() >= 4 && strncasecmp(code.c_str(), "DMSP", 4) == 0)
            name = code.substr(0, 4) + "-F" + code.substr(4);
        return name;
    }
    // Every other list stands alone, with no second list to fall back on.
    return FindCode(list.c_str(), code);
}

std::string SAFTableSource(const std::string& name) {
    // Only the name is filled in. Expressions in the key tables therefore must not rely on the
    // source, the extension or another answer that is given through the query.
    SAFNameQuery q;
    q.name = name;
    std::string source;
    if (name.size() >= 2 && strncasecmp(name.c_str(), "S-", 2) == 0) {
        // Tested apart because kSPrefix has no "CM" row. The other "S-" names go by the text
        // between "-" and "_": "S-OSI_-FRA" gives "OSI" and so "OSI SAF".
        if (strncasecmp(name.c_str(), "S-CM_", 5) == 0) source = "CM SAF";
        else source = Lookup(kSPrefix, q).value_or(std::string());
    } else {
        source = Lookup(kFirstField, q).value_or(std::string());
    }
    // Runs for both kinds of name, but only while the source is empty. "satwnd.bufrcdft" fits no
    // first field and no row of the first step; the second step cuts at "." and finds "satwnd",
    // which gives "Polar Winds", and the loop ends there.
    for (const KeyTable& step : kStageB) {
        if (!source.empty()) break;
        source = Lookup(step, q).value_or(std::string());
    }
    source = Trimmed(source);
    // "Unknown" has no row in the other tables. A file with this source gets its type from the
    // extension alone, the sub-type "Unknown", an empty product and no time.
    return source.empty() ? "Unknown" : source;
}

int32_t SAFExtensionTypeCode(const std::string& ext) {
    // No extension is no type. The keys have no dot, so "nc" gives 6 while ".nc" would give -1.
    if (ext.empty()) return -1;
    for (const Extension& e : kExtensions)
        for (const std::string& key : Split(e.keys))
            if (strcasecmp(key.c_str(), ext.c_str()) == 0) return e.code;
    return -1;
}

int32_t SAFTableTypeCode(const SAFNameQuery& query, std::string ext) {
    // Copied because a rule may replace the extension; the caller's query keeps its own.
    SAFNameQuery q = query;
    q.ext = ext;
    // -1 stands for "not decided yet" in each of the steps below, and for "unknown" when it is
    // returned.
    int32_t code = -1;
    // Applies the first row whose source and test hold: a new extension, then a code.
    auto apply = [&](const std::vector<TypeRow>& rows, bool bySource) {
        // Ends at the first row that fits, even when that row leaves the code at -1, so the rows
        // of one source need tests that tell them apart.
        for (const TypeRow& row : rows) {
            // The rows for "bin" hold for every source. They are applied with bySource false, and
            // their empty source text is not compared.
            if (bySource && !SourceMatches(row.sources, q)) continue;
            if (!Holds(row.when, q)) continue;
            // An expression without text empties the extension, and the extension list then gives
            // -1.
            if (row.ext) q.ext = SAFExpression::Of(row.ext).Evaluate(q).text.value_or(std::string());
            if (row.code) {
                // Sees the extension just replaced. In the first "bin" row the code depends on it:
                // if the expression gives no text, the code stays -1 and the extension list
                // decides, with "grib" leading to 1.
                const SAFValue v = SAFExpression::Of(row.code).Evaluate(q);
                if (v.text && !v.text->empty()) code = std::atoi(v.text->c_str());
            }
            return;
        }
    };
    // First, because the source can overrule the extension: an "LSA SAF" file whose third "-"
    // field begins with "HDF5" gets 3 without the extension being looked at. The "MPEF" rows ask
    // for the product, so the "MPEF" product clauses must not depend on the type.
    apply(kTypeRules, true);
    // The source rules come before this, so a source that has settled its code for "bin" files
    // keeps it.
    if (code == -1 && strcasecmp(q.ext.c_str(), "bin") == 0) apply(kSharedBinRule, false);
    // Uses the extension in its latest state, which may have come from a rule and not from the
    // caller.
    if (code == -1) code = SAFExtensionTypeCode(q.ext);
    return code;
}

std::string SAFTableSubtype(const SAFNameQuery& q) {
    const std::string source = q.source ? q.source() : std::string();
    // These two have no sub-type at all. Returning before the table is searched keeps the answer
    // empty, where the last line would turn it into "Unknown".
    if (strcasecmp(source.c_str(), "Active Fires") == 0 || strcasecmp(source.c_str(), "ALADIN") == 0) return {};
    std::string subtype;
    // No row, no clause that holds and an expression without text all leave the sub-type empty and
    // end as "Unknown". The "IASI" clauses ask for the type, so its type rules must not ask for
    // the sub-type in turn.
    if (const char* then = FindClause(kSubtypes, q)) subtype = SAFExpression::Of(then).Evaluate(q).text.value_or("");
    return subtype.empty() ? "Unknown" : subtype;
}

// Unlike the sub-type, a product that cannot be told is returned as the empty text, and supplying
// a word for it is left to the caller.
std::string SAFTableProduct(const SAFNameQuery& q) {
    const char* then = FindClause(kProducts, q);
    return then ? SAFExpression::Of(then).Evaluate(q).text.value_or(std::string()) : std::string();
}

// Takes the stamp of the evaluated value, where the other lookups take its text, so the
// expressions in kTimes have to end in a function that yields a time. The result is nullopt when
// no clause fits and also when the chosen expression gives no stamp.
std::optional<SAFStamp> SAFTableTime(const SAFNameQuery& q) {
    const char* then = FindClause(kTimes, q);
    if (!then) return std::nullopt;
    return SAFExpression::Of(then).Evaluate(q).stamp;
}

SAFTableSizes GetSAFTableSizes() {
    // The braces set all counts to zero, which the additions below rely on.
    SAFTableSizes sizes{};
    sizes.sPrefixKeys = 1 + KeyCount(kSPrefix);  // "S-CM_" and the looked-up keys
    sizes.firstFieldKeys = KeyCount(kFirstField);
    sizes.wKeys = KeyCount(kWFields);
    sizes.soundingKeys = KeyCount(kSounding);
    for (const KeyTable& step : kStageB) sizes.stageBKeys += KeyCount(step);
    std::string last;
    for (const TypeRow& row : kTypeRules) {
        // Counts a source once for its run of neighbouring rows: the 17 rows of kTypeRules give
        // 10. Rows of one source that were placed apart would be counted again.
        if (last != row.sources) ++sizes.typeSourceRules;
        last = row.sources;
    }
    // The rows for "bin" count together as one rule.
    sizes.typeSharedRules = 1;
    // Counts the spellings and not the codes: the 11 rows hold 28 extensions.
    for (const Extension& e : kExtensions) sizes.extensions += static_cast<int>(Split(e.keys).size());
    // Here and in the next two lines rows are counted, so "ATOVS|MWRI|VASS" is one although it
    // names three sources.
    sizes.subtypeSources = static_cast<int>(kSubtypes.size());
    sizes.productSources = static_cast<int>(kProducts.size());
    sizes.timeSources = static_cast<int>(kTimes.size());
    return sizes;
}

// Collects every text in the tables that is meant for SAFExpression, so that a caller can go
// through them without a file name. Plain results such as "AC SAF" and the "@" names are left out.
// A table added to this file has to be added here as well.
std::vector<const char*> GetSAFTableExpressions() {
    // Stands in no table, as Resolve uses it directly, and so is put in by hand. The pointers
    // refer to string literals and stay valid; a text used in several rows appears several times.
    std::vector<const char*> all = {kLightningTest};
    auto keys = [&](const KeyTable& table) {
        all.push_back(table.key);
        for (const KeyRow& row : table.rows)
            if (row.when) all.push_back(row.when);
    };
    for (const KeyTable* table : {&kSPrefix, &kFirstField, &kWFields, &kSounding}) keys(*table);
    for (const KeyTable& step : kStageB) keys(step);
    // The three texts of a type row can each be null, so each is tested before it is added.
    for (const auto* rules : {&kTypeRules, &kSharedBinRule})
        for (const TypeRow& row : *rules)
            for (const char* text : {row.when, row.code, row.ext})
                if (text) all.push_back(text);
    for (const auto* table : {&kSubtypes, &kProducts, &kTimes})
        for (const SourceRow& row : *table)
            for (const Clause& c : row.clauses) {
                if (c.when) all.push_back(c.when);
                // Added without a test, since each clause has a result.
                all.push_back(c.then);
            }
    return all;
}

}  // namespace halvarn
