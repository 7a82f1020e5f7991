#include "foundation/put_off_mails.h"

#include <algorithm>
#include <climits>
#include <iterator>

namespace halvarn {

namespace {

constexpr int64_t kNever = INT64_MAX;

void InsertInOrder(std::deque<AlarmMail>& mails, AlarmMail mail) {
    const auto at = std::upper_bound(mails.begin(), mails.end(), mail.order,
                                     [](uint64_t order, const AlarmMail& other) { return order < other.order; });
    mails.insert(at, std::move(mail));
}

}  // namespace

size_t CPutOffMails::Count() const {
    size_t count = 0;
    for (const auto& [to, address] : addresses_) count += address.held.size() + address.alone.size();
    return count;
}

bool CPutOffMails::Balks(const std::string& to) const {
    const auto it = addresses_.find(to);
    return it != addresses_.end() && !it->second.held.empty();
}

void CPutOffMails::Join(AlarmMail mail, int64_t nowMs) {
    Address& address = addresses_[mail.to];
    InsertInOrder(address.held, std::move(mail));
    if (!address.pass)
        address.roundAtMs = std::min(address.roundAtMs, std::max(nowMs, address.endedAtMs + retryMs_ / 6));
}

void CPutOffMails::Add(AlarmMail mail, int64_t nowMs) {
    const std::string to = mail.to;
    const bool known = addresses_.count(to) != 0;
    Address& address = addresses_[to];
    InsertInOrder(address.held, std::move(mail));
    if (!known || address.pass) End(address, nowMs);
}

void CPutOffMails::StartRounds(int64_t nowMs) {
    for (auto& [to, address] : addresses_)
        if (!address.pass && address.roundAtMs <= nowMs) Begin(address);
}

void CPutOffMails::PassAll() {
    for (auto& [to, address] : addresses_)
        if (!address.pass) Begin(address);
}

void CPutOffMails::EndRounds() {
    rounds_ = false;
    for (auto& [to, address] : addresses_)
        if (!address.pass) address.roundAtMs = kNever;
}

int64_t CPutOffMails::NextRoundAtMs() const {
    int64_t next = kNever;
    for (const auto& [to, address] : addresses_)
        if (!address.pass) next = std::min(next, address.roundAtMs);
    return next;
}

bool CPutOffMails::PassDue() const {
    return std::any_of(addresses_.begin(), addresses_.end(),
                       [](const auto& entry) { return NextPlace(entry.second).has_value(); });
}

std::optional<CPutOffMails::Place> CPutOffMails::NextPlace(const Address& address) {
    if (!address.pass) return std::nullopt;
    if (address.askNewest && address.held.size() >= 2) return Place::Newest;
    if (!address.held.empty()) return Place::Oldest;
    if (address.aloneLeft > 0 && !address.alone.empty()) return Place::Alone;
    return std::nullopt;
}

const AlarmMail& CPutOffMails::MailAt(const Address& address, Place place) {
    switch (place) {
        case Place::Newest: return address.held.back();
        case Place::Alone: return address.alone.front();
        case Place::Oldest: break;
    }
    return address.held.front();
}

std::optional<CPutOffMails::Pick> CPutOffMails::Next() const {
    std::optional<Pick> next;
    for (const auto& [to, address] : addresses_) {
        const std::optional<Place> place = NextPlace(address);
        if (!place) continue;
        const uint64_t order = MailAt(address, *place).order;
        if (!next || order < next->order) next = Pick{to, *place, order};
    }
    return next;
}

AlarmMail CPutOffMails::Take(const Pick& pick) {
    Address& address = addresses_.at(pick.to);
    std::deque<AlarmMail>& from = pick.place == Place::Alone ? address.alone : address.held;
    AlarmMail mail;
    if (pick.place == Place::Newest) {
        mail = std::move(from.back());
        from.pop_back();
    } else {
        mail = std::move(from.front());
        from.pop_front();
    }
    return mail;
}

void CPutOffMails::Taken(const Pick& pick, int64_t nowMs) {
    Address& address = addresses_.at(pick.to);
    if (pick.place == Place::Newest) {
        // The relay takes mail: the oldest it put off at the end of its data it put off alone.
        address.askNewest = false;
        address.alone.push_back(std::move(address.held.front()));
        address.held.pop_front();
    } else if (pick.place == Place::Alone && address.aloneLeft > 0) {
        --address.aloneLeft;
    }
    Settle(pick.to, nowMs);
}

void CPutOffMails::PutOffAgain(AlarmMail mail, const Pick& pick, bool atDataEnd, int64_t nowMs) {
    Address& address = addresses_.at(pick.to);
    switch (pick.place) {
        case Place::Oldest:
            address.held.push_front(std::move(mail));
            // Its content or the relay? Once a round, the newest tells.
            if (atDataEnd && address.held.size() >= 2 && nowMs >= address.newestAtMs) {
                address.askNewest = true;
                address.newestAtMs = nowMs + retryMs_;
            } else {
                End(address, nowMs);
            }
            break;
        case Place::Newest:
            address.held.push_back(std::move(mail));
            End(address, nowMs);
            break;
        case Place::Alone:
            if (address.aloneLeft > 0) --address.aloneLeft;
            if (atDataEnd) {
                address.alone.push_back(std::move(mail));
            } else {
                // Put off before its data: the relay balks at the address.
                InsertInOrder(address.held, std::move(mail));
                End(address, nowMs);
            }
            break;
    }
    Settle(pick.to, nowMs);
}

void CPutOffMails::Dropped(const Pick& pick, int64_t nowMs) {
    Address& address = addresses_.at(pick.to);
    if (pick.place == Place::Newest) End(address, nowMs);  // it told nothing of the oldest
    else if (pick.place == Place::Alone && address.aloneLeft > 0) --address.aloneLeft;
    Settle(pick.to, nowMs);
}

void CPutOffMails::Back(AlarmMail mail, const Pick& pick, bool endPass, int64_t nowMs) {
    Address& address = addresses_[pick.to];
    switch (pick.place) {
        case Place::Oldest: address.held.push_front(std::move(mail)); break;
        case Place::Newest: address.held.push_back(std::move(mail)); break;
        case Place::Alone: address.alone.push_front(std::move(mail)); break;
    }
    if (endPass) End(address, nowMs);
    Settle(pick.to, nowMs);
}

size_t CPutOffMails::Untried() const {
    size_t count = 0;
    for (const auto& [to, address] : addresses_)
        if (address.pass) count += address.held.size() + std::min(address.aloneLeft, address.alone.size());
    return count;
}

AlarmMail* CPutOffMails::Find(uint64_t order) {
    for (auto& [to, address] : addresses_)
        for (std::deque<AlarmMail>* mails : {&address.held, &address.alone})
            for (AlarmMail& mail : *mails)
                if (mail.order == order) return &mail;
    return nullptr;
}

std::vector<const AlarmMail*> CPutOffMails::All() const {
    std::vector<const AlarmMail*> all;
    for (const auto& [to, address] : addresses_)
        for (const std::deque<AlarmMail>* mails : {&address.held, &address.alone})
            for (const AlarmMail& mail : *mails) all.push_back(&mail);
    std::sort(all.begin(), all.end(), [](const AlarmMail* a, const AlarmMail* b) { return a->order < b->order; });
    return all;
}

std::deque<AlarmMail> CPutOffMails::TakeAll() {
    std::deque<AlarmMail> all;
    for (auto& [to, address] : addresses_)
        for (std::deque<AlarmMail>* mails : {&address.held, &address.alone})
            std::move(mails->begin(), mails->end(), std::back_inserter(all));
    addresses_.clear();
    std::sort(all.begin(), all.end(), [](const AlarmMail& a, const AlarmMail& b) { return a.order < b.order; });
    return all;
}

void CPutOffMails::Begin(Address& address) const {
    address.pass = true;
    address.askNewest = false;
    address.aloneLeft = address.alone.size();
}

void CPutOffMails::End(Address& address, int64_t nowMs) const {
    address.pass = false;
    address.askNewest = false;
    address.aloneLeft = 0;
    address.roundAtMs = rounds_ ? nowMs + retryMs_ : kNever;
    address.endedAtMs = nowMs;
}

void CPutOffMails::Settle(const std::string& to, int64_t nowMs) {
    const auto it = addresses_.find(to);
    if (it == addresses_.end()) return;
    if (it->second.pass && !NextPlace(it->second)) End(it->second, nowMs);
    if (it->second.held.empty() && it->second.alone.empty()) addresses_.erase(it);
}

}  // namespace halvarn
