#pragma once
// How one value of a receiver or downconverter is programmed: without read-back it is written;
// with read-back it is read first, and written only when it was read and differs (a value
// that cannot be read is left as it is).
#include "receivers/serial_device.h"

namespace halvarn {

enum class ValueOutcome {
    kDone,      // written, already right, or left unread
    kFailed,    // the write failed: the configuration fails
    kTimedOut,  // the device did not answer in time: the configuration fails and stops
};

template <class T, class Getter, class Setter>
ValueOutcome ProgramValue(const CSerialDevice& device, bool readBack, const T& wanted, Getter get, Setter set) {
    if (readBack) {
        T current{};
        if (!get(&current)) return device.IsTimedOut() ? ValueOutcome::kTimedOut : ValueOutcome::kDone;
        if (current == wanted) return ValueOutcome::kDone;
    }
    if (set(wanted)) return ValueOutcome::kDone;
    return device.IsTimedOut() ? ValueOutcome::kTimedOut : ValueOutcome::kFailed;
}

}  // namespace halvarn
