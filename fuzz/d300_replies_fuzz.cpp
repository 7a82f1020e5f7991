// Feeds received text to the network receiver's readers: every command is answered with the
// input (the replies a receiver sends), so that the JSON readers, the GetModes walk of SetMode,
// the frequency comparison and the site-information and signal texts all read it. Byte 0
// picks the mode the walk looks for.
#include <cstddef>
#include <cstdint>
#include <string>

#include "receivers/device_clock.h"
#include "receivers/orbital_d300_receiver.h"
#include "receivers/receiver_kind_settings.h"

namespace {

using namespace halvarn;

// Answers each message sent with the fuzz input once; nothing waits.
class EchoTransport : public CD300Transport {
public:
    explicit EchoTransport(std::string reply) : reply_(std::move(reply)) {}
    bool Open(const TD300Endpoint&, int64_t, std::string*) override { return open_ = true; }
    bool SendText(const std::string&, int64_t) override {
        pending_ = true;
        return open_;
    }
    Received Receive(std::string* message, int64_t) override {
        if (!pending_) return Received::kTimedOut;
        pending_ = false;
        *message = reply_;
        return Received::kText;
    }
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }

private:
    std::string reply_;
    bool open_ = false, pending_ = false;
};

class InstantClock : public CDeviceClock {
public:
    int64_t NowMs() override { return now_++; }
    void SleepMs(int64_t ms) override { now_ += ms; }

private:
    int64_t now_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int modes[] = {0, 6, 12, 13, 18, 19, 20, 21, 22, 25, 26, 27, 29, 30, 32, 33, 35, 36};
    const int mode = modes[data[0] % (sizeof modes / sizeof modes[0])];
    const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
    InstantClock clock;
    COrbitalD300ReceiverSettings settings(mode);
    COrbitalD300Receiver receiver(std::make_unique<EchoTransport>(reply), &settings, mode);
    receiver.SetClock(&clock);
    receiver.SetMode(mode, 0);
    receiver.SetFrequency(1691.0, 0);
    int readMode = 0;
    double value = 0;
    receiver.GetMode(&readMode, 0);
    receiver.GetOffset(&value, 0);
    std::string text;
    receiver.GetStatusText(&text, 0);
    receiver.Enable(true);
    receiver.Enable(false);
    return 0;
}
