#include "navigation/gctp_projection.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "navigation/gctp_api.h"

namespace halvarn {
namespace {

// What GCTP's static variables hold at the moment, and the lock that guards them.
struct GctpState {
    std::mutex mutex;
    uint64_t preparedStamp = 0;  // 0: nothing of ours prepared
    gctp::Transform forward[gctp::kTransformSlots] = {};
    gctp::Transform inverse[gctp::kTransformSlots] = {};
};

GctpState& State() {
    static GctpState state;
    return state;
}

std::atomic<uint64_t> nextStamp{1};

// Under the lock. False when GCTP refuses the parameters or has no transform for the code.
bool Initialise(GctpState& state, int code, int spheroid, const double* parameters) {
    double copy[CGctpProjection::kParameterCount];
    std::copy(parameters, parameters + CGctpProjection::kParameterCount, copy);
    state.preparedStamp = 0;
    long flag = 0;
    for_init(code, 0, copy, spheroid, nullptr, nullptr, &flag, state.forward);
    if (flag != 0) return false;
    flag = 0;
    inv_init(code, 0, copy, spheroid, nullptr, nullptr, &flag, state.inverse);
    return flag == 0 && state.forward[code] && state.inverse[code];
}

}  // namespace

bool CGctpProjection::Prepare(int projectionCode, int spheroidCode, const double parameters[kParameterCount]) {
    ready_ = false;
    if (projectionCode < 0 || projectionCode >= gctp::kTransformSlots) return false;
    projectionCode_ = projectionCode;
    spheroidCode_ = spheroidCode;
    std::copy(parameters, parameters + kParameterCount, parameters_);
    GctpState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    if (!Initialise(state, projectionCode_, spheroidCode_, parameters_)) return false;
    stamp_ = nextStamp.fetch_add(1);
    state.preparedStamp = stamp_;
    ready_ = true;
    return true;
}

bool CGctpProjection::Transform(bool forward, double in1, double in2, double* out1, double* out2) const {
    if (!ready_) return false;
    GctpState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    if (state.preparedStamp != stamp_) {
        if (!Initialise(state, projectionCode_, spheroidCode_, parameters_)) return false;
        state.preparedStamp = stamp_;
    }
    const gctp::Transform transform = forward ? state.forward[projectionCode_] : state.inverse[projectionCode_];
    double a = 0, b = 0;
    long status = transform(in1, in2, &a, &b);
    // Some of GCTP's inverses divide by the distance from the origin (Wagner VII gives NaN at
    // its centre): a micrometre away the answer is the same to far below a millimetre.
    if (!forward && status == 0 && !(std::isfinite(a) && std::isfinite(b)))
        status = transform(in1 + 1e-6, in2, &a, &b);
    // A NaN is no answer (GCTP's Van der Grinten forward a hair off the equator).
    if (status != 0 || !std::isfinite(a) || !std::isfinite(b)) return false;
    *out1 = a;
    *out2 = b;
    return true;
}

bool CGctpProjection::Forward(double longitude, double latitude, double* x, double* y) const {
    return Transform(true, longitude, latitude, x, y);
}

bool CGctpProjection::Inverse(double x, double y, double* longitude, double* latitude) const {
    return Transform(false, x, y, longitude, latitude);
}

void CGctpProjection::SpheroidAxes(int spheroidCode, double* a, double* b, double* radius) {
    double parameters[kParameterCount] = {};
    std::lock_guard<std::mutex> hold(State().mutex);
    sphdz(spheroidCode, parameters, a, b, radius);
}

}  // namespace halvarn
