#pragma once
// The five name tables of the "EUMETCast" service of the EUMETCast Other files: source, type
// code, sub-type, product and time, each an ordered list of rows written in the expression
// language of missions/saf_rule_expression.h and read in order; the first row whose test holds
// gives the result. Plain functions: the file class caches the answers.
#include <cstdint>
#include <string>
#include <vector>

#include "missions/saf_rule_expression.h"

namespace halvarn {

// Table 1: the source name, leading and trailing "_" removed; "Unknown" when no row gives one.
std::string SAFTableSource(const std::string& name);
// Table 2: the code of the source rules and the shared "bin" rule, then the extension table;
// ext is the extension prepared by the file class, changed where a rule says so. -1 when
// nothing matches.
int32_t SAFTableTypeCode(const SAFNameQuery& query, std::string ext);
// The extension table alone (every service): -1 when ext matches no row.
int32_t SAFExtensionTypeCode(const std::string& ext);
// Table 3: the sub-type; "Unknown" when empty, except for "Active Fires" and "ALADIN"
// (always empty).
std::string SAFTableSubtype(const SAFNameQuery& query);
// Table 4: the product; empty when no row gives one (the file class makes it "Unknown").
std::string SAFTableProduct(const SAFNameQuery& query);
// Table 5: the fields of the time; nullopt when no row applies.
std::optional<SAFStamp> SAFTableTime(const SAFNameQuery& query);

// Row and key counts, so that each table can be laid beside its description.
struct SAFTableSizes {
    int sPrefixKeys, firstFieldKeys, wKeys, soundingKeys, stageBKeys;
    int typeSourceRules, typeSharedRules, extensions;
    int subtypeSources, productSources, timeSources;
};
SAFTableSizes GetSAFTableSizes();
// Every expression text of the tables (each parses, or the table is at fault).
std::vector<const char*> GetSAFTableExpressions();

}  // namespace halvarn
