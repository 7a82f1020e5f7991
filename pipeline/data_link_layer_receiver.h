#pragma once
// The radio front end of a data link layer: opens the receiver of the link (with its
// downconverter), programs it, and closes it, with the layer's log lines and alarms. Plain code
// for the layer's worker thread. With "Ingest from file" no receiver is made: opening,
// programming and closing only log.
#include <memory>
#include <string>

#include "pipeline/data_link_events.h"
#include "receivers/receiver.h"
#include "receivers/receiver_ingest_link.h"

namespace halvarn {

class CIngestDevice;
class CReceiverSettings;

// A frequency and polarisation that replace the settings' for one programming.
struct CReceiverOverride {
    bool present = false;
    int mode = -1;
    double frequency = 0;
    int polarisation = 0;
};

class CReceiverControl {
public:
    explicit CReceiverControl(CDataLinkEvents& events) : m_events(events) {}

    // The data link settings' receiver kind when none is chosen.
    static constexpr int kNoReceiver = -1;

    // Closes any receiver first. kind and settings from the data link settings; mode the
    // link's receiver mode code. False without a receiver kind (nothing opened, nothing told).
    bool Open(bool fromFile, int kind, const CReceiverSettings* settings, int mode, CIngestDevice* device);
    bool Close(bool fromFile);
    bool Program(bool fromFile, int mode, CReceiverSettings* settings, const CReceiverOverride& override,
                 bool readBackFirst, bool periodic);

    // "Ingest from file" (no receiver needed) or a receiver is open.
    bool IsReady(bool fromFile) const { return fromFile || m_pReceiver != nullptr; }
    bool CanReprogram() const { return m_pReceiver && m_pReceiver->AllowsReprogramming(); }
    CReceiver* GetReceiver() const { return m_pReceiver.get(); }
    // Ingest starts (not an attempt on a source that failed, nor a reopening after a change of
    // settings): a receiver kind without a class is told again.
    void NewStart() { m_nUnsupportedTold = kNoneTold; }
    // Tests and receivers not made by the factory.
    void SetFactory(CReceiver* (*factory)(int, const CReceiverSettings*, int)) { m_factory = factory; }

private:
    bool HasControllableDownconverter() const { return m_pReceiver && m_pReceiver->IsDownconverterControllable(); }

    CDataLinkEvents& m_events;
    // Before the receiver, which points to it, so that it goes after the receiver.
    std::unique_ptr<CReceiverIngestLink> m_pIngestLink;
    std::unique_ptr<CReceiver> m_pReceiver;
    CReceiver* (*m_factory)(int, const CReceiverSettings*, int) = CreateReceiver;
    // The kind without a class told since the start (a TCP/IP stream is often used with
    // none): the source's reconnections do not raise it again.
    static constexpr int kNoneTold = -1000;
    int m_nUnsupportedTold = kNoneTold;
};

}  // namespace halvarn
