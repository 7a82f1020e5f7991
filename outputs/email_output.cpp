#include "outputs/email_output.h"

#include <strings.h>

#include "foundation/smtp_client.h"
#include "layers/layer.h"
#include "layers/layer_logger.h"
#include "presentation/available_data.h"
#include "transport/acquired_file.h"

namespace halvarn {

namespace {
constexpr int kAlarmCritical = 2;
}  // namespace

// --- Jobs and settings --------------------------------------------------------------------------

void CEmailOutputJob::DescribeValues(CSettingsValues& v) {
    CTextOutputJob::DescribeValues(v);
    v.Text("To", to, "");
}

std::string CEmailOutputJob::GetDescription() const {
    return CDataOutputJob::GetDescription() + "\r\nSend to: " + (to.empty() ? std::string("(no address specified)") : to);
}

void CEmailOutputSettings::DescribeValues(CSettingsValues& v) {
    CTextOutputSettings::DescribeValues(v);
    v.Text("From", from, "");
    v.Text("SMTP host", host, "");
    v.Int("SMTP port", port, 25);
    v.Flag("SMTP authenticate", authenticate, false);
    v.Secret("SMTP user", user, "");
    v.Secret("SMTP password", password, "");
    v.Flag("SMTP allow unencrypted sign-in", allowPlainAuthentication, false);
    v.Text("Date format", dateFormat, "%Y-%m-%d %H:%M:%S");
}

// --- The e-mail output --------------------------------------------------------------------------

void CEmailOutput::SetTransport(int connectMs, int readMs, int writeMs, const std::string& caFile) {
    m_nConnectMs = connectMs;
    m_nReadMs = readMs;
    m_nWriteMs = writeMs;
    m_strCAFile = caFile;
}

std::string CEmailOutput::BuildSubject(const std::string& subType, const std::string& product) const {
    std::string ingester;
    CLayerLogger* logger = nullptr;
    if (m_pLayer && m_pLayer->GetLogger(&logger) && logger) ingester = logger->GetName() + " ";
    const auto* settings = dynamic_cast<const CEmailOutputSettings*>(m_pSettings);
    const std::string format = settings ? settings->dateFormat : std::string("%Y-%m-%d %H:%M:%S");
    return ingester + subType + " " + product + " " + m_time.FormatLocal(format.c_str());
}

bool CEmailOutput::Produce(CDataOutputJob* baseJob) {
    if (!CTextOutput::Produce(baseJob)) return false;
    const auto* job = dynamic_cast<const CEmailOutputJob*>(baseJob);
    const auto* settings = dynamic_cast<const CEmailOutputSettings*>(m_pSettings);
    CAvailableDataProduct* product = GetSelectedProduct(0);
    if (!job || !settings || !product) return false;
    const std::string& name = product->m_strName;

    auto fail = [&](const std::string& reason) {
        Log("!!! Failed to send " + name + " to " + job->to + ": " + reason);
        RaiseAlarm("Failed to send " + name + " to " + job->to + ": " + reason, kAlarmCritical);
        return false;
    };
    CAcquiredFile* file = GetSegmentFile(GetSelectedSegment(0, 1));
    std::string body;
    if (!file || !file->ReadDataAsText(body)) return fail("the product's text could not be read");

    SetStatusText("Sending " + name + " to " + job->to);
    const std::string subject = BuildSubject(file->GetSubtypeName(true), name);

    CSMTPClient client;
    client.SetHost(settings->host);
    client.SetPort(settings->port);
    if (settings->authenticate) client.SetAuthentication(true, settings->user, settings->password);
    client.SetAllowPlainAuthentication(settings->allowPlainAuthentication);
    client.SetTimeouts(m_nConnectMs, m_nReadMs, m_nWriteMs);
    client.SetTotalTimeout(m_nTotalMs);
    // A stop of the ingester ends the wait for the server at once.
    client.SetCancel([this] { return IsStopRequested(); });
    if (!m_strCAFile.empty()) client.SetCAFile(m_strCAFile);
    const int sent = client.SendMail(settings->from, job->to, subject, body);
    if (sent == CSMTPClient::kCancelled) {
        MarkCancelled();
        return false;
    }
    if (sent != CSMTPClient::kSent) return fail(client.GetErrorText());
    Log("Sent " + name + " to " + job->to);
    return true;
}

// --- MSG ----------------------------------------------------------------------------------------

bool CMSGXRITEmailOutput::AcceptJob(CDataOutputJob* job, bool allowIncomplete, bool freshSet, bool firstOfRun,
                                    bool endOfData) {
    if (!CXRITEmailOutput::AcceptJob(job, allowIncomplete, freshSet, firstOfRun, endOfData)) return false;
    if (strcasecmp(m_strSubType.c_str(), "SERVICE") != 0) return false;
    const CAvailableDataProduct* product = GetSelectedProduct(0);
    if (!product) return false;
    // The job's record of what it sent belongs to its last set's service and sub-type.
    if (m_pCurrentState->service != m_strService || m_pCurrentState->subType != m_strSubType) return true;
    const auto recorded = m_pCurrentState->products.find(product->m_strName);
    return recorded == m_pCurrentState->products.end() || product->m_nSequenceNumber > recorded->second;
}

void RegisterEmailOutputs() {
    RegisterDataOutputSettings({CTextOutputSettings::kOutputTypeId}, [] { return new CTextOutputSettings; });
    RegisterDataOutputSettings({3100, 3110, 3111, 3112, 3114}, [] { return new CEmailOutputSettings; });
    RegisterDataOutput({CTextOutputSettings::kOutputTypeId}, [](CLayer* layer) { return new CTextOutput(layer); });
    RegisterDataOutput({CEmailOutputSettings::kOutputTypeId}, [](CLayer* layer) { return new CEmailOutput(layer); });
    for (int32_t id : {3110, 3112, 3114})
        RegisterDataOutput({id}, [id](CLayer* layer) { return new CXRITEmailOutput(layer, id); });
    RegisterDataOutput({3111}, [](CLayer* layer) { return new CMSGXRITEmailOutput(layer); });
}

}  // namespace halvarn
