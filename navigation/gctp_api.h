#pragma once
// The few entry points of Debian's libgctp the map projections use, declared here instead of
// through its headers (which clash with glibc's sincos and PROJ's proj.h). GCTP is C.
namespace halvarn::gctp {

// A forward (longitude, latitude in radians -> x, y in metres) or inverse transform; 0 on
// success.
using Transform = long (*)(double, double, double*, double*);
// GCTP indexes its transform tables by projection code, up to this one.
constexpr int kTransformSlots = 100;

}  // namespace halvarn::gctp

extern "C" {
void for_init(long outsys, long outzone, double* outparm, long outspheroid, char* fn27, char* fn83, long* iflg,
              halvarn::gctp::Transform for_trans[]);
void inv_init(long insys, long inzone, double* inparm, long inspheroid, char* fn27, char* fn83, long* iflg,
              halvarn::gctp::Transform inv_trans[]);
void sphdz(long isph, double* parm, double* r_major, double* r_minor, double* radius);
}
