#pragma once
// The alarm mails a relay has put off (a 4xx reply to them), by address, and which of them to
// try when: one state an address.
//
// A relay may balk at an address (its queue disk low, a greylist of sender and recipient: every
// mail put off), or at some mails alone (a content filter, a greylist keyed by each message:
// those mails put off at the end of their data while others go). Both look alike at a first
// try, so the mails are tried in passes, in the order raised, that tell them apart:
// - A pass asks about the mails the relay balks at with one try, of the oldest: once the relay
//   takes it the rest follow, in order; once it puts it off again the rest are not asked.
// - Every mail not offered yet is offered in the pass, so that a greylist's clock starts for
//   each when it comes. A mail put off at the end of its data ends no pass; one put off before
//   its data (MAIL FROM, RCPT TO, DATA) does: the relay balks at the address.
// - Once the relay takes a mail raised after held ones it put off at the end of their data, it
//   is asked about those again at once, oldest first (it may have mended meanwhile); those it
//   puts off again were put off alone (their content, their own greylist): they hold back no
//   later mail (the address's new mails go as they come), and are tried once a round each.
// A full pass, a round (the retry time) after the last one, asks about all of them. While the
// relay balks at an address, a new mail to it joins the held ones and has a pass of its own,
// with the oldest asked about again: at once, or a sixth of a round after the last pass when
// that is later (at once all the same after a mail tried on its own was put off at the end of
// its data: it may have been put off alone), so that however fast alarms come a balking relay
// is asked about six times a round at most besides the round's. The queue's sender makes a
// pass's tries on one connection.
//
// A relay that starts taking mail in the middle of a pass may take the mail it is asked about
// then ahead of older ones it put off earlier in that pass; those follow at once, in order.
//
// Plain state: the caller gives the time and makes the tries.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/alarm_mail.h"

namespace halvarn {

class CPutOffMails {
public:
    // The mail a pass tries next.
    struct Pick {
        std::string to;
        uint64_t order = 0;  // the mail's
    };

    explicit CPutOffMails(int retryMs) : retryMs_(retryMs) {}
    void SetRetry(int retryMs) { retryMs_ = retryMs; }

    bool Empty() const { return addresses_.empty(); }
    size_t Count() const;
    // The relay balks at the address: a new mail to it is held with the others (Join).
    bool Balks(const std::string& to) const;
    // A new mail to an address the relay balks at: held, not offered yet, and a pass is made
    // now, or a sixth of a round after the last one.
    void Join(AlarmMail mail, int64_t nowMs);
    // A mail tried on its own that the relay put off (atDataEnd: in answer to the end of its
    // data): held.
    void Add(AlarmMail mail, bool atDataEnd, int64_t nowMs);

    // Addresses whose pass is due get it.
    void StartRounds(int64_t nowMs);
    // Every address gets a full pass now (the server changed; the close).
    void PassAll();
    // No round after the passes under way (the close).
    void EndRounds();
    // When the next pass comes (steady ms); INT64_MAX: none.
    int64_t NextRoundAtMs() const;
    // Some pass has a mail to try.
    bool PassDue() const;

    // The mail a pass tries next, the oldest raised of all the passes' first; none when no pass
    // has one.
    std::optional<Pick> Next() const;
    // Takes it out for its try; one of the calls below puts it back or lets it go. Each of them
    // takes a pick whose mail or address is no longer here (a close took them) as settled.
    AlarmMail Take(const Pick& pick);
    // The relay took it.
    void Taken(const Pick& pick, int64_t nowMs);
    // The relay put it off again (atDataEnd: in answer to the end of its data).
    void PutOffAgain(AlarmMail mail, const Pick& pick, bool atDataEnd, int64_t nowMs);
    // It can never go (refused for good).
    void Dropped(const Pick& pick, int64_t nowMs);
    // The try told nothing of the mail (the server away or changed, the close's stop): it goes
    // back to its place, to be tried again in this pass; with endPass its pass ends.
    void Back(AlarmMail mail, const Pick& pick, bool endPass, int64_t nowMs);

    // The mails passes under way have still to try (at the close: those it had no time for).
    size_t Untried() const;
    // A mail by its order; null when not here.
    AlarmMail* Find(uint64_t order);
    // Every mail, in the order raised.
    std::vector<const AlarmMail*> All() const;
    // Every mail taken out, in the order raised.
    std::deque<AlarmMail> TakeAll();

private:
    struct Held {
        AlarmMail mail;
        bool offered = false;    // tried at least once
        bool atDataEnd = false;  // its last putting off answered the end of its data
        bool alone = false;      // put off alone: a later mail went past it
        bool tried = false;      // in the pass under way
        bool again = false;      // asked again after a later mail went: put off now, it was alone
    };
    enum class Pass { None, New, Full };
    struct Address {
        std::deque<Held> held;     // oldest first; the one under its try is out
        Pass pass = Pass::None;
        uint64_t out = 0;          // the order of the mail out for its try; 0: none
        bool stalled = false;      // the pass met a mail the relay balks at, put off again
        bool askAtOnce = false;    // a mail tried on its own was put off at the end of its data
        int64_t roundAtMs = 0;     // steady ms: the next full pass
        int64_t newAtMs = 0;       // steady ms: from when a new pass may come
        int64_t endedAtMs = 0;     // steady ms: when the last pass ended
    };
    static bool Balking(const Address& address);
    static bool Unoffered(const Address& address);
    static void Answered(Address& address);
    static const Held* NextOf(const Address& address);
    void Begin(Address& address, Pass pass) const;
    void End(Address& address, int64_t nowMs) const;
    // Puts a mail back at its place, or holds it anew.
    static Held& Hold(Address& address, AlarmMail mail);
    // The address of a pick still out, with its try ended; null when a close took it.
    Address* Returned(const Pick& pick);
    // Ends a pass with nothing left to try, and forgets an address with no mail.
    void Settle(const std::string& to, int64_t nowMs);

    std::map<std::string, Address> addresses_;
    int retryMs_;
    bool rounds_ = true;
};

}  // namespace halvarn
