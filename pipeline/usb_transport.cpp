/*
 * Hands out USB transports from one process-wide factory that can be replaced at run time; a mutex
 * guards both the lookup and the replacement, and libusb serves while none is installed.
 */
#include "pipeline/usb_transport.h"

#include <mutex>

namespace halvarn {

namespace {

std::mutex& FactoryMutex() {
    static std::mutex m;
    return m;
}

UsbTransportFactory& Factory() {
    static UsbTransportFactory f;
    return f;
}

}  // namespace

std::unique_ptr<IUsbTransport> CreateUsbTransport() {
    UsbTransportFactory f;
    {
        // The lock covers only the copy, so the factory itself runs unlocked and may call
        // SetUsbTransportFactory without deadlock.
        std::lock_guard<std::mutex> lock(FactoryMutex());
        f = Factory();
    }
    return f ? f() : CreateLibusbTransport();
}

void SetUsbTransportFactory(UsbTransportFactory factory) {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    Factory() = std::move(factory);
}

}  // namespace halvarn
