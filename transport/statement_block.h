#pragma once
// Texts of statements "key operator value terminator", as the image data function record of
// an xRIT file and the JMA files carry them. CStatementBlock cuts such a text into
// statements; CXRITDataDefinitionBlock reads the data definition block of the LRIT/HRIT record
// layouts into sub-images with their value tables.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace halvarn {

class CStatementBlock {
public:
    CStatementBlock(std::string op, std::string terminators)
        : m_strOperator(std::move(op)), m_strTerminators(std::move(terminators)) {}
    virtual ~CStatementBlock() = default;

    // Copies the parsed content (not the operator or the terminators).
    virtual CStatementBlock& CopyFrom(const CStatementBlock&) { return *this; }
    virtual void Clear() {}
    // Parses from *position and leaves it after what was consumed; the base clears and
    // answers 1 when a position is given and the text is not empty, else 0.
    virtual int Parse(const std::string& text, size_t* position);

    // The next statement from *position: key and value trimmed of white space. The value ends
    // at the first character of the terminator set (in the set's order) that occurs at all
    // after the operator, or at the end of the text. False, position unchanged, when no
    // operator follows.
    bool NextStatement(const std::string& text, size_t* position, std::string* key, std::string* value) const;
    int ParseText(const std::string& text) {
        size_t position = 0;
        return Parse(text, &position);
    }

    const std::string& GetOperator() const { return m_strOperator; }
    const std::string& GetTerminators() const { return m_strTerminators; }

private:
    std::string m_strOperator;
    std::string m_strTerminators;
};

class CXRITDataDefinitionSubImage : public CStatementBlock {
public:
    enum Kind { kNone = -1, kHalftone = 0, kDiscrete = 1, kOverlay = 2 };

    CXRITDataDefinitionSubImage() : CStatementBlock(":=", "\r\n") { Clear(); }
    CXRITDataDefinitionSubImage(const CXRITDataDefinitionSubImage& other) : CXRITDataDefinitionSubImage() {
        CopyFrom(other);
    }
    CXRITDataDefinitionSubImage& operator=(const CXRITDataDefinitionSubImage& other) {
        CopyFrom(other);
        return *this;
    }

    CStatementBlock& CopyFrom(const CStatementBlock& other) override;
    void Clear() override;
    // 1 when a sub-image was read: a kind statement first, then its entries up to the next
    // statement whose key begins with "$" (left for the block).
    int Parse(const std::string& text, size_t* position) override;

    // The kind of a kind statement's key; kNone for any other key.
    static int KindOfKey(const std::string& key);

    int32_t m_nKind = kNone;
    int32_t m_nBits = 0;
    std::string m_strName;
    std::string m_strUnit;
    std::map<int32_t, std::string> m_values;
    int32_t m_nMinimum = INT32_MAX;
    int32_t m_nMaximum = INT32_MIN;
};

class CXRITDataDefinitionBlock : public CStatementBlock {
public:
    CXRITDataDefinitionBlock() : CStatementBlock(":=", "\r\n") {}
    explicit CXRITDataDefinitionBlock(const std::string& text) : CXRITDataDefinitionBlock() { ParseText(text); }

    CStatementBlock& CopyFrom(const CStatementBlock& other) override;
    void Clear() override { m_subImages.clear(); }
    // The number of sub-images read (0 is failure).
    int Parse(const std::string& text, size_t* position) override;

    std::vector<CXRITDataDefinitionSubImage> m_subImages;
};

}  // namespace halvarn
