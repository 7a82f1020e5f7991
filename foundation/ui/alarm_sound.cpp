#include "foundation/ui/alarm_sound.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <QApplication>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

#include "platform/program_data.h"

namespace halvarn {
namespace {

bool IsSocket(const std::string& path) {
    struct stat st{};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Whether a sound server (PulseAudio, or PipeWire in its place) may be there to answer. Qt's
// sound system asks the server as it starts and writes a warning to stderr when there is none
// (a station without a desktop session): without one of its sockets it is not asked at all.
bool SoundServerMayAnswer() {
    const char* server = std::getenv("PULSE_SERVER");
    if (server && *server) return true;  // named by the user: the sound system tries it
    std::string runtime;
    if (const char* path = std::getenv("PULSE_RUNTIME_PATH"); path && *path) {
        runtime = path;
    } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
        runtime = std::string(xdg) + "/pulse";
    } else {
        runtime = "/run/user/" + std::to_string(getuid()) + "/pulse";
    }
    return IsSocket(runtime + "/native") || IsSocket("/run/pulse/native") || IsSocket("/var/run/pulse/native");
}

class CDesktopSoundSink : public IAlarmSoundSink {
public:
    bool IsAvailable() override {
        // Asked once: the answer of the sound system is kept by it as well.
        if (!serverChecked_) {
            serverChecked_ = true;
            serverMayAnswer_ = SoundServerMayAnswer();
        }
        return serverMayAnswer_ && !QMediaDevices::defaultAudioOutput().isNull();
    }
    bool Play(const std::string& file) override {
        if (!effect_) effect_ = std::make_unique<QSoundEffect>();
        const QUrl source = QUrl::fromLocalFile(QString::fromStdString(file));
        if (effect_->source() != source) effect_->setSource(source);
        if (effect_->status() == QSoundEffect::Error) return false;
        effect_->play();  // a sound still loading plays once loaded
        return true;
    }

private:
    std::unique_ptr<QSoundEffect> effect_;
    bool serverChecked_ = false;
    bool serverMayAnswer_ = false;
};

}  // namespace

std::unique_ptr<IAlarmSoundSink> CreateDesktopSoundSink() { return std::make_unique<CDesktopSoundSink>(); }

CAlarmSound::CAlarmSound(std::unique_ptr<IAlarmSoundSink> sink, std::function<void()> bell)
    : sink_(sink ? std::move(sink) : CreateDesktopSoundSink()),
      bell_(bell ? std::move(bell) : [] { QApplication::beep(); }) {}

CAlarmSound::~CAlarmSound() = default;

bool CAlarmSound::Sound() {
    const std::string file = GetSoundFile();
    if (!file.empty() && sink_->IsAvailable() && sink_->Play(file)) return true;
    bell_();
    return false;
}

std::string CAlarmSound::GetSoundFile() { return GetProgramDataFile("Sounds/Critical alarm.wav"); }

}  // namespace halvarn
