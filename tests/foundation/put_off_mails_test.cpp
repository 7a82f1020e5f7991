// Which put-off alarm mail is tried when: a relay that balks at an address is asked about it a
// pass at a time, wherever in the exchange it puts the mails off; once it takes mail they go in
// the order raised; mails it puts off one by one (a content filter, a greylist by message) hold
// back no later one, each offered when it comes and tried once a round.
#include "foundation/put_off_mails.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace halvarn {
namespace {

constexpr int kRetryMs = 60000;

AlarmMail Mail(uint64_t order, const std::string& to = "ops@example.org") {
    AlarmMail mail;
    mail.to = to;
    mail.order = order;
    return mail;
}

// What a relay answers a mail: taken, or put off before or at the end of its data.
enum class Answer { Take, PutOffBefore, PutOffAtEnd };
using Relay = std::function<Answer(uint64_t order, int64_t nowMs)>;

// A queue's sender over the put-off state, 100 ms a step: new mails go as they come unless the
// relay balks at their address; the passes due are made, each on one connection.
class Sender {
public:
    Sender(CPutOffMails& putOff, Relay relay) : putOff_(putOff), relay_(std::move(relay)) {}

    void Raise(uint64_t order, int64_t nowMs) {
        raisedAt_[order] = nowMs;
        AlarmMail mail = Mail(order);
        if (putOff_.Balks(mail.to)) {
            putOff_.Join(std::move(mail), nowMs);
            return;
        }
        connections_.push_back(nowMs);
        const Answer answer = Ask(order, nowMs);
        if (answer != Answer::Take) putOff_.Add(std::move(mail), answer == Answer::PutOffAtEnd, nowMs);
    }

    // The passes due now; the orders tried.
    std::vector<uint64_t> Step(int64_t nowMs) {
        std::vector<uint64_t> tried;
        putOff_.StartRounds(nowMs);
        while (const auto pick = putOff_.Next()) {
            AlarmMail mail = putOff_.Take(*pick);
            tried.push_back(mail.order);
            const Answer answer = Ask(mail.order, nowMs);
            if (answer == Answer::Take) putOff_.Taken(*pick, nowMs);
            else putOff_.PutOffAgain(std::move(mail), *pick, answer == Answer::PutOffAtEnd, nowMs);
        }
        if (!tried.empty()) connections_.push_back(nowMs);
        return tried;
    }

    // The most connections in any minute before untilMs.
    size_t BusiestMinute(int64_t untilMs = INT64_MAX) const {
        size_t most = 0;
        for (const int64_t from : connections_)
            most = std::max<size_t>(most, std::count_if(connections_.begin(), connections_.end(), [&](int64_t t) {
                                        return t >= from && t < from + 60000 && t < untilMs;
                                    }));
        return most;
    }
    const std::vector<uint64_t>& Taken() const { return taken_; }
    int64_t WaitOf(uint64_t order) const { return takenAt_.at(order) - raisedAt_.at(order); }
    size_t TriesOf(uint64_t order) const { return tries_.count(order) ? tries_.at(order) : 0; }

private:
    Answer Ask(uint64_t order, int64_t nowMs) {
        ++tries_[order];
        const Answer answer = relay_(order, nowMs);
        if (answer == Answer::Take) {
            taken_.push_back(order);
            takenAt_[order] = nowMs;
        }
        return answer;
    }

