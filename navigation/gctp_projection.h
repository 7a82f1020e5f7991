#pragma once
// One GCTP projection per object. GCTP keeps the projection it was last prepared for in
// static variables (one set per projection), so every call goes through one process-wide lock,
// and a transform first prepares GCTP again when another object of the same projection was
// prepared last. Distinct objects therefore behave as if each had its own GCTP.
#include <cstdint>

namespace halvarn {

class CGctpProjection {
public:
    static constexpr int kParameterCount = 15;

    CGctpProjection() = default;
    CGctpProjection(const CGctpProjection&) = delete;
    CGctpProjection& operator=(const CGctpProjection&) = delete;

    // Prepares the projection (GCTP's forward and inverse initialisation, zone 0); false when
    // GCTP refuses either. The caller checks the codes first: GCTP leaves its error flag
    // unwritten for some codes it does not know.
    bool Prepare(int projectionCode, int spheroidCode, const double parameters[kParameterCount]);
    void Clear() { ready_ = false; }
    bool IsReady() const { return ready_; }

    // Radians and metres; false when not prepared or GCTP cannot transform the point.
    bool Forward(double longitude, double latitude, double* x, double* y) const;
    bool Inverse(double x, double y, double* longitude, double* latitude) const;

    // GCTP's spheroid table: axes in metres and GCTP's sphere radius.
    static void SpheroidAxes(int spheroidCode, double* a, double* b, double* radius);

private:
    // One body per direction: the forward transform, called most, carries no inverse branch.
    template <bool kForward>
    bool Transform(double in1, double in2, double* out1, double* out2) const;

    bool ready_ = false;
    uint64_t stamp_ = 0;  // a new one on every successful Prepare
    int slot_ = 0;        // where the process records which object GCTP is prepared for
    int projectionCode_ = 0;
    int spheroidCode_ = 0;
    double parameters_[kParameterCount] = {};
    // GCTP's transforms for the code (the same functions at every preparation).
    using TransformFunction = long (*)(double, double, double*, double*);
    mutable TransformFunction forward_ = nullptr;
    mutable TransformFunction inverse_ = nullptr;
};

}  // namespace halvarn
