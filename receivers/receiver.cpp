#include "receivers/receiver.h"

#include <new>

#include "receivers/receiver_settings.h"

namespace halvarn {

bool CReceiver::Enable(bool keepOpen) {
    m_bKeepOpen = keepOpen;
    m_bEnabled = true;
    return true;
}

bool CReceiver::Configure(int, CReceiverSettings*, bool, int) {
    // Nothing programmable: the configuration stands as it is.
    m_bReceiverConfigured = true;
    m_bConfigured = true;
    return true;
}

bool CReceiver::PerformHousekeeping(CLayer*, int) { return true; }

bool CReceiver::GetStatusText(std::string* text, int) {
    if (!text) return false;
    text->clear();
    return true;
}

bool CReceiver::GetDownconverterStatusText(std::string* text, int) {
    if (!text) return false;
    text->clear();
    return true;
}

std::string CReceiver::GetKindName(int kind) {
    switch (kind) {
    case 1: return "Quorum MetCom/LRD-100";
    case 3: return "Morvane 137 MHz USB LRIT receiver";
    case 7: return "Morvane synthesised USB LRIT receiver";
    case 8: return "Morvane synthesised USB HRIT receiver";
    case 9: return "Quorum LRD-200B";
    case 11: return "Externally controlled";
    case 12: return "Orbital Systems D-300";
    default: return "(unknown)";
    }
}

CReceiver* CreateReceiver(int kind, const CReceiverSettings*, int) {
    if (kind == 11) return new (std::nothrow) CExternalReceiver();
    return nullptr;
}

}  // namespace halvarn
