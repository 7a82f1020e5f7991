#pragma once
// Waiting calls of the layers may keep the calling window thread responsive: between polls
// they run the pump that the window layer installs (none in the engine or in tests).
namespace halvarn {

using MessagePumpFn = void (*)();

void SetMessagePump(MessagePumpFn pump);
// Runs the installed pump once, if any.
void PumpMessages();

}  // namespace halvarn
