#pragma once
// The alarm mails a relay has put off (a 4xx reply to them), by address, and which of them to
// try when: one state an address, its relay balking at it or taking its mail.
//
// While the relay balks at an address (it put off the last of its mails it was asked about),
// the address's mails are held in the order raised, and a pass asks about them all with one try,
// of the oldest: once the relay takes it, the rest follow in order in the same pass; once the
// relay puts one off again, wherever in the exchange, the pass ends. A new mail to the address
// joins the held ones and has a pass made at once, or a sixth of the retry time after the last
// one ended when that is later, so that however fast alarms come a balking relay is asked at
// most six times a round; otherwise a pass comes a round (the retry time) after the last one.
//
// A relay that puts off the oldest at the end of its data may be balking at that mail alone
// (its content: a filter, a milter): once a round, such a pass also tries the newest. When the
// relay takes that one, the oldest waits apart, alone, and the relay no longer counts as
// balking: the address's new mails go as they come, and each mail put off alone is tried once
// a round, holding back none.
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
    // Which of an address's mails a pass tries.
    enum class Place { Oldest, Newest, Alone };
    struct Pick {
        std::string to;
        Place place = Place::Oldest;
        uint64_t order = 0;  // the mail's
    };

    explicit CPutOffMails(int retryMs) : retryMs_(retryMs) {}
    void SetRetry(int retryMs) { retryMs_ = retryMs; }

    bool Empty() const { return addresses_.empty(); }
    size_t Count() const;
    // The relay balks at the address: a new mail to it is held with the others (Join).
    bool Balks(const std::string& to) const;
    // A new mail to an address the relay balks at: held behind the others, and a pass is made
    // now, or a sixth of a round after the last one.
    void Join(AlarmMail mail, int64_t nowMs);
    // A mail tried on its own that the relay put off: held, and the relay balks at its address
    // (a pass for it ends).
    void Add(AlarmMail mail, int64_t nowMs);

    // Addresses whose pass is due get it.
    void StartRounds(int64_t nowMs);
    // Every address gets a pass now (the server changed; the close).
    void PassAll();
    // No round after the passes under way (the close).
    void EndRounds();
    // When the next round comes (steady ms); INT64_MAX: none.
    int64_t NextRoundAtMs() const;
    // Some pass has a mail to try.
    bool PassDue() const;

    // The mail a pass tries next, the oldest raised of all the passes' first; none when no pass
    // has one.
    std::optional<Pick> Next() const;
    // Takes it out for its try; one of the calls below puts it back or lets it go.
    AlarmMail Take(const Pick& pick);
    // The relay took it.
    void Taken(const Pick& pick, int64_t nowMs);
    // The relay put it off again (atDataEnd: in answer to the end of its data).
    void PutOffAgain(AlarmMail mail, const Pick& pick, bool atDataEnd, int64_t nowMs);
    // It can never go (refused for good).
    void Dropped(const Pick& pick, int64_t nowMs);
    // The try told nothing of the mail (the server away or changed, the close's stop): it goes
    // back to its place; with endPass its pass ends as though the relay had put it off.
    void Back(AlarmMail mail, const Pick& pick, bool endPass, int64_t nowMs);

    // The mails of passes still to make (at the close: those it had no time for).
    size_t Untried() const;
    // A mail by its order; null when not here.
    AlarmMail* Find(uint64_t order);
    // Every mail, in the order raised.
    std::vector<const AlarmMail*> All() const;
    // Every mail taken out, in the order raised.
    std::deque<AlarmMail> TakeAll();

private:
    struct Address {
        std::deque<AlarmMail> held;   // while the relay balks at the address, oldest first
        std::deque<AlarmMail> alone;  // put off on their own, tried in turn
        bool pass = false;            // a pass is under way
        bool askNewest = false;       // the pass's oldest was put off at the end of its data
        size_t aloneLeft = 0;         // alone ones the pass is still to try
        int64_t roundAtMs = 0;        // steady ms: the next pass
        int64_t endedAtMs = 0;        // steady ms: when the last pass ended
        int64_t newestAtMs = 0;       // steady ms: from when a pass may ask the newest again
    };
    static std::optional<Place> NextPlace(const Address& address);
    static const AlarmMail& MailAt(const Address& address, Place place);
    void Begin(Address& address) const;
    void End(Address& address, int64_t nowMs) const;
    // Ends a pass with nothing left to try, and forgets an address with no mail.
    void Settle(const std::string& to, int64_t nowMs);

    std::map<std::string, Address> addresses_;
    int retryMs_;
    bool rounds_ = true;
};

}  // namespace halvarn
