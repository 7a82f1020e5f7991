/*
 * Connects the mission classes to the factories of the lower libraries by entering a maker
 * function under each class or type code. Each Register function handles one mission and enters
 * what that mission has of file class, calibrations, navigation and pixel source. The factories
 * can make these objects by code only after the matching function has run, so registration belongs
 * before the first file is opened.
 */
#include "missions/mission_classes.h"

#include <memory>

#include "calibration/calibration.h"
#include "missions/coms_xrit_calibration.h"
#include "missions/coms_xrit_file.h"
#include "missions/coms_xrit_navigation.h"
#include "missions/electro_xrit_classes.h"
#include "missions/electro_xrit_file.h"
#include "missions/eumetcast_saf_file.h"
#include "missions/goes_lrit_file.h"
#include "missions/goes_lrit_navigation.h"
#include "missions/mission_pixel_sources.h"
#include "missions/jma_xrit_calibration.h"
#include "missions/jma_xrit_file.h"
#include "missions/jma_xrit_navigation.h"
#include "missions/msg_relay_calibrations.h"
#include "missions/mtg_fci_calibration.h"
#include "missions/mtg_fci_file.h"
#include "missions/mtg_fci_navigation.h"
#include "missions/mtg_li_file.h"
#include "missions/msg_xrit_navigation.h"
#include "missions/seviri_calibration.h"
#include "navigation/navigation_factory.h"
#include "platform/jpegls_filter/jpegls_filter.h"

namespace halvarn {

namespace {

CCalibration* MakeCOMSCalibration() { return new CCOMSXRITCalibration; }
std::unique_ptr<CNavigation> MakeCOMSNavigation() { return std::make_unique<CCOMSXRITNavigation>(); }
// Gives each calibration class its own plain function whose address the registry can hold. T needs
// a default constructor and must derive from CCalibration. The object is handed out as a raw
// pointer, unlike the navigations, which travel in a unique_ptr.
template <class T>
CCalibration* MakeCalibration() {
    return new T;
}
std::unique_ptr<CNavigation> MakeMSGNavigation() { return std::make_unique<CMSGXRITNavigation>(); }
std::unique_ptr<CNavigation> MakeGOESLRITNavigation() { return std::make_unique<CGOESLRITNavigation>(); }
std::unique_ptr<CNavigation> MakeMTGFCINavigation() { return std::make_unique<CMTGFCINavigation>(); }
std::unique_ptr<CNavigation> MakeElectroNavigation() { return std::make_unique<CElectroXRITNavigation>(); }
std::unique_ptr<CNavigation> MakeJMANavigation() { return std::make_unique<CJMAXRITNavigation>(); }

}  // namespace

// The service passed by the transport layer reaches the file's constructor here; the other
// service-aware registrations in this unit ignore it.
void RegisterCOMSXRITClasses() {
    RegisterServiceFileClass(CAcquiredFile::kCOMSXRITFile,
                             [](int32_t service) { return new CCOMSXRITFile(service); });
    CCalibration::RegisterType(CCOMSXRITCalibration::kTypeCode, &MakeCOMSCalibration);
    RegisterNavigationType(CNavigation::kTypeCOMSXRIT, &MakeCOMSNavigation);
    RegisterCOMSPixelSource();
}

// Enters neither a file class nor a pixel source; the latter comes from RegisterMSGPixelSource.
void RegisterMSGCalibrationsAndNavigation() {
    CCalibration::RegisterType(CCalibration::kTypeSEVIRI, &MakeCalibration<CSEVIRICalibration>);
    CCalibration::RegisterType(CMSGXRITGOESCalibration::kTypeCode, &MakeCalibration<CMSGXRITGOESCalibration>);
    CCalibration::RegisterType(CMSGXRITMeteosatCalibration::kTypeCode, &MakeCalibration<CMSGXRITMeteosatCalibration>);
    RegisterNavigationType(CNavigation::kTypeMSGXRIT, &MakeMSGNavigation);
}

void RegisterGOESLRITClasses() {
    RegisterAcquiredFileClass(CAcquiredFile::kGOESLRITFile, [] { return new CGOESLRITFile; });
    RegisterNavigationType(CNavigation::kTypeGOESLRIT, &MakeGOESLRITNavigation);
    // Also enters the ABI level 1b source, which is keyed to the EUMETCast SAF file class rather
    // than to the GOES LRIT one.
    RegisterGOESPixelSources();
}

void RegisterMTGFCIClasses() {
    RegisterServiceFileClass(CAcquiredFile::kMTGFCIFile, [](int32_t) { return new CMTGFCIFile; });
    CCalibration::RegisterType(CMTGFCICalibration::kTypeCode, &MakeCalibration<CMTGFCICalibration>);
    RegisterNavigationType(CNavigation::kTypeMTGFCI, &MakeMTGFCINavigation);
    RegisterJPEGLSFilter();
}

void RegisterMTGLIClasses() {
    RegisterServiceFileClass(CAcquiredFile::kMTGLIFile, [](int32_t) { return new CMTGLIFile; });
}

void RegisterJMAXRITClasses() {
    // Made without arguments, so the spacecraft is not fixed and the service follows from the bits
    // per pixel on opening. The pixel source makes its own files with the HimawariCast code
    // instead.
    RegisterAcquiredFileClass(CAcquiredFile::kJMAXRITFile, [] { return new CJMAXRITFile; });
    // CJMAXRITFile::CreateCalibration asks for this type through a constant of its own, so a
    // change of code must be made in both places.
    CCalibration::RegisterType(CJMAXRITCalibration::kTypeCode, &MakeCalibration<CJMAXRITCalibration>);
    RegisterNavigationType(CNavigation::kTypeJMAXRIT, &MakeJMANavigation);
    RegisterJMAPixelSource();
}

void RegisterElectroXRITClasses() {
    RegisterServiceFileClass(CAcquiredFile::kElectroXRITFile, [](int32_t) { return new CElectroXRITFile; });
    CCalibration::RegisterType(CElectroXRITCalibration::kTypeCode, &MakeCalibration<CElectroXRITCalibration>);
    RegisterNavigationType(CNavigation::kTypeElectroXRIT, &MakeElectroNavigation);
    RegisterElectroPixelSource();
}

// Only the file class is entered here; pixels of these files also need RegisterGOESLRITClasses,
// which registers the source for this class.
void RegisterEUMETCastSAFClasses() {
    RegisterAcquiredFileClass(CAcquiredFile::kEUMETCastSAFFile, [] { return new CEUMETCastSAFFile; });
}

}  // namespace halvarn
