/*
 * Turns the text of a table row into a tree of nodes and evaluates that tree against one file
 * name. SAFExpression::Of runs the Parser once per text and keeps the tree; Evaluate hands it to
 * an Evaluator, which walks it with the SAFNameQuery and asks the query's callbacks only when a
 * branch needs them. A field the name lacks travels up the tree as a missing value, so a row fails
 * quietly, while a mistake in the row itself throws std::invalid_argument. Date functions only
 * collect fields into a SAFStamp; whether these form a real date is decided later, in
 * SAFStamp::Seconds().
 */
#include "missions/saf_rule_expression.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "foundation/time_ex.h"
#include "transport/acquired_file.h"

namespace halvarn {

// Defined with the tables (missions/saf_name_tables.cpp).
std::string SAFListLookup(const std::string& list, const std::string& code);

// One step of a parsed expression. kOr, kAnd and kCat hold two children, kNot one, and kCall its
// arguments in written order. Nodes are shared as const once built, because the cached tree serves
// many evaluations.
struct SAFExpression::Node {
    enum Kind { kText, kNumber, kName, kCall, kOr, kAnd, kCat, kNot } kind = kText;
    std::string text;  // literal, identifier or function name
    int number = 0;
    std::vector<std::shared_ptr<const Node>> args;
};

namespace {

using Node = SAFExpression::Node;
using NodePtr = std::shared_ptr<const Node>;

bool Same(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// An empty head matches every text.
bool BeginsWith(const std::string& text, const std::string& head) {
    return text.size() >= head.size() && strncasecmp(text.c_str(), head.c_str(), head.size()) == 0;
}

// A slice outside the text is cut short or empty instead of throwing, so callers need not check
// lengths: ("20240131", 6, 2) gives "31" and ("2024", 6, 2) gives "". A negative start moves to 0
// and the count stays as it was.
std::string Substring(const std::string& t, int64_t from, int64_t count) {
    if (from < 0) from = 0;
    if (from >= static_cast<int64_t>(t.size()) || count <= 0) return {};
    return t.substr(static_cast<size_t>(from), static_cast<size_t>(count));
}

// --- Parser --------------------------------------------------------------------------------

const char* const kFunctions[] = {"N",  "F",     "Left",     "Mid",  "U",  "Z",  "NE", "Strip", "Is", "Begins",
                                  "Has", "Long", "Contains", "List", "P",  "Pd", "DT", "O",     "Y2", "J",
                                  "D",   "YD",   "HM"};
const char* const kNames[] = {"name", "f0", "x", "H", "o", "S", "T", "product", "type", "none", "e", "compressed", "rest"};

// Compares with case, unlike Same(): "Left" is a function, "left" is not.
template <size_t N>
bool Known(const char* const (&list)[N], const std::string& word) {
    for (const char* known : list)
        if (word == known) return true;
    return false;
}

// Recursive descent with one method per level, from the loosest binding to the tightest: |, &, +,
// !, then a single term. So a & b + c | d reads as (a & (b + c)) | d. Number and type of the
// arguments are not checked here but when a call is evaluated.
class Parser {
public:
    explicit Parser(const char* text) : p_(text) {}

    NodePtr Parse() {
        NodePtr node = Or();
        Skip();
        // Without this test a row with a stray ")" would parse as its first half and lose the rest
        // unnoticed.
        if (*p_) Fail("trailing text");
        return node;
    }

private:
    [[noreturn]] void Fail(const char* why) const { throw std::invalid_argument(std::string(why) + " at \"" + p_ + "\""); }
    void Skip() {
        while (*p_ == ' ') ++p_;
    }
    // Skips blanks even when c does not follow, which does no harm as blanks mean nothing between
    // terms.
    bool Take(char c) {
        Skip();
        if (*p_ != c) return false;
        ++p_;
        return true;
    }
    // Parses a chain of one operator, with next as the level that binds tighter. The tree grows to
    // the left: a + b + c becomes (a + b) + c.
    NodePtr Binary(Node::Kind kind, NodePtr (Parser::*next)(), char op) {
        NodePtr left = (this->*next)();
        while (Take(op)) {
            auto node = std::make_shared<Node>();
            node->kind = kind;
            node->args = {left, (this->*next)()};
            left = node;
        }
        return left;
    }
    NodePtr Or() { return Binary(Node::kOr, &Parser::And, '|'); }
    NodePtr And() { return Binary(Node::kAnd, &Parser::Cat, '&'); }
    NodePtr Cat() { return Binary(Node::kCat, &Parser::Unary, '+'); }
    NodePtr Unary() {
        if (Take('!')) {
            auto node = std::make_shared<Node>();
            node->kind = Node::kNot;
            // Calls itself, so "!!a" is allowed and gives "1" when a is present.
            node->args = {Unary()};
            return node;
        }
        return Primary();
    }
    NodePtr Primary() {
        Skip();
        auto node = std::make_shared<Node>();
        if (Take('(')) {
            NodePtr inner = Or();
            if (!Take(')')) Fail("missing )");
            return inner;
        }
        if (*p_ == '"') {
            // There is no escape character, so a literal cannot contain a double quote.
            const char* end = std::strchr(p_ + 1, '"');
            if (!end) Fail("open text");
            node->kind = Node::kText;
            node->text.assign(p_ + 1, end);
            p_ = end + 1;
            return node;
        }
        if (*p_ == '-' || std::isdigit(static_cast<unsigned char>(*p_))) {
            char* end = nullptr;
            node->kind = Node::kNumber;
            node->number = static_cast<int>(std::strtol(p_, &end, 10));
            // Reached by a "-" that no digit follows.
            if (end == p_) Fail("bad number");
            p_ = end;
            return node;
        }
        const char* start = p_;
        while (std::isalnum(static_cast<unsigned char>(*p_))) ++p_;
        if (p_ == start) Fail("expected a term");
        node->text.assign(start, p_);
        node->kind = Node::kName;
        // Only the "(" tells a call from a name, and blanks may stand before it.
        if (Take('(')) {
            if (!Known(kFunctions, node->text)) Fail("unknown function");
            node->kind = Node::kCall;
            if (!Take(')')) {
                do node->args.push_back(Or());
                while (Take(','));
                if (!Take(')')) Fail("missing ) of call");
            }
        } else if (!Known(kNames, node->text) && !(node->text.size() <= 2 && std::isupper(static_cast<unsigned char>(node->text[0])))) {
            // Short capitalised names are the satellite code lists of List().
            Fail("unknown name");
        }
        return node;
    }

    // Read position in the caller's text; Fail() quotes the text from here on.
    const char* p_;
};

// --- Evaluation ----------------------------------------------------------------------------

SAFValue Text(std::string t) { return SAFValue{std::move(t), std::nullopt}; }
SAFValue Missing() { return {}; }
SAFValue Yes() { return Text("1"); }
// The text is set to empty beside the stamp, so a date result counts as present even when it is
// undated: in P(a) | P(b) the right side is never evaluated.
SAFValue StampValue(const SAFStamp& s) { return SAFValue{std::string(), s}; }

// Evaluates for one query, which it holds by reference and must not outlive.
class Evaluator {
public:
    explicit Evaluator(const SAFNameQuery& q) : q_(q) {}

    SAFValue Eval(const Node& n) {
        switch (n.kind) {
        case Node::kText: return Text(n.text);
        case Node::kNumber: return Text(std::to_string(n.number));
        case Node::kName: return Name(n.text);
        // An empty text is present and ends the search; use NE() to replace an empty one. The
        // right side is evaluated only when the left is missing, which spares its callbacks.
        case Node::kOr: {
            SAFValue a = Eval(*n.args[0]);
            return a.Present() ? a : Eval(*n.args[1]);
        }
        // The result is the right value itself, not a flag: Is(x,"abcde") & "B" gives "B".
        case Node::kAnd: return Eval(*n.args[0]).Present() ? Eval(*n.args[1]) : Missing();
        case Node::kCat: {
            SAFValue a = Eval(*n.args[0]);
            if (!a.text) return Missing();
            SAFValue b = Eval(*n.args[1]);
            if (!b.text) return Missing();
            return Text(*a.text + *b.text);
        }
        case Node::kNot: return Eval(*n.args[0]).Present() ? Missing() : Yes();
        case Node::kCall: return Call(n);
        }
        return Missing();
    }

private:
    SAFValue Field(const std::string& t, int index, const std::string& separator, bool rest) {
        std::string field;
        if (!CAcquiredFile::GetField(t, index, separator, &field, rest)) return Missing();
        return Text(field);
    }

    SAFValue Name(const std::string& id) {
        const std::string& name = q_.name;
        if (id == "name") return Text(name);
        if (id == "f0") return Field(name, 0, "_", false);
        if (id == "x") return Text(name.substr(0, std::min<size_t>(5, name.size())));
        if (id == "H") return Field(*Field(name, 0, "_", false).text, 0, "-", false);
        if (id == "o") return name.find('-') != std::string::npos ? Field(name, 1, "-", false) : Field(name, 0, "_", false);
        // A callback that is not set reads as the empty text, or as -1 for the type code, so these
        // four names are always present. The callback runs at each use, as no answer is kept here.
        if (id == "S") return Text(q_.source ? q_.source() : std::string());
        if (id == "T") return Text(q_.subtype ? q_.subtype() : std::string());
        if (id == "product") return Text(q_.productText ? q_.productText() : std::string());
        if (id == "type") return Text(std::to_string(q_.typeCode ? q_.typeCode() : -1));
        // Present though empty, so it ends a chain of | with an empty result.
        if (id == "none") return Text({});
        if (id == "e") return Text(q_.ext);
        if (id == "compressed") return q_.compressed ? Yes() : Missing();
        if (id == "rest") return Yes();
        // The parser also lets short capitalised names through for List(); used anywhere else as a
        // value, such a name ends here.
        throw std::invalid_argument("unknown name " + id);
    }

    // An argument left out and one that evaluates to missing look the same to the functions.
    std::optional<std::string> Arg(const Node& n, size_t i) { return i < n.args.size() ? Eval(*n.args[i]).text : std::nullopt; }
    // Takes a literal number only: a computed text throws even when it consists of digits.
    int Int(const Node& n, size_t i) {
        if (i >= n.args.size() || n.args[i]->kind != Node::kNumber) throw std::invalid_argument(n.text + ": number expected");
        return n.args[i]->number;
    }
    // Looks at the written word, not at a value: any other argument in this place leaves the flag
    // off.
    bool RestFlag(const Node& n, size_t i) { return i < n.args.size() && n.args[i]->kind == Node::kName && n.args[i]->text == "rest"; }

    // The date patterns read one slice of a text each.
    static int Slice(const std::string& t, int from, int count) { return SAFLeadingNumber(Substring(t, from, count)); }
    // Reads hhmmss as far as the text goes: "1230" sets 12:30, "123" sets the hour alone. Fields
    // that are not read keep their value.
    static void Clock(SAFStamp& s, const std::string& u) {
        if (u.empty()) return;
        s.hour = Slice(u, 0, 2);
        if (u.size() >= 4) s.minute = Slice(u, 2, 2);
        if (u.size() >= 6) s.second = Slice(u, 4, 2);
    }
    static SAFStamp DateOf(const std::string& t) {
        SAFStamp s;
        if (t.empty()) return s;
        // Set for any non-empty text, digits or not. "abcd" yields a dated stamp of year 0, which
        // Seconds() then refuses.
        s.dated = true;
        s.year = Slice(t, 0, 4);
        s.month = Slice(t, 4, 2);
        s.day = Slice(t, 6, 2);
        return s;
    }

    // Most text functions pass a missing first argument on as missing, so nested calls need no
    // test of their own. Names without a branch here go on to DateCall().
    SAFValue Call(const Node& n) {
        const std::string& f = n.text;
        if (f == "N") {
            return Field(q_.name, Int(n, 0), *Arg(n, 1), RestFlag(n, 2));
        }
        if (f == "F") {
            const auto t = Arg(n, 0);
            return t ? Field(*t, Int(n, 1), *Arg(n, 2), RestFlag(n, 3)) : Missing();
        }
        if (f == "Left") {
            const auto t = Arg(n, 0);
            return t ? Text(Substring(*t, 0, Int(n, 1))) : Missing();
        }
        if (f == "Mid") {
            const auto t = Arg(n, 0);
            if (!t) return Missing();
            // Without a third argument the count is the whole length, which the slice cuts at the
            // end: Mid("abcdef",2) gives "cdef".
            return Text(Substring(*t, Int(n, 1), n.args.size() > 2 ? Int(n, 2) : static_cast<int64_t>(t->size())));
        }
        if (f == "U") {
            auto t = Arg(n, 0);
            if (!t) return Missing();
            // The unsigned char matters: std::toupper is undefined for negative values other than
            // EOF, which a plain char above 127 may become.
            std::transform(t->begin(), t->end(), t->begin(), [](unsigned char c) { return std::toupper(c); });
            return Text(*t);
        }
        if (f == "Z") {
            auto t = Arg(n, 0);
            if (!t) return Missing();
            // Drops one zero at most: "007" becomes "07". Strip() removes the whole run.
            if (!t->empty() && (*t)[0] == '0') t->erase(0, 1);
            return Text(*t);
        }
        if (f == "NE") {
            const auto t = Arg(n, 0);
            if (!t) return Missing();
            // Only an empty text takes the default; a missing one stays missing.
            return t->empty() ? Text(Arg(n, 1).value_or(std::string())) : Text(*t);
        }
        if (f == "Is" || f == "Begins") {
            const auto t = Arg(n, 0);
            if (!t) return Missing();
            for (size_t i = 1; i < n.args.size(); ++i) {
                // Keys are tried in order, and a missing key is passed over.
                const auto key = Arg(n, i);
                if (key && (f == "Is" ? Same(*t, *key) : BeginsWith(*t, *key))) return Yes();
            }
            return Missing();
        }
        if (f == "Strip") {
            auto t = Arg(n, 0);
            const auto c = Arg(n, 1);
            // Only the first character of c counts. With no c, or an empty one, t comes back
            // unchanged.
            if (!t || !c || c->empty()) return t ? Text(*t) : Missing();
            while (!t->empty() && (*t)[0] == (*c)[0]) t->erase(0, 1);
            return Text(*t);
        }
        if (f == "Has") return Arg(n, 0) ? Yes() : Missing();
        if (f == "Long") {
            const auto t = Arg(n, 0);
            return t && static_cast<int64_t>(t->size()) >= Int(n, 1) ? Yes() : Missing();
        }
        if (f == "Contains") {
            const auto t = Arg(n, 0);
            const auto s = Arg(n, 1);
            // Case counts here, unlike in Is and Begins.
            return t && s && t->find(*s) != std::string::npos ? Yes() : Missing();
        }
        if (f == "List") {
            const auto t = Arg(n, 1);
            if (!t) return Missing();
            // The list's name is read from the node without evaluating it, since Name() knows no
            // such identifier.
            return Text(SAFListLookup(n.args[0]->text, *t));
        }
        return DateCall(n);
    }

    // Reads missing texts as empty and always returns a stamp, so a date that cannot be read shows
    // as an undated or unreal stamp, not as a missing value.
    SAFValue DateCall(const Node& n) {
        const std::string& f = n.text;
        auto text = [&](size_t i) { return Arg(n, i).value_or(std::string()); };
        SAFStamp s;
        if (f == "P" || f == "Pd") {
            const std::string t = text(0);
            s = DateOf(t);
            // For "20240131123045" P gives 31 January 2024, 12:30:45, while Pd stops after the
            // day. A text of eight digits leaves P at midnight.
            if (f == "P" && !t.empty()) {
                s.hour = Slice(t, 8, 2);
                if (t.size() >= 12) s.minute = Slice(t, 10, 2);
                if (t.size() >= 14) s.second = Slice(t, 12, 2);
            }
        } else if (f == "DT") {
            s = DateOf(text(0));
            Clock(s, text(1));
        } else if (f == "O") {
            const std::string t = text(0);
            if (!t.empty()) {
                s.dated = true;
                // Positions 4 and 9 are separators, skipped without a look at them:
                // "2024m0131t123045" gives 31 January 2024, 12:30:45.
                s.year = Slice(t, 0, 4);
                s.month = Slice(t, 5, 2);
                s.day = Slice(t, 7, 2);
                s.hour = Slice(t, 10, 2);
                s.minute = Slice(t, 12, 2);
                if (t.size() >= 16) s.second = Slice(t, 14, 2);
            }
        } else if (f == "Y2") {
            const std::string t = text(0);
            if (!t.empty()) {
                s.dated = true;
                // Two-digit years all fall in 2000 to 2099: "2401311230" is 31 January 2024,
                // 12:30.
                s.year = 2000 + Slice(t, 0, 2);
                s.month = Slice(t, 2, 2);
                s.day = Slice(t, 4, 2);
                s.hour = Slice(t, 6, 2);
                s.minute = Slice(t, 8, 2);
            }
        } else if (f == "J" || f == "YD") {
            // J(t, u): year Mid(t,1,4), day of year Mid(t,5,3); YD(year, day of year, u).
            const std::string t = text(0);
            const std::string year = f == "J" ? Substring(t, 1, 4) : t;
            const std::string day = f == "J" ? Substring(t, 5, 3) : text(1);
            // Either part marks the stamp as dated; with the day alone the year stays 0 and
            // Seconds() gives nothing.
            if (!year.empty() || !day.empty()) {
                s.dated = true;
                s.year = SAFLeadingNumber(year);
                s.dayOfYear = SAFLeadingNumber(day);
            }
            // The clock text is argument 1 of J and argument 2 of YD, as J takes year and day from
            // a single text.
            Clock(s, text(2 - (f == "J")));
        } else if (f == "D") {
            s.dated = true;
            s.year = SAFLeadingNumber(text(0));
            s.month = SAFLeadingNumber(text(1));
            s.day = SAFLeadingNumber(text(2));
        } else if (f == "HM") {
            SAFValue date = n.args.empty() ? Missing() : Eval(*n.args[0]);
            if (date.stamp) s = *date.stamp;
            // Clears the clock taken over with the date, so an empty u means midnight and not the
            // earlier time.
            s.hour = s.minute = s.second = 0;
            const std::string u = text(1);
            if (!u.empty()) {
                s.hour = Slice(u, 0, 2);
                s.minute = Slice(u, 2, 2);
            }
        } else {
            // Reached by a function that is listed in kFunctions but has no branch in Call() or
            // here; a new function needs both.
            throw std::invalid_argument("unknown function " + f);
        }
        return StampValue(s);
    }

    const SAFNameQuery& q_;
};

}  // namespace

// Stops at the first other character: "07b" gives 7, and "-5" or " 5" gives 0. The result is never
// negative.
int SAFLeadingNumber(const std::string& text) {
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        // Keeps the next line inside an int: the largest result is 100000000 * 10 + 9.
        if (value > 100000000) break;  // slices are short; this only bounds outside digits
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<int64_t> SAFStamp::Seconds() const {
    int m = month, d = day;
    if (!dated || year < 1) return std::nullopt;
    // A day of year takes precedence over month and day, and is also tried when all three are 0.
    // The results go to local copies, as the stamp itself must not change.
    if (dayOfYear > 0 || (month == 0 && day == 0)) {
        if (!DayOfYearToMonthDay(dayOfYear, year, m, d)) return std::nullopt;
    }
    // A real date and time only: month, day, hour, minute and second within their ranges.
    if (m < 1 || m > 12 || d < 1 || d > GetDaysInMonth(m, year, true) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return UTCSecondsFromDate(year, m, d, hour, minute, second);
}

// The key is the address of the text, not its content, so callers must pass constants that stay in
// place unchanged. The reference remains valid after the lock is released because a std::map does
// not move its elements on insertion.
const SAFExpression& SAFExpression::Of(const char* text) {
    static std::mutex guard;
    static std::map<const char*, SAFExpression> parsed;
    std::lock_guard<std::mutex> hold(guard);
    auto found = parsed.find(text);
    if (found != parsed.end()) return found->second;
    SAFExpression e;
    // A throw here stores nothing, so a malformed text throws again at each call.
    e.root_ = Parser(text).Parse();
    return parsed.emplace(text, std::move(e)).first->second;
}

// Needs an expression obtained from Of(), which alone sets root_.
SAFValue SAFExpression::Evaluate(const SAFNameQuery& query) const { return Evaluator(query).Eval(*root_); }

}  // namespace halvarn
