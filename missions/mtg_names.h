#pragma once
// The name rules of the MTG imager (FCI) and lightning (LI) product files disseminated by
// EUMETCast, for example
//   W_XX-EUMETSAT-Darmstadt,IMG+SAT,MTI1+FCI-1C-RRAD-FDHSI-FD--CHK-BODY--DIS-NC4E_C_EUMT_
//   20240101120937_IDPFI_OPE_20240101120007_20240101120017_N__O_0073_0001.nc
// The product part is "MTI1+FCI-1C-RRAD-FDHSI-FD--CHK-BODY--DIS-NC4E": split at "+" the
// spacecraft and the instrument part, split at "-" the level (1), product code (2), mode (3),
// coverage (4), "CHK" (6), chunk part (7) and container (10). Fields count from 0 and compare
// without regard to case. Plain functions of a name: the file classes cache their answers.
#include <cstdint>
#include <string>

namespace halvarn {

// Field 1 of the name split at "_", then field 2 of that split at ","; false when missing.
bool MTGProductPart(const std::string& name, std::string* part);
// Field index of the product part split at separator ("-" or "+"); empty when missing.
std::string MTGProductField(const std::string& part, const char* separator, int index);

// The first "-" field of the instrument part ("FCI", "LI").
std::string MTGInstrument(const std::string& part);
// "MTI1" to "MTI4": 68 to 71; -1 otherwise.
int32_t MTGSpacecraftCode(const std::string& part);
// Coverage "FD" 0, "Q4" 1, anything else -1.
int32_t MTGServiceCode(const std::string& part);
// 0 "FDSS", 1 "RSS", anything else "Unknown".
std::string MTGServiceName(int32_t service);
// Coverage "FD" "Full disc", "Q4" "Europe", another non-empty coverage itself; empty when none.
std::string MTGCoverageName(const std::string& part);
// "CHK" in field 6: the chunk part of field 7 ("BODY", "TRAIL"), in upper case; otherwise empty.
std::string MTGChunkPart(const std::string& part);
// Field 10 in upper case ("NC4E", "BUFR", "GRIB", "CAP"); empty when missing.
std::string MTGContainer(const std::string& part);

// The time of field 7 of the name split at "_" (YYYYMMDDhhmmss, UTC) as it stands; false when
// it is not a valid date and time (a day beyond its month included).
bool MTGNameTime(const std::string& name, int64_t* seconds);
// The imager's nominal time: the name's time rounded down within the hour to 10 minutes for
// service 0 and 2.5 minutes for service 1; false as for MTGNameTime.
bool MTGNominalTime(const std::string& name, int32_t service, int64_t* seconds);
// The last "_" field cut at its first "." as a decimal number ("0001.nc" gives 1); 0 when
// there is none.
int32_t MTGChunkNumber(const std::string& name);
// The name (or path) without its last "_" field, with the extension: the name shared by the
// chunks of one repeat cycle ("..._0073_0001.nc" gives "..._0073.nc"); empty when the name has
// no "_" or no extension.
std::string MTGImageBaseName(const std::string& nameOrPath);
// The extension of a name without its dot ("nc" for "x.nc"); empty without one.
std::string MTGExtension(const std::string& name);

// The lightning imager's rules, where they differ from the imager's.
// Coverage "FD" 0, anything else -1.
int32_t MTGLIServiceCode(const std::string& part);
// 0 "FDSS", anything else "Unknown".
std::string MTGLIServiceName(int32_t service);
// Coverage "FD" "Full disc", another non-empty coverage itself; empty when none.
std::string MTGLICoverageName(const std::string& part);
// "LI L2" for level 2 files of the lightning imager; empty otherwise.
std::string MTGLISourceName(const std::string& part);
// Container "NC4E": "CHK" with chunk part "BODY" 0, "TRAIL" 1, anything else 2; another
// container, or none, -1.
int32_t MTGLITypeCode(const std::string& part);
// 0 "Lightning data", 1 "Repeat cycle trailer", 2 "NetCDF data", any other code "Unknown";
// " (%d)" appended on request ("Unknown" only for codes not -1).
std::string MTGLIFileTypeName(int32_t code, bool withCode = false);
// The product name of the product code (field 2): "LFL" "Lightning flashes" and the like,
// an unknown code itself; empty without one.
std::string MTGLIProductName(const std::string& part);

}  // namespace halvarn
