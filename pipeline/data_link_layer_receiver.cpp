/*
 * Opens, programs and closes the radio receiver of a link and reports the outcomes as log lines
 * and alarms. Open gets a receiver object from the factory, tries its control connection with
 * Enable, and then hands it the ingest device, the ingest link and a log sink. Program works on
 * that same object through Configure, and Close destroys it. The methods share m_pReceiver:
 * outside file ingest a null pointer there means not ready, so Program fails.
 */
#include "pipeline/data_link_layer_receiver.h"

#include "pipeline/ingest_device_receiver_link.h"
#include "platform/format.h"
#include "receivers/receiver_settings.h"

namespace halvarn {

bool CReceiverControl::Open(bool fromFile, int kind, const CReceiverSettings* settings, int mode,
                            CIngestDevice* device) {
    // Comes before the file test, so a receiver left from earlier is dropped on a switch to file
    // ingest too.
    Close(fromFile);
    if (fromFile) {
        m_events.Log("Ingest from file enabled - receiver and downconverter not opened");
        return true;
    }
    // No receiver chosen (a stream or a receiver run by other means): there is none to open.
    if (kind == kNoReceiver) return false;
    m_events.SetActivity("Opening receiver");
    m_pReceiver.reset(m_factory(kind, settings, mode));
    if (!m_pReceiver) {
        // The kind told last is remembered, so another attempt with the same kind just returns
        // false; a different kind, or NewStart, lets the message out again.
        if (m_nUnsupportedTold != kind) {
            m_nUnsupportedTold = kind;
            m_events.Log(StrFormat("!!! Could not open receiver (type code %d unsupported)", kind));
            m_events.Alarm("The receiver could not be opened because the selected receiver type is unsupported.", 2);
        }
        return false;
    }
    // A stop of the layer ends a wait for the receiver's reply.
    m_pReceiver->SetStopCheck([this] { return m_events.IsStopRequested(); });
    if (m_pReceiver->IsStandIn())
        m_events.Log(StrFormat("Receiver \"%s\" has no control protocol in this version - it is neither "
                               "programmed nor asked for its status",
                               CReceiver::GetKindName(kind).c_str()));
    // At most one of the three parts is filled, serial port first, then host, then downconverter
    // port; the others stay empty in the message. Host "rx1" with port 4001 gives: Opened receiver
    // on host "rx1", port 4001.
    std::string portPart, hostPart, downPortPart;
    if (settings) {
        if (settings->HasSerialPort() && !settings->m_strSerialPort.empty())
            portPart = StrFormat(" with control port \"%s\"", settings->m_strSerialPort.c_str());
        else if (settings->HasTCPIP() && !settings->m_strTCPIPHost.empty() && settings->m_nTCPIPPort > 0)
            hostPart = StrFormat(" on host \"%s\", port %d", settings->m_strTCPIPHost.c_str(), settings->m_nTCPIPPort);
        else if (settings->HasDownconverter() && settings->HasDownconverterSerialPort() &&
                 !settings->m_strDownconverterSerialPort.empty())
            downPortPart = StrFormat(" with control port \"%s\"", settings->m_strDownconverterSerialPort.c_str());
    }
    // The control connection is opened for each programming and closed afterwards.
    if (m_pReceiver->Enable(false)) {
        m_events.Log(StrFormat("Opened receiver%s%s%s%s", portPart.c_str(), hostPart.c_str(),
                               HasControllableDownconverter() ? " and downconverter" : "", downPortPart.c_str()));
        // Replacing m_pIngestLink frees the link of an earlier receiver, which Close has already
        // destroyed above. Without a device the receiver gets a null link.
        m_pReceiver->SetIngestDevice(device);
        m_pIngestLink = device ? std::make_unique<CIngestDeviceReceiverLink>(device) : nullptr;
        m_pReceiver->SetIngestLink(m_pIngestLink.get());
        m_pReceiver->SetLogSink([this](const std::string& line) { m_events.Log(line); });
        return true;
    }
    // Has to be worked out before the reset below, because the answer comes from the receiver.
    const char* down = HasControllableDownconverter() ? " or downconverter" : "";
    m_events.Log(StrFormat("!!! Could not open receiver%s%s%s%s", portPart.c_str(), hostPart.c_str(), down,
                           downPortPart.c_str()));
    m_events.Alarm(StrFormat("The receiver%s could not be opened. Check the settings and connections.", down), 2);
    m_pReceiver.reset();
    return false;
}

bool CReceiverControl::Close(bool fromFile) {
    // Ready is also true for file ingest without a receiver, so the two closing lines are logged
    // then as well.
    if (IsReady(fromFile)) {
        const char* down = HasControllableDownconverter() ? " and downconverter" : "";
        m_events.SetActivity(StrFormat("Closing receiver%s", down));
        m_pReceiver.reset();
        m_events.Log(StrFormat("Closed receiver%s", down));
    }
    m_pReceiver.reset();
    return true;
}

bool CReceiverControl::Program(bool fromFile, int mode, CReceiverSettings* settings,
                               const CReceiverOverride& override, bool readBackFirst, bool periodic) {
    const bool hasR = m_pReceiver && m_pReceiver->IsProgrammable();
    const bool hasD = HasControllableDownconverter();
    const char* R = hasR ? "receiver" : "";
    const char* D = hasD ? "downconverter" : "";
    const char* A = hasR && hasD ? " and " : "";
    const char* N = hasR && hasD ? " nor " : "";
    if (fromFile) {
        m_events.Log(StrFormat("Ingest from file enabled - %s%s%s not programmed", R, A, D));
        return true;
    }
    m_events.SetActivity(StrFormat("Programming %s%s%s", R, A, D));
    bool ok = false, r = false, c = false;
    // File ingest has returned above, so ready here means that m_pReceiver is not null.
    if (IsReady(fromFile)) {
        int useMode = mode;
        double frequency = 0;
        int polarisation = 0;
        // The override is written into the caller's own settings only for the Configure call; the
        // saved values go back right after it, whether or not it succeeded.
        if (override.present && settings) {
            frequency = settings->m_dFrequency;
            polarisation = settings->m_nPolarisation;
            settings->m_dFrequency = override.frequency;
            settings->m_nPolarisation = override.polarisation;
        }
        ok = m_pReceiver->Configure(useMode, settings, readBackFirst, 2);
        if (override.present && settings) {
            settings->m_dFrequency = frequency;
            settings->m_nPolarisation = polarisation;
        }
        // Asked separately, because one part can be programmed while the other fails.
        r = m_pReceiver->IsReceiverConfigured();
        c = m_pReceiver->IsConfigured();
    }
    if (ok) {
        // A receiver with nothing to program (controlled by other means, or without a control
        // protocol here, as its opening said) leaves no line.
        const std::string what = StrFormat("%s%s%s", r ? R : "", r && c ? A : "", c ? D : "");
        if (!what.empty()) m_events.Log("Programmed " + what);
        return true;
    }
    // Names the parts that failed. With both present, r true and c false gives "downconverter";
    // both false gives "receiver nor downconverter".
    m_events.Log(StrFormat("!!! Could not program %s%s%s", r ? "" : R, !r && !c ? N : "", c ? "" : D));
    // A periodic attempt leaves its log line but raises no alarm, so repeated failures do not
    // repeat the alarm.
    if (!periodic)
        m_events.Alarm(StrFormat("The %s%s%s could not be programmed.", r ? "" : R, !r && !c ? A : "", c ? "" : D), 2);
    return false;
}

}  // namespace halvarn
