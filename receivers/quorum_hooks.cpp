/*
 * Brings pairs of receiver settings to wanted values through getters and setters supplied by the
 * caller, so no command text appears here. The configuration steps can read a value first, send it
 * only if it differs, and then turn to the second value. They ask the device whether an exchange
 * timed out, to tell a silent receiver from one that merely refused.
 */
#include "receivers/quorum_hooks.h"

namespace halvarn {

bool ProgramInputAndPower(const CSerialDevice& device, bool readBack, int input, const IntGetter& getInput,
                          const IntSetter& setInput, int power, const IntGetter& getPower, const IntSetter& setPower) {
    bool result = true;
    bool send = true;
    if (readBack) {
        int current = -1;
        if (getInput(&current)) {
            send = current != input;
        } else {
            if (device.IsTimedOut()) return false;
            send = false;
        }
    }
    if (send && !setInput(input)) {
        // A refusal is kept in result while the power is still tried; a time-out ends the step.
        result = false;
        if (device.IsTimedOut()) return false;
    }
    send = true;
    if (readBack) {
        int current = -1;
        if (!getPower(&current)) return device.IsTimedOut() ? false : result;
        send = current != power;
    }
    if (send && !setPower(power)) return false;
    return result;
}

bool CQuorumInputAndPower::Set(int value, bool temporary, const IntSetter& send, int* remembered) {
    if (value != 0 && value != 1) return false;
    if (!send(value)) return false;
    // Stored only once accepted, so a refused command leaves the earlier value to go back to.
    if (!temporary) *remembered = value;
    return true;
}

bool CQuorumInputAndPower::SwitchSimulator(int on, const IntSetter& setInput, const IntSetter& setPower) const {
    if (on) return setInput(1) && setPower(1);
    const bool power = setPower(m_nDownconverterPower);
    // setInput stands before && so that it runs even when the power command failed.
    return setInput(m_nRFInput) && power;
}

bool ProgramClockAndDataPolarity(const CSerialDevice& device, bool readBack, const IntGetter& getClock,
                                 const IntSetter& setClock, const IntGetter& getData, const IntSetter& setData) {
    bool result = true;
    bool send = true;
    if (readBack) {
        int current = -1;
        if (getClock(&current)) {
            send = current != 1;
        } else {
            if (device.IsTimedOut()) return false;
            send = false;
        }
    }
    if (send && !setClock(1)) {
        result = false;
        if (device.IsTimedOut()) return false;
    }
    if (readBack) {
        int current = -1;
        // Without a time-out, a clock refusal from above is still reported through result.
        if (!getData(&current)) return device.IsTimedOut() ? false : result;
        if (current == 1) return result;
    }
    if (!setData(1)) return false;
    return result;
}

}  // namespace halvarn
