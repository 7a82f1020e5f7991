#pragma once
// The small expression language in which the EUMETCast "Other" name tables are written
// (missions/saf_name_tables.cpp), so that each table reads as rows of field expressions.
//
// A value is a text, "missing" (a field the name does not have), or a date stamp. Operators:
//   a | b   a when it is present, else b
//   a & b   b when a is present, else missing (conditions)
//   a + b   concatenation; missing when either is
//   !a      "1" when a is missing, else missing
// Identifiers: name, f0 = N(0,"_"), x = Left(name,5), H = F(N(0,"_"),0,"-"), o = N(1,"-") when
// the name holds a "-" (else f0), S source, T sub-type, type (type code), product (product
// text), e (extension), compressed, none (the empty text), rest (flag of N and F).
// Functions (texts compared without regard to case):
//   N(n,s[,rest]) F(t,n,s[,rest]) Left(t,k) Mid(t,i[,k]) U(t) Z(t) leading "0" dropped
//   NE(t,d) t unless empty (then d)  Strip(t,c) leading c removed  Is(t,k...) Begins(t,k...) Has(t) Long(t,n) Contains(t,s)
//   List(L,t) satellite code list L (J P V M U Lo A W F H) on t, empty when no entry matches
//   Dates: P(t) Pd(t) DT(t,u) O(t) Y2(t) J(t,u) D(y,m,d) YD(y,doy,u) HM(stamp,u)
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace halvarn {

// What an expression may ask of the file beyond its name. Each is asked only when used.
struct SAFNameQuery {
    std::string name;
    std::function<std::string()> source;
    std::function<std::string()> subtype;
    std::function<std::string()> productText;
    std::function<int32_t()> typeCode;
    bool compressed = false;  // "compressed": present when the file is compressed
    std::string ext;          // "e": the extension the type rules work on
};

// Calendar fields read from a name; dated once a date pattern ran on a non-empty text.
struct SAFStamp {
    bool dated = false;
    int year = 0, month = 0, day = 0, dayOfYear = 0;
    int hour = 0, minute = 0, second = 0;
    // Seconds since 1970 (UTC) when the fields form a real date and time.
    std::optional<int64_t> Seconds() const;
};

struct SAFValue {
    std::optional<std::string> text;  // nullopt: missing
    std::optional<SAFStamp> stamp;    // set by the date functions
    bool Present() const { return text.has_value() || stamp.has_value(); }
};

class SAFExpression {
public:
    // Parsed once per text (expressions are table constants); a malformed text is a fault
    // of the table and throws std::invalid_argument.
    static const SAFExpression& Of(const char* text);
    SAFValue Evaluate(const SAFNameQuery& query) const;
    struct Node;

private:
    std::shared_ptr<const Node> root_;
};

// The decimal value of the digits at the start of a text (0 when it starts with none).
int SAFLeadingNumber(const std::string& text);

}  // namespace halvarn
