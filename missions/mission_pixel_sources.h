#pragma once
// The pixel sources (presentation/pixel_source.h) of the mission classes: each mission's
// registration function enters its own, so the tools that read pixels know every class the
// program files.

namespace halvarn {

// MSG xRIT segments, decompressed by their segment identification record (wavelet, JPEG, T4).
void RegisterMSGPixelSource();
// COMS and GK-2A segments as filed (decrypted and decompressed).
void RegisterCOMSPixelSource();
// GOES LRIT and HRIT segments as filed, and GOES-R ABI level 1b files ("Rad").
void RegisterGOESPixelSources();
// HimawariCast (JMA) segments as filed.
void RegisterJMAPixelSource();
// Electro-L segments, decompressed by their segment identification record like MSG's.
void RegisterElectroPixelSource();

}  // namespace halvarn
