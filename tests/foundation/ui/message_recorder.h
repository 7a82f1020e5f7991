#pragma once
// Records every message box a window test raises and answers it as the test says.
#include <string>
#include <vector>

#include "foundation/ui/message_box.h"

namespace halvarn::test {

struct MessageRecorder {
    struct Shown {
        std::string text;
        MessageIcon icon;
        MessageButtons buttons;
    };
    std::vector<Shown> shown;
    int answer = kIdNo;
    MessageRecorder() {
        SetMessageBoxHandler([this](QWidget*, const std::string& text, MessageIcon icon, MessageButtons buttons) {
            shown.push_back({text, icon, buttons});
            return buttons == MessageButtons::kOk ? kIdOk : answer;
        });
    }
    ~MessageRecorder() { SetMessageBoxHandler(nullptr); }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const Shown& s : shown) texts.push_back(s.text);
        return texts;
    }
};

}  // namespace halvarn::test
