/*
 * Shares one process-wide pump between the installer and waiting threads.
 */
#include "layers/message_pump.h"

#include <atomic>

namespace halvarn {
namespace {
std::atomic<MessagePumpFn> g_pump{nullptr};
}

void SetMessagePump(MessagePumpFn pump) { g_pump.store(pump, std::memory_order_release); }

void PumpMessages() {
    // Loaded once, so the pointer tested is the one called.
    if (MessagePumpFn pump = g_pump.load(std::memory_order_acquire)) pump();
}

}  // namespace halvarn
