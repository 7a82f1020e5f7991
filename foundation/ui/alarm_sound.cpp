#include "foundation/ui/alarm_sound.h"

#include <QApplication>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

#include "platform/program_data.h"

namespace halvarn {
namespace {

class CDesktopSoundSink : public IAlarmSoundSink {
public:
    bool IsAvailable() override { return !QMediaDevices::defaultAudioOutput().isNull(); }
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
