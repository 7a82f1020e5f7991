#include "foundation/put_off_mails.h"

#include <algorithm>
#include <climits>
#include <iterator>

namespace halvarn {

namespace {

constexpr int64_t kNever = INT64_MAX;

}  // namespace

size_t CPutOffMails::Count() const {
    size_t count = 0;
    for (const auto& [to, address] : addresses_) count += address.held.size() - (address.out ? 1 : 0);
    return count;
}

bool CPutOffMails::Balking(const Address& address) {
    return std::any_of(address.held.begin(), address.held.end(), [](const Held& held) { return !held.alone; });
}

bool CPutOffMails::Unoffered(const Address& address) {
    return std::any_of(address.held.begin(), address.held.end(), [](const Held& held) { return !held.offered; });
}

bool CPutOffMails::Balks(const std::string& to) const {
    const auto it = addresses_.find(to);
    return it != addresses_.end() && Balking(it->second);
}

CPutOffMails::Held& CPutOffMails::Hold(Address& address, AlarmMail mail) {
    const uint64_t order = mail.order;
    const auto at = std::lower_bound(address.held.begin(), address.held.end(), order,
                                     [](const Held& held, uint64_t value) { return held.mail.order < value; });
    if (at != address.held.end() && at->mail.order == order) {
        at->mail = std::move(mail);  // back from its try
        return *at;
    }
    Held held;
    held.mail = std::move(mail);
    return *address.held.insert(at, std::move(held));
}

void CPutOffMails::Join(AlarmMail mail, int64_t nowMs) {
    Address& address = addresses_[mail.to];
    const bool waiting = Unoffered(address);
    Hold(address, std::move(mail));
    // A pass under way offers it too; otherwise one comes for it, spaced from the last.
    if (address.pass == Pass::None && !waiting && rounds_)
        address.newAtMs = address.askAtOnce ? nowMs : std::max(nowMs, address.endedAtMs + retryMs_ / 6);
}

void CPutOffMails::Add(AlarmMail mail, bool atDataEnd, int64_t nowMs) {
    const std::string to = mail.to;
    const bool known = addresses_.count(to) != 0;
    Address& address = addresses_[to];
    Held& held = Hold(address, std::move(mail));
    held.offered = true;
    held.atDataEnd = atDataEnd;
    held.tried = address.pass != Pass::None;
    if (address.pass == Pass::None) {
        // Its try was the address's last ask of the relay: the next comes a round on, and a new
        // mail's pass is spaced from it.
        if (!known) address.roundAtMs = rounds_ ? nowMs + retryMs_ : kNever;
        address.endedAtMs = nowMs;
        address.newAtMs = rounds_ ? nowMs + retryMs_ / 6 : kNever;
        // The next mail's pass tells at once whether the relay put this one off alone.
        address.askAtOnce = atDataEnd;
    } else if (!atDataEnd) {
        End(address, nowMs);  // the relay balks at the address: the pass would meet the same
    }
    if (!atDataEnd) Answered(address);
}

void CPutOffMails::Answered(Address& address) {
    // Put off before the data, at the address: the answer is the same for every mail not
    // offered yet, which then waits for the round, or for a later mail's pass.
    for (Held& held : address.held) held.offered = true;
}

void CPutOffMails::StartRounds(int64_t nowMs) {
    for (auto& [to, address] : addresses_) {
        if (address.pass != Pass::None) continue;
        if (address.roundAtMs <= nowMs) {
            Begin(address, Pass::Full);
        } else if (Unoffered(address) && address.newAtMs <= nowMs) {
            // A round near anyway is made now, on the same connection.
            Begin(address, address.roundAtMs - nowMs <= retryMs_ / 6 ? Pass::Full : Pass::New);
        }
    }
}

void CPutOffMails::PassAll() {
    for (auto& [to, address] : addresses_) {
        if (address.pass == Pass::None) Begin(address, Pass::Full);
        else address.pass = Pass::Full;  // what it has tried it does not try again
    }
}

void CPutOffMails::EndRounds() {
    rounds_ = false;
    for (auto& [to, address] : addresses_) address.roundAtMs = address.newAtMs = kNever;
}

int64_t CPutOffMails::NextRoundAtMs() const {
    int64_t next = kNever;
    for (const auto& [to, address] : addresses_) {
        if (address.pass != Pass::None) continue;
        next = std::min(next, address.roundAtMs);
        if (Unoffered(address)) next = std::min(next, address.newAtMs);
    }
    return next;
}

bool CPutOffMails::PassDue() const {
    return std::any_of(addresses_.begin(), addresses_.end(),
                       [](const auto& entry) { return NextOf(entry.second) != nullptr; });
}

const CPutOffMails::Held* CPutOffMails::NextOf(const Address& address) {
    if (address.pass == Pass::None || address.out) return nullptr;
    for (const Held& held : address.held) {
        if (held.tried) continue;
        // Put off alone: once a round, in the full passes.
        if (held.alone) {
            if (address.pass == Pass::Full) return &held;
            continue;
        }
        // Not offered yet: offered now, so that a greylist's clock for it starts.
        if (!held.offered) return &held;
        // The oldest the relay balks at first: once it takes that, the rest follow in order;
        // once it puts one off again, it balks still, and asking about the rest tells nothing.
        if (!address.stalled) return &held;
    }
    return nullptr;
}

std::optional<CPutOffMails::Pick> CPutOffMails::Next() const {
    std::optional<Pick> next;
    for (const auto& [to, address] : addresses_) {
        const Held* held = NextOf(address);
        if (held && (!next || held->mail.order < next->order)) next = Pick{to, held->mail.order};
    }
    return next;
}

AlarmMail CPutOffMails::Take(const Pick& pick) {
    Address& address = addresses_.at(pick.to);
    const auto at = std::find_if(address.held.begin(), address.held.end(),
                                 [&](const Held& held) { return held.mail.order == pick.order; });
    if (at == address.held.end()) return AlarmMail();
    address.out = pick.order;
    AlarmMail mail = std::move(at->mail);
    at->mail = AlarmMail();
    at->mail.order = pick.order;  // its place, kept for its return
    return mail;
}

CPutOffMails::Address* CPutOffMails::Returned(const Pick& pick) {
    const auto it = addresses_.find(pick.to);
    if (it == addresses_.end() || it->second.out != pick.order) return nullptr;
    it->second.out = 0;
    return &it->second;
}

void CPutOffMails::Taken(const Pick& pick, int64_t nowMs) {
    Address* address = Returned(pick);
    if (!address) return;
    auto& held = address->held;
    const auto at = std::find_if(held.begin(), held.end(), [&](const Held& h) { return h.mail.order == pick.order; });
    if (at == held.end()) return;
    const auto lead = std::find_if(held.begin(), held.end(), [](const Held& h) { return !h.alone; });
    // The relay takes mail again: the rest follow in the order raised.
    if (address->pass == Pass::New && lead == at) address->pass = Pass::Full;
    address->stalled = false;
    // A later mail went past those put off at the end of their data: the relay may have mended
    // since, or put them off alone. It is asked about them again now, oldest first; those it
    // puts off again were put off alone.
    for (auto it = held.begin(); it != at; ++it) {
        if (!it->offered || !it->atDataEnd || it->alone) continue;
        it->again = true;
        it->tried = false;
    }
    held.erase(at);
    Settle(pick.to, nowMs);
}

void CPutOffMails::PutOffAgain(AlarmMail mail, const Pick& pick, bool atDataEnd, int64_t nowMs) {
    Address* address = Returned(pick);
    if (!address) {
        // A close took the address's mails meanwhile: this one is held anew, not lost.
        Add(std::move(mail), atDataEnd, nowMs);
        return;
    }
    Held& held = Hold(*address, std::move(mail));
    held.offered = held.tried = true;
    held.atDataEnd = atDataEnd;
    if (held.again && atDataEnd) held.alone = true;  // a later mail went, this one did not
    else if (!held.alone) address->stalled = true;
    held.again = false;
    if (!atDataEnd) {
        // Put off before its data: the relay balks at the address, and would at the rest alike.
        held.alone = false;
        Answered(*address);
        End(*address, nowMs);
    }
    Settle(pick.to, nowMs);
}

void CPutOffMails::Dropped(const Pick& pick, int64_t nowMs) {
    Address* address = Returned(pick);
    if (!address) return;
    std::erase_if(address->held, [&](const Held& held) { return held.mail.order == pick.order; });
    Settle(pick.to, nowMs);
}

void CPutOffMails::Back(AlarmMail mail, const Pick& pick, bool endPass, int64_t nowMs) {
    Address* address = Returned(pick);
    if (!address) address = &addresses_[pick.to];
    Hold(*address, std::move(mail));
    if (endPass) End(*address, nowMs);
    Settle(pick.to, nowMs);
}

size_t CPutOffMails::Untried() const {
    size_t count = 0;
    for (const auto& [to, address] : addresses_) {
        if (address.pass == Pass::None) continue;
        for (const Held& held : address.held) {
            if (held.tried || held.mail.order == address.out) continue;
            count += held.alone ? address.pass == Pass::Full : !held.offered || !address.stalled;
        }
    }
    return count;
}

AlarmMail* CPutOffMails::Find(uint64_t order) {
    for (auto& [to, address] : addresses_)
        for (Held& held : address.held)
            if (held.mail.order == order && order != address.out) return &held.mail;
    return nullptr;
}

std::vector<const AlarmMail*> CPutOffMails::All() const {
    std::vector<const AlarmMail*> all;
    for (const auto& [to, address] : addresses_)
        for (const Held& held : address.held)
            if (held.mail.order != address.out) all.push_back(&held.mail);
    std::sort(all.begin(), all.end(), [](const AlarmMail* a, const AlarmMail* b) { return a->order < b->order; });
    return all;
}

std::deque<AlarmMail> CPutOffMails::TakeAll() {
    std::deque<AlarmMail> all;
    for (auto it = addresses_.begin(); it != addresses_.end();) {
        Address& address = it->second;
        // The mail out for its try stays the sender's; its address waits for its return.
        for (Held& held : address.held)
            if (held.mail.order != address.out) all.push_back(std::move(held.mail));
        std::erase_if(address.held, [&](const Held& held) { return held.mail.order != address.out; });
        it = address.held.empty() ? addresses_.erase(it) : std::next(it);
    }
    std::sort(all.begin(), all.end(), [](const AlarmMail& a, const AlarmMail& b) { return a.order < b.order; });
    return all;
}

void CPutOffMails::Begin(Address& address, Pass pass) const {
    address.pass = pass;
    address.askAtOnce = false;
    address.stalled = false;
    for (Held& held : address.held) held.tried = false;
}

void CPutOffMails::End(Address& address, int64_t nowMs) const {
    if (address.pass == Pass::Full || address.roundAtMs == 0) address.roundAtMs = rounds_ ? nowMs + retryMs_ : kNever;
    address.pass = Pass::None;
    // A mail still to be asked again is asked as the oldest the relay balks at, in the next pass.
    for (Held& held : address.held) held.tried = held.again = false;
    address.endedAtMs = nowMs;
    address.newAtMs = rounds_ ? nowMs + retryMs_ / 6 : kNever;
}

void CPutOffMails::Settle(const std::string& to, int64_t nowMs) {
    const auto it = addresses_.find(to);
    if (it == addresses_.end()) return;
    Address& address = it->second;
    if (address.pass != Pass::None && !address.out && !NextOf(address)) End(address, nowMs);
    if (address.held.empty()) addresses_.erase(it);
}

}  // namespace halvarn
