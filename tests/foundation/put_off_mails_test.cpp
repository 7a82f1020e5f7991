// Which put-off alarm mail is tried when: a relay that balks at an address is asked about it
// once a pass, wherever in the exchange it puts the mails off; once it takes mail they go in
// the order raised; a mail it puts off alone holds back no later one.
#include "foundation/put_off_mails.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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

// Makes every try the passes due at nowMs have, as the queue's sender would; the orders tried.
std::vector<uint64_t> Tries(CPutOffMails& putOff, int64_t nowMs, const std::function<Answer(uint64_t)>& relay) {
    std::vector<uint64_t> tried;
    putOff.StartRounds(nowMs);
    while (const auto pick = putOff.Next()) {
        AlarmMail mail = putOff.Take(*pick);
        tried.push_back(mail.order);
        const Answer answer = relay(mail.order);
        if (answer == Answer::Take) putOff.Taken(*pick, nowMs);
        else putOff.PutOffAgain(std::move(mail), *pick, answer == Answer::PutOffAtEnd, nowMs);
    }
    return tried;
}

// A relay that puts off every mail for 240 s, wherever in the exchange, with a new alarm every
// 10 s from 20 s on, or five a second: each new one has the oldest tried, not every one, at most
// six passes a round; the relay is asked at most 7 times in any minute (a pass's one try, and
// once a round the newest after an oldest put off at the end of its data); once it takes mail
// every mail goes in the order raised.
TEST(PutOffMails, ARelayThatBalksIsAskedOnceAPassAndTakesTheMailsInOrder) {
    for (const int every : {10000, 200})
        for (const Answer balk : {Answer::PutOffBefore, Answer::PutOffAtEnd}) {
            SCOPED_TRACE(balk == Answer::PutOffAtEnd ? "at the end of the data" : "before the data");
            SCOPED_TRACE(every);
            CPutOffMails putOff(kRetryMs);
            putOff.Add(Mail(1), 2000);
            std::vector<int64_t> tryTimes;
            std::vector<uint64_t> taken;
            uint64_t order = 1;
            for (int64_t now = 2000; now <= 330000; now += 100) {
                const bool balking = now < 240000;
                if (now >= 20000 && now % every == 0) {
                    AlarmMail mail = Mail(++order);
                    ASSERT_TRUE(putOff.Balks(mail.to) || !balking);
                    if (putOff.Balks(mail.to)) putOff.Join(std::move(mail), now);
                    else taken.push_back(mail.order);  // it goes as it comes
                }
                const std::vector<uint64_t> tried = Tries(putOff, now, [&](uint64_t mail) {
                    if (!balking) taken.push_back(mail);
                    return balking ? balk : Answer::Take;
                });
                if (balking) tryTimes.insert(tryTimes.end(), tried.size(), now);
            }
            size_t most = 0;
            for (const int64_t from : tryTimes)
                most = std::max<size_t>(most, std::count_if(tryTimes.begin(), tryTimes.end(),
                                                            [&](int64_t t) { return t >= from && t < from + 60000; }));
            EXPECT_LE(most, balk == Answer::PutOffAtEnd ? 7u : 6u);
            EXPECT_GE(most, 6u);  // new alarms asked about the oldest
            std::vector<uint64_t> raised(order);
            for (uint64_t i = 0; i < order; ++i) raised[i] = i + 1;
            EXPECT_EQ(taken, raised);
            EXPECT_TRUE(putOff.Empty());
        }
}

// A relay that puts off one mail alone at the end of its data, every try, and takes every other:
// the next mail tells it apart at once, later ones go as they come (none is held), and the one
// put off is tried once a round.
TEST(PutOffMails, AMailPutOffAloneHoldsBackNoLaterOneAndIsTriedOnceARound) {
    CPutOffMails putOff(kRetryMs);
    const auto relay = [](uint64_t order) { return order == 3 ? Answer::PutOffAtEnd : Answer::Take; };
    putOff.Add(Mail(3), 0);
    ASSERT_TRUE(putOff.Balks("ops@example.org"));
    putOff.Join(Mail(4), 10000);
    EXPECT_EQ(Tries(putOff, 10000, relay), (std::vector<uint64_t>{3, 4}));
    EXPECT_FALSE(putOff.Balks("ops@example.org"));  // later ones go as they come
    EXPECT_EQ(putOff.Count(), 1u);
    std::vector<uint64_t> tried;
    for (int64_t now = 10000; now <= 250000; now += 1000)
        for (const uint64_t order : Tries(putOff, now, relay)) tried.push_back(order);
    EXPECT_EQ(tried, (std::vector<uint64_t>{3, 3, 3, 3}));  // at 70, 130, 190 and 250 s
    EXPECT_FALSE(putOff.Balks("ops@example.org"));
}

// Two mails put off alone: one is told apart a round, and a later mail waits a round at most.
TEST(PutOffMails, TwoMailsPutOffAloneAreToldApartARoundAtATime) {
    CPutOffMails putOff(kRetryMs);
    const auto relay = [](uint64_t order) { return order <= 2 ? Answer::PutOffAtEnd : Answer::Take; };
    putOff.Add(Mail(1), 0);
    putOff.Join(Mail(2), 10000);
    EXPECT_EQ(Tries(putOff, 10000, relay), (std::vector<uint64_t>{1, 2}));  // both put off: held
    putOff.Join(Mail(3), 20000);
    EXPECT_EQ(Tries(putOff, 20000, relay), (std::vector<uint64_t>{1}));  // the newest is asked once a round
    EXPECT_EQ(Tries(putOff, 80000, relay), (std::vector<uint64_t>{1, 3, 2}));  // 3 goes, 1 waits apart
    putOff.Join(Mail(4), 85000);
    EXPECT_TRUE(Tries(putOff, 89000, relay).empty());  // a sixth of a round after the last pass
    EXPECT_EQ(Tries(putOff, 90000, relay), (std::vector<uint64_t>{2}));
    EXPECT_TRUE(Tries(putOff, 149000, relay).empty());
    EXPECT_EQ(Tries(putOff, 150000, relay), (std::vector<uint64_t>{2, 4, 1}));  // a round after 4 came
    EXPECT_FALSE(putOff.Balks("ops@example.org"));
    EXPECT_EQ(putOff.Count(), 2u);
}

// Another address's mails are not held by one the relay balks at; a try that told nothing (the
// server away) leaves the pass to go on; the close's pass, once made, leaves no round after.
TEST(PutOffMails, PassesAreByAddressAndTheCloseEndsTheRounds) {
    CPutOffMails putOff(kRetryMs);
    putOff.Add(Mail(1, "old@example.org"), 0);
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
    EXPECT_EQ(putOff.TakeAll().size(), 1u);
}

}  // namespace
}  // namespace halvarn
