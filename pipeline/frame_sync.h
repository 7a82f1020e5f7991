#pragma once
// Frame synchronisation over the byte blocks a data source delivers: a byte-aligned search
// for the attached sync marker, then frames cut at one marker per frame length. Acquisition
// needs one exact marker; once synchronised the marker is expected right behind each frame
// and may differ in up to the lock tolerance of bits; a worse marker, or more than the run
// limit of consecutive imperfect ones, drops the lock. No marker is ever assumed.
//
// Plain code without threads: the data link layer hands it each block (SetBlock) and calls
// FindNextFrame until it answers false, taking every completed frame unit.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/data_unit.h"

namespace halvarn {

struct FrameSyncParameters {
    static constexpr unsigned kMaxMarker = 8;
    uint8_t marker[kMaxMarker] = {};
    uint8_t mask[kMaxMarker] = {};
    unsigned markerLength = 0;
    unsigned lockTolerance = 0;   // bits that may differ while synchronised
    uint32_t runLimit = 0;        // consecutive imperfect markers that still keep the lock
    bool markerKept = false;      // the marker is put in front of each frame

    // 1A CF FC 1D under the mask FF FF FF FF, tolerance 14 bits, marker not kept.
    static FrameSyncParameters CCSDS(uint32_t runLimit);
};

class CFrameSync {
public:
    // Makes a new, empty frame unit; null when none can be made.
    using UnitFactory = std::function<CDataUnit*()>;

    CFrameSync(const FrameSyncParameters& parameters, UnitFactory factory);
    ~CFrameSync();
    CFrameSync(const CFrameSync&) = delete;
    CFrameSync& operator=(const CFrameSync&) = delete;

    // A word-aligned device puts one pad byte behind a frame that ends on an odd byte.
    void SetWordAligned(bool wordAligned) { wordAligned_ = wordAligned; }
    bool IsWordAligned() const { return wordAligned_; }

    // The data source was (re)opened or closed: searching afresh with an empty frame unit.
    // The reported flag is cleared without a report.
    void Restart();

    // The block that FindNextFrame works through next; its bytes must stay valid until
    // FindNextFrame answered false. A pad byte owed by the previous block is skipped.
    void SetBlock(const uint8_t* block, uint32_t length);

    // Searches the rest of the block and fills the frame unit. True when a complete frame
    // is in the unit (final), with the cursor on the byte behind it; the caller takes it
    // (TakeFrame) or leaves it, and a final unit left behind is reset at the next call.
    bool FindNextFrame();

    // The frame unit; TakeFrame hands it over (the next search makes a new one).
    CDataUnit* GetFrameUnit() const { return unit_.get(); }
    std::unique_ptr<CDataUnit> TakeFrame() { return std::move(unit_); }
    void ReturnFrame(std::unique_ptr<CDataUnit> unit) { unit_ = std::move(unit); }

    // Loss of lock from outside the search (a live source fell silent): the frame being
    // assembled is discarded, also an empty one still marked as continued.
    void DropLock();

    // Every complete frame of one block, in order (tests and the replay tool).
    std::vector<std::unique_ptr<CDataUnit>> Process(const uint8_t* block, uint32_t length);

    bool IsSynchronised() const { return synchronised_; }
    // The flag as last reported (the layer's working status keeps it).
    bool IsReportedSynchronised() const { return reported_; }
    uint64_t GetLocks() const { return locks_; }
    uint64_t GetLosses() const { return losses_; }
    uint32_t GetImperfectRun() const { return imperfectRun_; }
    uint32_t GetConsumed() const { return consumed_; }
    uint32_t GetBlockLength() const { return length_; }
    const FrameSyncParameters& GetParameters() const { return parameters_; }

    // Every change of the lock (the layer stamps the time of a loss).
    std::function<void(bool synchronised)> onSyncState;
    // A change of the lock reported once by the next search (the layer logs "Frame
    // synchronised" or "!!! Frame synchronisation lost" and publishes its status).
    std::function<void(bool synchronised)> onSyncReported;

private:
    void SetSyncState(bool synchronised);
    void LoseLock();
    void ResetUnit();

    FrameSyncParameters parameters_;
    UnitFactory factory_;
    std::unique_ptr<CDataUnit> unit_;
    bool wordAligned_ = false;

    // Read state of the current block.
    const uint8_t* block_ = nullptr;
    uint32_t length_ = 0;
    uint32_t consumed_ = 0;
    uint32_t padOwed_ = 0;

    // Synchronisation state.
    bool synchronised_ = false;
    bool reported_ = false;
    uint64_t sinceFrameEnd_ = 0;
    unsigned matchPosition_ = 0;
    unsigned bitErrors_ = 0;
    unsigned tolerance_ = 0;
    uint32_t imperfectRun_ = 0;
    uint8_t head_[2][FrameSyncParameters::kMaxMarker] = {};
    int currentHead_ = 0;

    uint64_t locks_ = 0;
    uint64_t losses_ = 0;
};

}  // namespace halvarn
