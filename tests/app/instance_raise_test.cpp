// The local socket over which a second start asks the running instance to raise its window.
#include "app/instance_raise.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <future>

#include "support/test_env.h"

namespace halvarn {
namespace {

// Serves the channel until the asker has its answer (bounded).
bool Serve(CRaiseRequestChannel& channel, std::future<bool>& answer, bool willRaise) {
    bool asked = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd p{channel.Descriptor(), POLLIN, 0};
        if (poll(&p, 1, 100) == 1) asked = channel.TakeRequests(willRaise) || asked;
    }
    return asked;
}

TEST(RaiseRequestChannel, ASecondStartIsAnsweredOnlyWhenTheWindowIsRaised) {
    test::TempDir dir;
    const std::string path = (dir / "Halvarn.raise").string();
    // Nobody listening: no answer, at once.
    EXPECT_FALSE(CRaiseRequestChannel::AskToRaise(path, 2000));
    for (bool willRaise : {true, false}) {
        SCOPED_TRACE(willRaise);
        CRaiseRequestChannel channel;
        ASSERT_TRUE(channel.Listen(path));
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u) << "only the user may connect";
        std::future<bool> answer = std::async(std::launch::async, [&] { return CRaiseRequestChannel::AskToRaise(path, 10000); });
        EXPECT_TRUE(Serve(channel, answer, willRaise));
        EXPECT_EQ(answer.get(), willRaise);
    }
    struct stat st {};
    EXPECT_NE(stat(path.c_str(), &st), 0) << "the socket goes with the channel";
}

}  // namespace
}  // namespace halvarn
