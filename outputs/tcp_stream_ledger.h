#pragma once
// Where each product written to one TCP connection ends in the connection's stream, and which
// of them the peer's TCP has acknowledged whole. The sender writes the next products while the
// peer is still acknowledging the ones before, so a product is known sent by counting bytes:
// it is whole at the peer once the bytes acknowledged reach its end.
#include <cstdint>
#include <algorithm>
#include <deque>

namespace halvarn {

class CTcpStreamLedger {
public:
    // A product of the bytes goes after the ones begun before it.
    void Begin(uint64_t bytes) { ends_.push_back(begun_ += bytes); }
    // n more bytes of the products begun were written.
    void Wrote(uint64_t n) { written_ += n; }
    // The peer's TCP still has unacknowledged of what was written: how many of the products,
    // oldest first, it now holds whole. They leave the ledger.
    size_t Acknowledge(uint64_t unacknowledged) {
        const uint64_t acknowledged = written_ - std::min(written_, unacknowledged);
        if (acknowledged > acknowledged_) acknowledged_ = acknowledged;
        size_t whole = 0;
        while (!ends_.empty() && ends_.front() <= acknowledged_) ends_.pop_front(), ++whole;
        return whole;
    }
    // The products begun and not yet acknowledged whole.
    size_t Products() const { return ends_.size(); }
    // The last product begun still has bytes to write.
    bool Writing() const { return !ends_.empty() && written_ < ends_.back(); }
    uint64_t Written() const { return written_; }
    uint64_t Acknowledged() const { return acknowledged_; }
    // The oldest product's bytes have all left this host (of those written, notSent wait to go).
    bool OldestAllGone(uint64_t notSent) const {
        return !ends_.empty() && ends_.front() <= written_ - std::min(written_, notSent);
    }
    // A new connection: nothing is written on it yet.
    void Clear() { *this = {}; }

private:
    std::deque<uint64_t> ends_;
    uint64_t begun_ = 0, written_ = 0, acknowledged_ = 0;
};

}  // namespace halvarn
