#pragma once
// The radio front end of a data link layer: a receiver of one kind, created for one mode (the
// link's data type number) from its settings, enabled, given the layer's ingest device and
// programmed before and during ingest. This build makes the externally controlled receiver
// only (kind 11), which has nothing to program.
#include <string>

namespace halvarn {

class CIngestDevice;
class CLayer;
class CReceiverSettings;

class CReceiver {
public:
    explicit CReceiver(int kind) : m_nKind(kind) {}
    CReceiver(const CReceiver&) = delete;
    CReceiver& operator=(const CReceiver&) = delete;
    virtual ~CReceiver() = default;

    // With keepOpen false the control connection is opened for each programming only.
    virtual bool Enable(bool keepOpen);
    void SetIngestDevice(CIngestDevice* device) { m_pIngestDevice = device; }
    virtual bool IsProgrammable() const { return false; }
    virtual bool IsDownconverterControllable() const { return false; }
    virtual bool HasDownconverter() const { return false; }
    // Programs receiver and downconverter for the mode; true on success.
    virtual bool Configure(int mode, CReceiverSettings* settings, bool readBackFirst, int retries);
    bool IsReceiverConfigured() const { return m_bReceiverConfigured; }
    bool IsConfigured() const { return m_bConfigured; }
    // The data link layer may reprogram it every 30 s while frame synchronisation is missing.
    virtual bool AllowsReprogramming() const { return false; }
    virtual bool PerformHousekeeping(CLayer* layer, int flags);
    virtual bool GetStatusText(std::string* text, int retries);
    virtual bool GetDownconverterStatusText(std::string* text, int retries);

    int GetKind() const { return m_nKind; }
    bool IsEnabled() const { return m_bEnabled; }
    CIngestDevice* GetIngestDevice() const { return m_pIngestDevice; }
    // The display name of a receiver kind; "(unknown)" for any other.
    static std::string GetKindName(int kind);

protected:
    int m_nKind;
    bool m_bEnabled = false;
    bool m_bKeepOpen = false;
    bool m_bReceiverConfigured = false;
    bool m_bConfigured = false;
    CIngestDevice* m_pIngestDevice = nullptr;
};

// Controlled by other means: enabling sets the flag, programming does nothing and succeeds.
class CExternalReceiver : public CReceiver {
public:
    CExternalReceiver() : CReceiver(11) {}
};

// A new receiver of the kind; null for a kind this build does not make.
CReceiver* CreateReceiver(int kind, const CReceiverSettings* settings, int mode);

}  // namespace halvarn
