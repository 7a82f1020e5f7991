/*
 * Finds the sync marker in a stream of byte blocks and cuts out the frame behind each one.
 * SetBlock supplies the bytes, and each FindNextFrame call searches for a marker, fills the unit
 * and answers true for one complete frame. Marker progress, the unfinished unit and an owed pad
 * byte are kept between blocks, so markers and frames may straddle them. A tolerance of zero
 * selects the exact search; a nonzero one compares the bytes at the expected place by bit errors.
 */
#include "pipeline/frame_sync.h"

#include <algorithm>

namespace halvarn {

namespace {

// One bits of a byte, computed without a table.
unsigned BitCount(uint8_t v) {
    // Sums bits in pairs, then in nibbles, then both nibbles: 0xFF becomes 0xAA, then 0x44, then
    // 8.
    v = static_cast<uint8_t>(v - ((v >> 1) & 0x55));
    v = static_cast<uint8_t>((v & 0x33) + ((v >> 2) & 0x33));
    return static_cast<unsigned>((v + (v >> 4)) & 0x0F);
}

const uint8_t kNoBytes[1] = {0};

}  // namespace

FrameSyncParameters FrameSyncParameters::CCSDS(uint32_t runLimit) {
    FrameSyncParameters p;
    const uint8_t marker[4] = {0x1A, 0xCF, 0xFC, 0x1D};
    std::copy(marker, marker + 4, p.marker);
    std::fill(p.mask, p.mask + 4, 0xFF);
    p.markerLength = 4;
    p.lockTolerance = 14;
    p.runLimit = runLimit;
    p.markerKept = false;
    return p;
}

CFrameSync::CFrameSync(const FrameSyncParameters& parameters, UnitFactory factory)
    : parameters_(parameters), factory_(std::move(factory)) {
    // Keeps matchPosition_ within the marker, mask and head arrays, which hold kMaxMarker bytes.
    parameters_.markerLength = std::min(parameters_.markerLength, FrameSyncParameters::kMaxMarker);
}

CFrameSync::~CFrameSync() = default;

// Lock and loss totals survive, and giving up the lock here neither counts as a loss nor calls a
// callback.
void CFrameSync::Restart() {
    block_ = nullptr;
    length_ = 0;
    consumed_ = 0;
    padOwed_ = 0;
    synchronised_ = false;
    reported_ = false;
    sinceFrameEnd_ = 0;
    matchPosition_ = 0;
    bitErrors_ = 0;
    tolerance_ = 0;
    imperfectRun_ = 0;
    currentHead_ = 0;
    if (unit_) unit_->Reset();
}

void CFrameSync::SetBlock(const uint8_t* block, uint32_t length) {
    block_ = block ? block : kNoBytes;
    length_ = block ? length : 0;
    consumed_ = 0;
    if (padOwed_) {
        // An empty block skips nothing, so the pad byte stays owed to the next one.
        const uint32_t skip = std::min(padOwed_, length_);
        consumed_ = skip;
        padOwed_ -= skip;
    }
}

void CFrameSync::SetSyncState(bool synchronised) {
    // Call only on a real change: each call counts a lock or a loss.
    synchronised_ = synchronised;
    if (synchronised) {
        ++locks_;
    } else {
        ++losses_;
    }
    if (onSyncState) onSyncState(synchronised);
}

// Also an empty unit is reset: one left marked as continued would skip the next search.
void CFrameSync::ResetUnit() {
    if (unit_) unit_->Reset();
}

void CFrameSync::LoseLock() {
    // matchPosition_ is left alone on purpose. During acquisition this runs on nearly every byte,
    // and clearing it would wipe out a partly matched marker; DropLock clears it for a loss from
    // outside.
    if (synchronised_) SetSyncState(false);
    ResetUnit();
    tolerance_ = 0;
    imperfectRun_ = 0;
}

void CFrameSync::DropLock() {
    LoseLock();
    matchPosition_ = 0;
    bitErrors_ = 0;
}

bool CFrameSync::FindNextFrame() {
    const unsigned markerLength = parameters_.markerLength;
    if (!unit_) {
        unit_.reset(factory_ ? factory_() : nullptr);
        // No byte has been consumed yet, so a later call can go on from the same place.
        if (!unit_) return false;
    }
    if (unit_->IsFinal()) unit_->Reset();

    // A frame begun in an earlier block continues without a search.
    if (!unit_->IsIncomplete()) {
        while (consumed_ < length_) {
            const uint8_t b = block_[consumed_];
            const unsigned i = matchPosition_;
            // Marker bits outside the mask must be zero, or an exact match can never occur.
            const uint8_t masked = static_cast<uint8_t>(parameters_.mask[i] & b);
            bool found = false;
            if (tolerance_ == 0) {
                if (masked == parameters_.marker[i]) {
                    if (parameters_.markerKept) head_[currentHead_][i] = b;
                    if (++matchPosition_ == markerLength) {
                        matchPosition_ = 0;
                        imperfectRun_ = 0;
                        found = true;
                    }
                } else {
                    matchPosition_ = 0;
                }
            } else {
                if (parameters_.markerKept) head_[currentHead_][i] = b;
                bitErrors_ += BitCount(static_cast<uint8_t>(masked ^ parameters_.marker[i]));
                if (++matchPosition_ == markerLength) {
                    if (bitErrors_ <= tolerance_) {
                        found = true;
                        imperfectRun_ = bitErrors_ ? imperfectRun_ + 1 : 0;
                    }
                    matchPosition_ = 0;
                    bitErrors_ = 0;
                }
            }
            ++consumed_;
            ++sinceFrameEnd_;

            if (found) {
                if (!synchronised_) SetSyncState(true);
                ResetUnit();
                tolerance_ = parameters_.lockTolerance;
                currentHead_ ^= 1;
            }
            // While locked, a marker with 15 wrong bits at tolerance 14 ends the lock on its last
            // byte. Accepted but imperfect markers end it too: with a run limit of 2, the third in
            // a row does.
            if ((!found && sinceFrameEnd_ >= markerLength) || imperfectRun_ > parameters_.runLimit) LoseLock();
            if (found) break;
        }
    }

    // Compares only the state after the search, so a lock lost and regained within one call gives
    // no report, though onSyncState saw both changes.
    if (synchronised_ != reported_) {
        reported_ = synchronised_;
        if (onSyncReported) onSyncReported(synchronised_);
    }
    if (!synchronised_) return false;
    if (sinceFrameEnd_ < markerLength) return false;  // a marker split between blocks

    // currentHead_ was flipped when the marker was found, so the finished marker lies in the other
    // buffer.
    if (parameters_.markerKept && unit_->IsEmpty()) unit_->Append(head_[currentHead_ ^ 1], markerLength, false);

    const uint64_t before = unit_->GetPosition();
    const uint32_t remaining = length_ - consumed_;
    // Offers the whole rest of the block, then cuts the position back to the unit's size. With
    // size 1000, position 900 and 300 bytes left, the frame takes 100 and the other 200 stay for
    // the next marker.
    unit_->Append(block_ + consumed_, remaining, false);
    unit_->ShrinkPosition(unit_->GetSize(), false);
    const uint64_t after = unit_->GetPosition();
    const uint64_t taken = after - before;
    consumed_ += static_cast<uint32_t>(taken);
    sinceFrameEnd_ += taken;
    // A word-aligned device follows a frame that ends on an odd byte with one pad byte. It is
    // skipped here, or at the start of the next block when this one ends with the frame. (A
    // block that ends inside a frame owes no pad: the frame goes on in the next block.)
    if (wordAligned_ && (after & 1) && unit_->IsFull()) {
        if (consumed_ < length_) {
            ++consumed_;
        } else {
            padOwed_ = 1;
        }
    }
    if (!unit_->IsFull()) return false;
    unit_->SetFinal(true);
    // The next marker is expected from the very next byte, so its count starts at zero here.
    sinceFrameEnd_ = 0;
    matchPosition_ = 0;
    bitErrors_ = 0;
    return true;
}

// A frame cut off by the end of the block stays in the unit and comes out of a later call.
std::vector<std::unique_ptr<CDataUnit>> CFrameSync::Process(const uint8_t* block, uint32_t length) {
    std::vector<std::unique_ptr<CDataUnit>> frames;
    SetBlock(block, length);
    while (FindNextFrame()) frames.push_back(TakeFrame());
    return frames;
}

}  // namespace halvarn
