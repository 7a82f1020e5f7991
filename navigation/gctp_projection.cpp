#include "navigation/gctp_projection.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <cmath>
#include <mutex>

#include "foundation/biased_lock.h"
#include "navigation/gctp_api.h"

namespace halvarn {
namespace {

// The codes whose GCTP initialisation writes only that projection's own static variables
// (one pair of source files each) keep a slot of their own. Every other code may share state
// with others (the state plane code prepares the transverse Mercator, Lambert, polyconic and
// oblique Mercator ones), so they share one slot that every preparation empties.
constexpr int kSharedSlot = gctp::kTransformSlots;

constexpr std::array<bool, gctp::kTransformSlots> OwningCodes() {
    std::array<bool, gctp::kTransformSlots> owns{};
    for (int code : {3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 16, 17, 18, 19, 21, 25, 27, 28, 29}) owns[code] = true;
    return owns;
}
constexpr std::array<bool, gctp::kTransformSlots> kOwnsItsState = OwningCodes();

int SlotOf(int code) { return kOwnsItsState[static_cast<size_t>(code)] ? code : kSharedSlot; }

// What GCTP's static variables hold at the moment, per slot, and the lock that guards them.
// Objects of different projections therefore never prepare GCTP again when used alternately;
// only objects of one projection with different parameters do. A transform holds the lock for
// a few tens of nanoseconds, mostly from one thread at a time: the biased lock lets that thread
// in without an atomic operation, which alone costs a tenth of a transform.
struct GctpState {
    CBiasedLock lock;
    uint64_t preparedStamp[gctp::kTransformSlots + 1] = {};  // 0: nothing of ours prepared
    gctp::Transform forward[gctp::kTransformSlots] = {};      // GCTP's transform tables
    gctp::Transform inverse[gctp::kTransformSlots] = {};
};

constinit GctpState state;
std::atomic<uint64_t> nextStamp{1};

// Under the lock: what preparing code overwrites is no longer prepared for anyone.
void Forget(int code) {
    const int slot = SlotOf(code);
    if (slot == kSharedSlot) {
        std::fill(std::begin(state.preparedStamp), std::end(state.preparedStamp), 0);
        return;
    }
    state.preparedStamp[slot] = 0;
    state.preparedStamp[kSharedSlot] = 0;
}

// Under the lock. False when GCTP refuses the parameters or has no transform for the code.
bool Initialise(int code, int spheroid, const double* parameters, gctp::Transform* forward,
                gctp::Transform* inverse) {
    double copy[CGctpProjection::kParameterCount];
    std::copy(parameters, parameters + CGctpProjection::kParameterCount, copy);
    Forget(code);
    state.forward[code] = state.inverse[code] = nullptr;
    long flag = 0;
    for_init(code, 0, copy, spheroid, nullptr, nullptr, &flag, state.forward);
    if (flag != 0) return false;
    flag = 0;
    inv_init(code, 0, copy, spheroid, nullptr, nullptr, &flag, state.inverse);
    *forward = state.forward[code];
    *inverse = state.inverse[code];
    return flag == 0 && *forward && *inverse;
}

}  // namespace

bool CGctpProjection::Prepare(int projectionCode, int spheroidCode, const double parameters[kParameterCount]) {
    ready_ = false;
    if (projectionCode < 0 || projectionCode >= gctp::kTransformSlots) return false;
    projectionCode_ = projectionCode;
    spheroidCode_ = spheroidCode;
    std::copy(parameters, parameters + kParameterCount, parameters_);
    std::lock_guard<CBiasedLock> hold(state.lock);
    if (!Initialise(projectionCode_, spheroidCode_, parameters_, &forward_, &inverse_)) return false;
    stamp_ = nextStamp.fetch_add(1);
    slot_ = SlotOf(projectionCode_);
    state.preparedStamp[slot_] = stamp_;
    ready_ = true;
    return true;
}

template <bool kForward>
bool CGctpProjection::Transform(double in1, double in2, double* out1, double* out2) const {
    if (!ready_) return false;
    double a = 0, b = 0;
    long status = 0;
    {
        std::lock_guard<CBiasedLock> hold(state.lock);
        if (state.preparedStamp[slot_] != stamp_) [[unlikely]] {
            if (!Initialise(projectionCode_, spheroidCode_, parameters_, &forward_, &inverse_)) return false;
            state.preparedStamp[slot_] = stamp_;
        }
        const gctp::Transform transform = kForward ? forward_ : inverse_;
        status = transform(in1, in2, &a, &b);
        // Some of GCTP's inverses divide by the distance from the origin (Wagner VII gives NaN
        // at its centre): a micrometre away the answer is the same to far below a millimetre.
        if (!kForward && status == 0 && !(std::isfinite(a) && std::isfinite(b)))
            status = transform(in1 + 1e-6, in2, &a, &b);
    }
    // A NaN is no answer (GCTP's Van der Grinten forward a hair off the equator).
    if (status != 0 || !std::isfinite(a) || !std::isfinite(b)) return false;
    *out1 = a;
    *out2 = b;
    return true;
}

bool CGctpProjection::Forward(double longitude, double latitude, double* x, double* y) const {
    return Transform<true>(longitude, latitude, x, y);
}

bool CGctpProjection::Inverse(double x, double y, double* longitude, double* latitude) const {
    return Transform<false>(x, y, longitude, latitude);
}

void CGctpProjection::SpheroidAxes(int spheroidCode, double* a, double* b, double* radius) {
    double parameters[kParameterCount] = {};
    std::lock_guard<CBiasedLock> hold(state.lock);
    sphdz(spheroidCode, parameters, a, b, radius);
}

}  // namespace halvarn
