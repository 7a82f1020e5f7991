/*
 * Splits text into key and value statements and builds a data definition, a list of sub-images,
 * from them. The caller's position runs through it all: NextStatement moves it past each
 * statement, and a sub-image's Parse stops before the next key that begins with a dollar sign, so
 * the block's Parse can start the following sub-image there. Each Parse clears its object first
 * and returns 0 when it gets nothing.
 */
#include "transport/statement_block.h"

#include <cctype>
#include <cstdlib>
#include <new>

namespace halvarn {

namespace {

std::string Trim(const std::string& text) {
    const char* space = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Optional sign and leading digits; 0 when there are none. Values beyond 32 bits saturate.
int32_t DecimalInteger(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    // Clamped rather than cast, as a cast would wrap: 4294967301 would become 5.
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace

int CStatementBlock::Parse(const std::string& text, size_t* position) {
    Clear();
    return position && !text.empty() ? 1 : 0;
}

bool CStatementBlock::NextStatement(const std::string& text, size_t* position, std::string* key,
                                    std::string* value) const {
    // The position may be one past the text after a last statement without a terminator; this test
    // catches it before find and substr use it.
    if (!position || !key || !value || *position >= text.size() || m_strOperator.empty()) return false;
    const size_t op = text.find(m_strOperator, *position);
    if (op == std::string::npos) return false;
    const size_t valueStart = op + m_strOperator.size();
    size_t end = text.size();
    // The terminators are tried in their listed order, not by nearness: the first in the list that
    // occurs anywhere behind the operator ends the value. Without one, the value runs to the end
    // of the text.
    for (char terminator : m_strTerminators) {
        const size_t at = text.find(terminator, valueStart);
        if (at != std::string::npos) {
            end = at;
            break;
        }
    }
    *key = Trim(text.substr(*position, op - *position));
    *value = Trim(text.substr(valueStart, end - valueStart));
    *position = end + 1;
    return true;
}

int CXRITDataDefinitionSubImage::KindOfKey(const std::string& key) {
    if (key == "$HALFTONE" || key == "HALFTONE") return kHalftone;
    if (key == "$DISCRETE" || key == "DISCRETE") return kDiscrete;
    if (key == "$OVERLAY" || key == "OVERLAY") return kOverlay;
    return kNone;
}

CStatementBlock& CXRITDataDefinitionSubImage::CopyFrom(const CStatementBlock& other) {
    const auto* sub = dynamic_cast<const CXRITDataDefinitionSubImage*>(&other);
    if (!sub || sub == this) return *this;
    m_nKind = sub->m_nKind;
    m_nBits = sub->m_nBits;
    m_strName = sub->m_strName;
    m_strUnit = sub->m_strUnit;
    m_values = sub->m_values;
    // Relies on m_values being sorted by ascending pixel; an empty map gets the same reversed
    // range that Clear sets.
    m_nMinimum = m_values.empty() ? INT32_MAX : m_values.begin()->first;
    m_nMaximum = m_values.empty() ? INT32_MIN : m_values.rbegin()->first;
    return *this;
}

void CXRITDataDefinitionSubImage::Clear() {
    m_nKind = kNone;
    m_nBits = 0;
    m_strName.clear();
    m_strUnit.clear();
    m_values.clear();
    // A minimum above the maximum marks an empty table and lets the first pixel value set both.
    m_nMinimum = INT32_MAX;
    m_nMaximum = INT32_MIN;
}

int CXRITDataDefinitionSubImage::Parse(const std::string& text, size_t* position) {
    if (!CStatementBlock::Parse(text, position)) return 0;
    std::string key, value;
    if (!NextStatement(text, position, &key, &value)) return 0;
    const int kind = KindOfKey(key);
    if (kind == kNone) return 0;
    m_nKind = kind;
    m_nBits = DecimalInteger(value);
    for (;;) {
        size_t next = *position;
        if (!NextStatement(text, &next, &key, &value)) break;
        if (!key.empty() && key[0] == '$') break;  // the next sub-image's; not consumed
        *position = next;
        if (!key.empty() && (std::isdigit(static_cast<unsigned char>(key[0])) || key[0] == '-' || key[0] == '.')) {
            const int32_t pixel = DecimalInteger(key);
            m_values[pixel] = value;
            if (pixel < m_nMinimum) m_nMinimum = pixel;
            if (pixel > m_nMaximum) m_nMaximum = pixel;
        } else if (key == "_NAME") {
            m_strName = value;
        } else if (key == "_UNIT") {
            m_strUnit = value;
        }
    }
    return 1;
}

CStatementBlock& CXRITDataDefinitionBlock::CopyFrom(const CStatementBlock& other) {
    const auto* block = dynamic_cast<const CXRITDataDefinitionBlock*>(&other);
    if (block && block != this) m_subImages = block->m_subImages;
    return *this;
}

int CXRITDataDefinitionBlock::Parse(const std::string& text, size_t* position) {
    if (!CStatementBlock::Parse(text, position)) return 0;
    try {
        bool first = true;
        for (;;) {
            const size_t start = *position;
            std::string key, value;
            if (!NextStatement(text, position, &key, &value)) break;
            // The first statement must open a sub-image even without a dollar sign; later only a
            // dollar sign does, since a sub-image takes in the other statements itself.
            if (first || (!key.empty() && key[0] == '$')) {
                CXRITDataDefinitionSubImage sub;
                // The sub-image reads its opening statement itself, so it starts again from where
                // that began.
                size_t at = start;
                // An unknown kind ends the parse but keeps the sub-images already read.
                if (!sub.Parse(text, &at)) break;
                m_subImages.push_back(std::move(sub));
                *position = at;
            }
            first = false;
        }
    } catch (const std::bad_alloc&) {
        // No partial list is left behind when memory runs out.
        m_subImages.clear();
        return 0;
    }
    return static_cast<int>(m_subImages.size());
}

}  // namespace halvarn
