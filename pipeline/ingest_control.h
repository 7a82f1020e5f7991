#pragma once
// What the ingester asks of its data link layer beyond the layer base: to start ingesting,
// and whether ingest is active. The data link layer implements it.
namespace halvarn {

class CLayerStatus;

class CIngestControl {
public:
    virtual ~CIngestControl() = default;
    virtual bool RequestStartIngest() = 0;
    virtual bool IsIngestActive() = 0;
};

// A status record that carries the frame processor's status inside it (the CCSDS data link
// status); the CCSDS ingester fills that part from the frame processor.
class CEmbeddedFrameProcessorStatus {
public:
    virtual ~CEmbeddedFrameProcessorStatus() = default;
    virtual CLayerStatus* GetFrameProcessorStatus() = 0;
};

}  // namespace halvarn
