#pragma once
// RGB recipes as the image-display product's documents carry them: three planes, each with a
// name and a formula, a recipe name and three option flags. This system keeps, copies and
// stores recipes; it neither parses nor evaluates their formulae.
#include <cstdint>
#include <string>
#include <vector>

namespace halvarn {

class CArchiveStream;

// The holder of one formula: its expression text and a second text kept beside it.
class CFormula {
public:
    CFormula() = default;
    CFormula(const CFormula&) = default;
    CFormula& operator=(const CFormula&) = default;
    virtual ~CFormula() = default;

    virtual void Reset();
    void Copy(const CFormula& other) { *this = other; }
    // The formula engine's entry point; the engine belongs to the image-display product, so
    // nothing is kept here.
    void SetExpression(const std::string&) {}
    void Serialize(CArchiveStream& ar);

    std::string expression;
    std::string secondText;
};

class CRGBRecipePlane {
public:
    CRGBRecipePlane() = default;
    CRGBRecipePlane(const CRGBRecipePlane&) = default;
    CRGBRecipePlane& operator=(const CRGBRecipePlane&) = default;
    virtual ~CRGBRecipePlane() = default;

    virtual void Copy(const CRGBRecipePlane& other);
    virtual void Reset();
    void Serialize(CArchiveStream& ar);

    std::string name;
    CFormula formula;
};

class CRGBRecipe {
public:
    static constexpr int kPlanes = 3;

    CRGBRecipe() { Reset(); }
    CRGBRecipe(const CRGBRecipe& other) { Copy(other); }
    CRGBRecipe& operator=(const CRGBRecipe& other) {
        Copy(other);
        return *this;
    }

    void Reset();
    void Copy(const CRGBRecipe& other);
    // Raises CPlatformException (invalid argument) for an index outside the planes.
    CRGBRecipePlane& GetPlane(int index);
    const CRGBRecipePlane& GetPlane(int index) const;
    int GetPlaneCount() const { return static_cast<int>(m_planes.size()); }
    // Archive errors reach the caller; a failed load leaves the recipe as it was.
    void Serialize(CArchiveStream& ar);

    std::string name;
    int32_t firstOption = 1;
    int32_t secondOption = 1;
    int32_t combinedOption = 1;  // forced on whenever both other options are on

private:
    std::vector<CRGBRecipePlane> m_planes;
};

}  // namespace halvarn
