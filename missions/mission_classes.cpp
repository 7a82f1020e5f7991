#include "missions/mission_classes.h"

#include <memory>

#include "calibration/calibration.h"
#include "missions/coms_xrit_calibration.h"
#include "missions/coms_xrit_file.h"
#include "missions/coms_xrit_navigation.h"
#include "missions/goes_lrit_file.h"
#include "missions/goes_lrit_navigation.h"
#include "navigation/navigation_factory.h"

namespace halvarn {

namespace {

CCalibration* MakeCOMSCalibration() { return new CCOMSXRITCalibration; }
std::unique_ptr<CNavigation> MakeCOMSNavigation() { return std::make_unique<CCOMSXRITNavigation>(); }
std::unique_ptr<CNavigation> MakeGOESLRITNavigation() { return std::make_unique<CGOESLRITNavigation>(); }

}  // namespace

void RegisterCOMSXRITClasses() {
    RegisterServiceFileClass(CAcquiredFile::kCOMSXRITFile,
                             [](int32_t service) { return new CCOMSXRITFile(service); });
    CCalibration::RegisterType(CCOMSXRITCalibration::kTypeCode, &MakeCOMSCalibration);
    RegisterNavigationType(CNavigation::kTypeCOMSXRIT, &MakeCOMSNavigation);
}

void RegisterGOESLRITClasses() {
    RegisterAcquiredFileClass(CAcquiredFile::kGOESLRITFile, [] { return new CGOESLRITFile; });
    RegisterNavigationType(CNavigation::kTypeGOESLRIT, &MakeGOESLRITNavigation);
}

}  // namespace halvarn
