#pragma once
// The sound of a Critical alarm: the program's alarm sound ("Sounds/Critical alarm.wav" in its
// data folder) through the desktop's sound system, and the bell where that cannot sound (no
// sound device, no sound file, a sound that cannot be played). The bell alone is silenced by
// most desktops and never sounds under Wayland.
#include <functional>
#include <memory>
#include <string>

namespace halvarn {

// Where the sound goes: the desktop's sound system, or a double in tests.
class IAlarmSoundSink {
public:
    virtual ~IAlarmSoundSink() = default;
    // False when the desktop has no sound device.
    virtual bool IsAvailable() = 0;
    // Starts the file playing; false when it cannot be played.
    virtual bool Play(const std::string& file) = 0;
};

// The desktop's sound system (Qt Multimedia); made on the window thread.
std::unique_ptr<IAlarmSoundSink> CreateDesktopSoundSink();

class CAlarmSound {
public:
    // Without a sink, the desktop's; without a bell, the desktop's bell.
    explicit CAlarmSound(std::unique_ptr<IAlarmSoundSink> sink = nullptr, std::function<void()> bell = {});
    ~CAlarmSound();

    // Plays the alarm sound, else rings the bell; true when the sound played.
    bool Sound();
    // The shipped sound; empty when the data folder has none.
    static std::string GetSoundFile();

private:
    std::unique_ptr<IAlarmSoundSink> sink_;
    std::function<void()> bell_;
};

}  // namespace halvarn
