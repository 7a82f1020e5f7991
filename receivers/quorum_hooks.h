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

// Both are set to 1 (clock at 0 degrees, data inverted) unless read back as 1.
bool ProgramClockAndDataPolarity(const CSerialDevice& device, bool readBack, const IntGetter& getClock,
                                 const IntSetter& setClock, const IntGetter& getData, const IntSetter& setData);

}  // namespace halvarn
