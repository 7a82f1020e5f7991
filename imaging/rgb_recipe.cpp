/*
 * Resets, copies and archives a colour recipe made of planes that each hold a formula. Archiving
 * goes down from recipe to plane to formula, with a version number leading each record, so the
 * order of reads must match the order of writes at every level. A load fills a separate recipe and
 * assigns it only after the last read, which is why an archive exception leaves the target
 * untouched.
 */
#include "imaging/rgb_recipe.h"

#include <algorithm>
#include <new>

#include "platform/archive_stream.h"
#include "platform/platform_error.h"

namespace halvarn {

namespace {

constexpr int32_t kFormulaVersion = 1;
constexpr int32_t kPlaneVersion = 1;
constexpr int32_t kRecipeVersion = 4;
// The least a stored plane takes: two versions and two empty texts.
constexpr size_t kMinPlaneBytes = 4 + 1 + 4 + 1 + 1;
constexpr const char* kDefaultExpression = "result=enhance(pixel(grey),0,255,1)";

}  // namespace

void CFormula::Reset() {
    expression.clear();
    secondText.clear();
}

void CFormula::Serialize(CArchiveStream& ar) {
    int32_t version = kFormulaVersion;
    if (ar.IsStoring()) {
        ar << version << expression << secondText;
    } else {
        // The version is read to keep the stream in step, but no branch depends on it: every
        // formula record is read with this one layout.
        ar >> version >> expression >> secondText;
    }
}

void CRGBRecipePlane::Copy(const CRGBRecipePlane& other) {
    name = other.name;
    formula.Copy(other.formula);
}

void CRGBRecipePlane::Reset() {
    name.clear();
    formula.Reset();
    formula.SetExpression(kDefaultExpression);
}

void CRGBRecipePlane::Serialize(CArchiveStream& ar) {
    int32_t version = kPlaneVersion;
    if (ar.IsStoring()) {
        ar << version << name;
    } else {
        ar >> version >> name;
    }
    formula.Serialize(ar);
}

void CRGBRecipe::Reset() {
    m_planes.assign(kPlanes, CRGBRecipePlane{});
    for (auto& plane : m_planes) plane.Reset();
    name.clear();
    firstOption = secondOption = combinedOption = 1;
}

void CRGBRecipe::Copy(const CRGBRecipe& other) {
    if (&other == this) return;
    try {
        m_planes.resize(kPlanes);
        const int copied = std::min(other.GetPlaneCount(), kPlanes);
        // Planes the source lacks go back to their reset state instead of keeping what this recipe
        // held before.
        for (int i = 0; i < kPlanes; ++i) {
            if (i < copied)
                m_planes[i].Copy(other.m_planes[i]);
            else
                m_planes[i].Reset();
        }
    } catch (const std::bad_alloc&) {
    }
    name = other.name;
    firstOption = other.firstOption;
    secondOption = other.secondOption;
    combinedOption = other.firstOption && other.secondOption ? 1 : other.combinedOption;
}

CRGBRecipePlane& CRGBRecipe::GetPlane(int index) {
    if (index < 0 || index >= GetPlaneCount()) throw CPlatformException(kE_INVALIDARG, "RGB recipe: no such plane");
    return m_planes[static_cast<size_t>(index)];
}

const CRGBRecipePlane& CRGBRecipe::GetPlane(int index) const { return const_cast<CRGBRecipe*>(this)->GetPlane(index); }

void CRGBRecipe::Serialize(CArchiveStream& ar) {
    if (ar.IsStoring()) {
        ar << kRecipeVersion << static_cast<int32_t>(m_planes.size());
        for (auto& plane : m_planes) plane.Serialize(ar);
        ar << name << firstOption << secondOption << combinedOption;
        return;
    }
    CRGBRecipe in;
    int32_t version = 0;
    int32_t count = 0;
    ar >> version >> count;
    // Dividing the bytes left avoids an overflowing product: with 33 bytes left and 11 as the
    // least per plane, a count of 4 is refused before any plane is read.
    if (count < 0 || static_cast<size_t>(count) > ar.Remaining() / kMinPlaneBytes)
        throw CArchiveException(CArchiveException::kBadFormat, "RGB recipe: bad number of planes");
    for (int32_t i = 0; i < count; ++i) {
        if (i < in.GetPlaneCount()) {
            in.m_planes[static_cast<size_t>(i)].Serialize(ar);
        } else {
            CRGBRecipePlane extra;  // read past and dropped
            extra.Serialize(ar);
        }
    }
    // Version 1 ends after the planes and later versions append fields. Fields an older archive
    // lacks keep their reset values, so a version 3 recipe with both options 0 still loads with
    // combinedOption 1.
    if (version > 1) ar >> in.name;
    if (version > 2) ar >> in.firstOption >> in.secondOption;
    if (version > 3) ar >> in.combinedOption;
    if (in.firstOption && in.secondOption) in.combinedOption = 1;
    *this = std::move(in);
}

}  // namespace halvarn
