#pragma once
// The mission classes this library enters in the factories of the lower libraries. The
// program (and every test or tool that needs them) calls these once at start-up; calling
// them again is harmless.

namespace halvarn {

// COMS and GK-2A: file class 140 made by the GK-2A transport layers with their service,
// calibration type 24 and navigation type 8, and their pixel source.
void RegisterCOMSXRITClasses();
// GOES LRIT and HRIT: file class 120 in the acquired-file factory and the GOES LRIT
// navigation (type 4); the pixel sources of GOES xRIT segments and ABI level 1b files.
void RegisterGOESLRITClasses();

// JMA (HimawariCast, MTSAT): file class 130 in the acquired-file factory, calibration type 13
// and navigation type 5.
void RegisterJMAXRITClasses();

// Electro-L: file class 150 (made by the Electro transport layers through the service-aware
// registration, and by the acquired-file factory), calibration type 25 and navigation type 9.
void RegisterElectroXRITClasses();

// MSG: the SEVIRI (2), GOES relay (15) and Meteosat relay (16) calibrations and the MSG
// navigation (type 2). RegisterMSGXRITFileClasses calls it.
void RegisterMSGCalibrationsAndNavigation();

// MTG FCI: file class 20 made by the MTG FCI transport layer, calibration type 38,
// navigation type 12, and the JPEG-LS HDF5 filter its chunks need.
void RegisterMTGFCIClasses();
// MTG LI: file class 21 made by the MTG LI transport layer.
void RegisterMTGLIClasses();

// EUMETCast Other: file class 10 (SAF products, GOES-R, GVAR and UNS files by their names).
void RegisterEUMETCastSAFClasses();

}  // namespace halvarn