    CPutOffMails& putOff_;
    Relay relay_;
    std::vector<int64_t> connections_;
    std::vector<uint64_t> taken_;
    std::map<uint64_t, int64_t> raisedAt_, takenAt_;
    std::map<uint64_t, size_t> tries_;
};

// Raises a mail every `every` ms from 20 s to `lastAtMs`, steps to `untilMs`; the mails raised.
uint64_t RaiseEvery(Sender& sender, int every, int64_t lastAtMs, int64_t untilMs) {
    uint64_t order = 0;
    for (int64_t now = 0; now <= untilMs; now += 100) {
        if (now >= 20000 && now <= lastAtMs && now % every == 0) sender.Raise(++order, now);
        sender.Step(now);
    }
    return order;
}

std::vector<uint64_t> OneTo(uint64_t last) {
    std::vector<uint64_t> all(last);
    for (uint64_t i = 0; i < last; ++i) all[i] = i + 1;
    return all;
}

// A relay that puts off every mail for 240 s, wherever in the exchange, with a new alarm every
// 10 s, or five a second: the relay is asked on at most 7 connections in any minute (a new
// mail's pass at most every tenth of a minute, and the round's); once it takes mail every mail
// goes in the order raised.
TEST(PutOffMails, ARelayThatBalksIsAskedAPassAtATimeAndTakesTheMailsInOrder) {
    for (const int every : {10000, 200})
        for (const Answer balk : {Answer::PutOffBefore, Answer::PutOffAtEnd}) {
            SCOPED_TRACE(balk == Answer::PutOffAtEnd ? "at the end of the data" : "before the data");
            SCOPED_TRACE(every);
            CPutOffMails putOff(kRetryMs);
            Sender sender(putOff, [&](uint64_t, int64_t now) { return now < 240000 ? balk : Answer::Take; });
            const uint64_t raised = RaiseEvery(sender, every, 330000, 400000);
            EXPECT_LE(sender.BusiestMinute(240000), 7u);
            EXPECT_GE(sender.BusiestMinute(240000), 6u);  // new alarms asked about the oldest
            EXPECT_EQ(sender.Taken(), OneTo(raised));
            EXPECT_TRUE(putOff.Empty());
        }
}

// A content filter that puts off at the end of their data the mails numbered 3, 6 or 9 in each
// ten for 300 s, an alarm every 10 s: every other goes within a pass's spacing of being raised,
// each put-off one is tried about once a round and goes once the filter lets it through, and a
// minute sees 6 new mails' connections and the round's.
TEST(PutOffMails, MailsPutOffOneByOneHoldBackNoLaterOne) {
    CPutOffMails putOff(kRetryMs);
    const auto filtered = [](uint64_t order) { return order % 10 == 3 || order % 10 == 6 || order % 10 == 9; };
    Sender sender(putOff, [&](uint64_t order, int64_t now) {
        return filtered(order) && now < 300000 ? Answer::PutOffAtEnd : Answer::Take;
    });
    const uint64_t raised = RaiseEvery(sender, 10000, 400000, 500000);
    for (uint64_t order = 1; order <= raised; ++order) {
        SCOPED_TRACE(order);
        if (!filtered(order)) {
            EXPECT_LE(sender.WaitOf(order), kRetryMs / 6);
            continue;
        }
        const int64_t raisedAt = 10000 * static_cast<int64_t>(order + 1);
        if (raisedAt >= 300000) continue;
        // Its first try, the next mail's pass (asked again once that mail went), one a round,
        // and the one that gets it through.
        const size_t rounds = static_cast<size_t>((300000 - raisedAt + kRetryMs - 1) / kRetryMs);
        EXPECT_LE(sender.TriesOf(order), rounds + 4);
        EXPECT_LE(sender.WaitOf(order), 300000 - raisedAt + kRetryMs + kRetryMs / 6);
    }
    EXPECT_EQ(sender.Taken().size(), raised);
    EXPECT_LE(sender.BusiestMinute(), 8u);
    EXPECT_TRUE(putOff.Empty());
}

// One mail put off at the end of its data, alarms every 3 s after it: the next one's pass comes
// at once (it tells the mail was put off alone), and the later ones go as they come, in order.
TEST(PutOffMails, TheMailAfterOnePutOffTellsAtOnceThatItWasPutOffAlone) {
    CPutOffMails putOff(kRetryMs);
    Sender sender(putOff, [](uint64_t order, int64_t) { return order == 1 ? Answer::PutOffAtEnd : Answer::Take; });
    for (uint64_t order = 1; order <= 5; ++order) {
        sender.Raise(order, 20000 + 3000 * static_cast<int64_t>(order - 1));
        sender.Step(20000 + 3000 * static_cast<int64_t>(order - 1));
    }
    EXPECT_EQ(sender.Taken(), (std::vector<uint64_t>{2, 3, 4, 5}));
    for (uint64_t order = 2; order <= 5; ++order) EXPECT_EQ(sender.WaitOf(order), 0) << order;
    EXPECT_FALSE(putOff.Balks("ops@example.org"));
    // Its own try; the next mail's pass asks about it first, and again once that mail went.
    EXPECT_EQ(sender.TriesOf(1), 3u);
}

// A relay that puts off every mail at the end of its data mends in the middle of a pass over a
// burst (it takes mail from its 13th ask of the pass on): the mails it put off earlier in
// that pass are asked again at once and follow in the order raised, none left for a round.
TEST(PutOffMails, ARelayMendedInThePassesMiddleIsAskedAgainAboutTheOlderMailsAtOnce) {
    CPutOffMails putOff(kRetryMs);
    int asks = 0;
    Sender sender(putOff, [&](uint64_t, int64_t) { return ++asks > 12 ? Answer::Take : Answer::PutOffAtEnd; });
    sender.Raise(1, 0);
    for (uint64_t order = 2; order <= 30; ++order) sender.Raise(order, 1000);
    asks = 0;
    sender.Step(1000);
    // The 13th mail went first, the mend's; then the twelve before it, then the rest, in that pass.
    std::vector<uint64_t> expected{13};
    for (uint64_t order = 1; order <= 30; ++order)
        if (order != 13) expected.push_back(order);
    EXPECT_EQ(sender.Taken(), expected);
    for (uint64_t order = 1; order <= 30; ++order) EXPECT_LE(sender.TriesOf(order), 3u) << order;
    EXPECT_TRUE(putOff.Empty());
}

// A greylist keyed by each message (put off at the end of its data until it was first offered
// 120 s before), an alarm every 10 s or every 30 s: each mail is offered when it comes, so each
// goes within 240 s of being raised, once.
TEST(PutOffMails, AGreylistByMessageLetsEachMailThroughAfterItsOwnDelay) {
    for (const int every : {10000, 30000}) {
        SCOPED_TRACE(every);
        CPutOffMails putOff(kRetryMs);
        std::map<uint64_t, int64_t> firstOffered;
        Sender sender(putOff, [&](uint64_t order, int64_t now) {
            const int64_t first = firstOffered.emplace(order, now).first->second;
            return now - first >= 120000 ? Answer::Take : Answer::PutOffAtEnd;
        });
        const uint64_t raised = RaiseEvery(sender, every, 260000, 600000);
        std::vector<uint64_t> taken = sender.Taken();
        std::sort(taken.begin(), taken.end());
        EXPECT_EQ(taken, OneTo(raised));
        for (uint64_t order = 1; order <= raised; ++order) EXPECT_LE(sender.WaitOf(order), 240000) << order;
        EXPECT_TRUE(putOff.Empty());
    }
}

// Another address's mails are not held by one the relay balks at; a try that told nothing (the
// server away) leaves the pass to go on; the close's pass, once made, leaves no round after; a
// close that takes every mail while one is out for its try leaves that one to its sender.
TEST(PutOffMails, PassesAreByAddressAndTheCloseEndsTheRounds) {
    CPutOffMails putOff(kRetryMs);
    putOff.Add(Mail(1, "old@example.org"), false, 0);
    EXPECT_FALSE(putOff.Balks("ops@example.org"));
    EXPECT_EQ(putOff.NextRoundAtMs(), kRetryMs);

    putOff.StartRounds(kRetryMs);
    auto pick = putOff.Next();
    ASSERT_TRUE(pick);
    putOff.Back(putOff.Take(*pick), *pick, false, kRetryMs);
    EXPECT_TRUE(putOff.PassDue());
    EXPECT_EQ(putOff.Untried(), 1u);

    putOff.PassAll();
    putOff.EndRounds();
    pick = putOff.Next();
    ASSERT_TRUE(pick);
    putOff.PutOffAgain(putOff.Take(*pick), *pick, false, kRetryMs + 1000);
    EXPECT_FALSE(putOff.PassDue());
    EXPECT_EQ(putOff.Untried(), 0u);
    EXPECT_EQ(putOff.NextRoundAtMs(), INT64_MAX);

    putOff.Add(Mail(2, "old@example.org"), true, kRetryMs + 2000);
    putOff.PassAll();
    pick = putOff.Next();
    ASSERT_TRUE(pick);
    AlarmMail out = putOff.Take(*pick);
    EXPECT_EQ(putOff.TakeAll().size(), 1u);  // the other one
    EXPECT_EQ(putOff.Count(), 0u);
    putOff.PutOffAgain(std::move(out), *pick, true, kRetryMs + 3000);
    EXPECT_EQ(putOff.Count(), 1u);  // held still, not lost
    pick = std::nullopt;
    putOff.PassAll();
    pick = putOff.Next();
    ASSERT_TRUE(pick);
    putOff.Take(*pick);
    putOff.TakeAll();
    putOff.Taken(*pick, kRetryMs + 4000);
    EXPECT_TRUE(putOff.Empty());
}

}  // namespace
}  // namespace halvarn
