// What an ingester page shows of its ingester's state: the buttons, the state text and the
// tab image for each combination of the seven answers.
#include <gtest/gtest.h>

#include "app/ingester_state.h"

namespace halvarn {
namespace {

struct StateCase {
    const char* what;
    IngesterStateAnswers state;
    bool locked;
    IngesterButtons buttons;
    const char* text;  // "" keeps the shown text
    int image;         // from last image 3
};

IngesterStateAnswers State(bool starting, bool running, bool pausing, bool paused, bool resuming, bool stopping,
                           bool stopped) {
    return {starting, running, pausing, paused, resuming, stopping, stopped};
}

TEST(IngesterPageState, ButtonsTextAndTabImageFollowTheStateTable) {
    const StateCase cases[] = {
        {"stopped", State(false, false, false, false, false, false, true), false, {true, false, false, false},
         "Not ingesting", 0},
        {"stopped, locked", State(false, false, false, false, false, false, true), true, {false, false, false, false},
         "Not ingesting", 0},
        {"starting", State(true, false, false, false, false, false, false), false, {false, true, true, false}, "", 1},
        {"starting with all still stopped", State(true, false, false, false, false, false, true), false,
         {false, false, true, false}, "", 1},
        {"running", State(false, true, false, false, false, false, false), false, {false, true, true, false},
         "Ingesting", 4},
        {"running, locked", State(false, true, false, false, false, false, false), true, {false, false, false, false},
         "Ingesting", 4},
        {"pausing", State(false, true, true, false, false, false, false), false, {false, true, false, false}, "", 4},
        {"paused", State(false, true, false, true, false, false, false), false, {false, true, false, true}, "Paused",
         1},
        {"resuming", State(false, true, false, true, true, false, false), false, {false, true, false, false},
         "Paused", 1},
        {"stopping", State(false, true, false, false, false, true, false), false, {false, false, false, false}, "", 4},
        {"part stopped", State(false, false, false, false, false, false, false), false, {true, true, false, false},
         "", 1},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ButtonsFor(c.state, c.locked), c.buttons);
        EXPECT_EQ(StateTextFor(c.state), c.text);
        EXPECT_EQ(NextTabImage(c.state, 3), c.image);
    }
    // A running ingester's tab goes round images 2 to 5.
    const IngesterStateAnswers running = State(false, true, false, false, false, false, false);
    int image = 0;
    std::vector<int> seen;
    for (int i = 0; i < 6; ++i) seen.push_back(image = NextTabImage(running, image));
    EXPECT_EQ(seen, (std::vector<int>{2, 3, 4, 5, 2, 3}));
    // While an output job waits for its storage it goes round the red images 6 to 9, and back.
    seen.clear();
    for (bool waiting : {true, true, true, true, true, false}) seen.push_back(image = NextTabImage(running, image, waiting));
    EXPECT_EQ(seen, (std::vector<int>{6, 7, 8, 9, 6, 2}));
    // Without an ingester only "stopped" is true.
    EXPECT_EQ(AskIngesterState(nullptr), State(false, false, false, false, false, false, true));
}

}  // namespace
}  // namespace halvarn
