#pragma once
// What the generic machinery needs from the Electro-L mission beside its file class: the
// calibration (type 25; the files carry no table, so values stay counts), the navigation
// (type 9: the segment's lines placed in the whole image by its segment number and LOFF) and
// the available-data tree "Electro".
#include <string>

#include "calibration/tabular_calibration.h"
#include "missions/electro_xrit_file.h"
#include "missions/line_shifted_xrit_navigation.h"
#include "presentation/xrit_available_data.h"

namespace halvarn {

class CElectroXRITCalibration : public CTabularCalibration {
public:
    static constexpr int kTypeCode = 25;
    static constexpr int32_t kVersion = 1;

    CElectroXRITCalibration();
    bool InitialiseFromPlane(CAvailableDataProduct* product, CAcquiredFile* file, CAvailableData* tree) override;
    void Serialize(CArchiveStream& ar) override;
};

class CElectroXRITNavigation : public CLineShiftedXRITNavigation {
public:
    static constexpr int32_t kVersion = 1;

    CElectroXRITNavigation();

    void CopyFrom(const CNavigation& other) override;
    void Reset() override;
    void Serialize(CArchiveStream& ar) override;
    // The xRIT navigation of the records, then the line offset NL x (segment - 1) + LOFF -
    // image lines / 2.
    bool Initialise(CAcquiredFile* file, CAvailableDataProduct* product, CAvailableData* tree) override;

    const TElectroXRITSegmentIdentification& GetSegmentIdentification() const { return segment_; }
    int32_t GetLineOffset() const { return lineOffset_; }

protected:
    // The line offset with both the image structure and the segment identification record; 0
    // otherwise.
    int64_t LineShift() const override;

private:
    TElectroXRITSegmentIdentification segment_;
    int32_t lineOffset_ = 0;
};

class CElectroXRITAvailableData : public CXRITAvailableData {
public:
    explicit CElectroXRITAvailableData(const std::string& folder = {});
    CAcquiredFile* CreateFileObject() override;
    // Image data (type 0) of a product: navigation type 9; null otherwise.
    CNavigation* CreateNavigation(CAcquiredFile* file, CAvailableDataProduct* product) override;
};

}  // namespace halvarn
