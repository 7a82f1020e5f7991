#pragma once
// The configuration steps that the Quorum receivers (MetCom and LRD-200B) share, in terms of
// each receiver's own getters and setters: the RF input and downconverter power before the
// signal display, and the clock and data polarity before the offset. With read-back a value
// already right, or one the receiver cannot tell, is left alone; a time-out ends the step.
#include <functional>

#include "receivers/serial_device.h"

namespace halvarn {

using IntGetter = std::function<bool(int*)>;
using IntSetter = std::function<bool(int)>;

bool ProgramInputAndPower(const CSerialDevice& device, bool readBack, int input, const IntGetter& getInput,
                          const IntSetter& setInput, int power, const IntGetter& getPower, const IntSetter& setPower);

// The RF input and downconverter power that the configuration chose (0 or 1 each). The simulator
// borrows both for a while and gives them back, so its changes are temporary and not remembered.
class CQuorumInputAndPower {
public:
    void Clear() { m_nRFInput = m_nDownconverterPower = 0; }
    // send is the receiver's own command for the value.
    bool SetRFInput(int value, bool temporary, const IntSetter& send) {
        return Set(value, temporary, send, &m_nRFInput);
    }
    bool SetDownconverterPower(int value, bool temporary, const IntSetter& send) {
        return Set(value, temporary, send, &m_nDownconverterPower);
    }
    // On: input 1, then power 1. Off: back to the configured power and input (both tried).
    // The setters are the receiver's temporary ones.
    bool SwitchSimulator(int on, const IntSetter& setInput, const IntSetter& setPower) const;

private:
    static bool Set(int value, bool temporary, const IntSetter& send, int* remembered);

    int m_nRFInput = 0;
    int m_nDownconverterPower = 0;
};

// Both are set to 1 (clock at 0 degrees, data inverted) unless read back as 1.
bool ProgramClockAndDataPolarity(const CSerialDevice& device, bool readBack, const IntGetter& getClock,
                                 const IntSetter& setClock, const IntGetter& getData, const IntSetter& setData);

}  // namespace halvarn
