#include "outputs/email_output.h"

#include <strings.h>

#include <algorithm>
#include <chrono>

#include "foundation/smtp_client.h"
#include "layers/layer.h"
#include "layers/layer_logger.h"
#include "platform/format.h"
#include "presentation/available_data.h"
#include "transport/acquired_file.h"

namespace halvarn {

namespace {

constexpr int kAlarmCritical = 2;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Why a server's mails wait, for the log lines.
constexpr const char* kDidNotAnswer = "did not answer";
constexpr const char* kDidNotTake = "did not take mail";

const char* Plural(size_t n) { return n == 1 ? "" : "s"; }

// "24 hours", "90 seconds": how long a mail kept failing.
std::string Duration(int64_t ms) {
    const int64_t hours = ms / 3600000, seconds = (ms + 999) / 1000;
    return hours >= 1 ? StrFormat("%lld hour%s", static_cast<long long>(hours), Plural(static_cast<size_t>(hours)))
                      : StrFormat("%lld second%s", static_cast<long long>(seconds), Plural(static_cast<size_t>(seconds)));
}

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

CEmailOutput::~CEmailOutput() {
    if (m_kept.empty()) return;
    const size_t onDisk = std::count_if(m_kept.begin(), m_kept.end(), [](const TMail& m) { return m.number != 0; });
    if (onDisk)
        Log(StrFormat("Kept %zu mail%s for the SMTP server \"%s\", which %s, for the next start", onDisk,
                      Plural(onDisk), m_server.host.c_str(), m_strWaitReason.c_str()));
    if (onDisk < m_kept.size())
        Log(StrFormat("!!! Dropped at close: %zu mail%s kept for the SMTP server \"%s\" could not be written to disk",
                      m_kept.size() - onDisk, Plural(m_kept.size() - onDisk), m_server.host.c_str()));
}

void CEmailOutput::OpenSpool() {
    if (m_bSpoolTried) return;
    m_bSpoolTried = true;
    // One folder for each ingester's output kind: its mails all go to its server.
    std::string ingester;
    CLayerLogger* logger = nullptr;
    if (m_pLayer && m_pLayer->GetLogger(&logger) && logger) ingester = logger->GetName();
    std::string why;
    if (!m_spool.Open(ingester + "\n" + std::to_string(GetOutputTypeId()), &why)) {
        Log("!!! Mails kept for the SMTP server cannot be written to disk: " + why);
        return;
    }
    std::vector<std::string> setAside;
    std::vector<TMail> earlier = m_spool.Load(&setAside);
    for (const std::string& file : setAside) Log("!!! Set aside the unreadable kept mail " + file);
    if (earlier.empty()) return;
    m_strEarlierLastMail = m_spool.Digest(earlier.back());
    Log(StrFormat("Kept %zu mail%s from an earlier run for the SMTP server \"%s\"; sent before newer ones",
                  earlier.size(), Plural(earlier.size()), m_server.host.c_str()));
    // Older than anything this run kept.
    m_kept.insert(m_kept.begin(), std::make_move_iterator(earlier.begin()), std::make_move_iterator(earlier.end()));
}

void CEmailOutput::Keep(TMail mail) {
    std::string why;
    if (!m_spool.Write(mail, &why) && m_spool.IsOpen())
        Log("!!! " + mail.name + " for " + mail.to + " could not be written to disk: " + why);
    // Sent from its file: memory holds no copy of a body on disk.
    if (mail.number) std::string().swap(mail.body);
    m_kept.push_back(std::move(mail));
}

void CEmailOutput::UseServer(const CEmailOutputSettings& settings) {
    const TServer server{settings.host, settings.port, settings.authenticate, settings.user, settings.password,
                         settings.allowPlainAuthentication};
    // Other settings for the server (the operator mended them): the kept mails go now.
    if (!(server == m_server)) m_nRetryAtMs = 0;
    m_server = server;
}

bool CEmailOutput::Produce(CDataOutputJob* baseJob) {
    if (!CTextOutput::Produce(baseJob)) return false;
    const auto* job = dynamic_cast<const CEmailOutputJob*>(baseJob);
    const auto* settings = dynamic_cast<const CEmailOutputSettings*>(m_pSettings);
    CAvailableDataProduct* product = GetSelectedProduct(0);
    if (!job || !settings || !product) return false;
    const std::string& name = product->m_strName;

    CAcquiredFile* file = GetSegmentFile(GetSelectedSegment(0, 1));
    std::string body;
    if (!file || !file->ReadDataAsText(body)) {
        const std::string failure = "Failed to send " + name + " to " + job->to + ": the product's text could not be read";
        Log("!!! " + failure);
        RaiseAlarm(failure, kAlarmCritical);
        return false;
    }
    UseServer(*settings);
    OpenSpool();
    TMail mail{name, job->to, settings->from, BuildSubject(file->GetSubtypeName(true), name), std::move(body)};
    if (!m_strEarlierLastMail.empty() && m_spool.Digest(mail) == m_strEarlierLastMail) {
        m_strEarlierLastMail.clear();
        Log(StrFormat("%s for %s was kept by an earlier run, which ended before it noted the set as made: "
                      "it goes once, as kept",
                      name.c_str(), job->to.c_str()));
        NoteProduced();
        return true;
    }
    Keep(std::move(mail));
    // On disk, the mail is the spool's to send from here on, whatever becomes of this run.
    const bool onDisk = m_kept.back().number != 0;
    if (onDisk) NoteProduced();
    if (m_nRetryAtMs && NowMs() < m_nRetryAtMs) {
        Log(StrFormat("Kept %s for %s: the SMTP server \"%s\" %s; %zu mail%s wait for it", name.c_str(),
                      job->to.c_str(), m_server.host.c_str(), m_strWaitReason.c_str(), m_kept.size(),
                      Plural(m_kept.size())));
        return true;
    }
    bool alarmed = false;
    switch (SendKept(&alarmed)) {
    case Outcome::kSent: return true;
    // Kept for a server that has just failed to answer: a failure where it raised the alarm.
    case Outcome::kKept: return !alarmed;
    case Outcome::kFailed: return false;
    case Outcome::kStopped:
        // Kept on disk, this set's mail goes from the spool at the next start. Without the
        // spool it is made again then, as any production a stop cuts short; older kept mails
        // stay kept.
        if (onDisk || m_kept.size() != 1) return true;
        m_spool.Remove(m_kept.back());
        m_kept.pop_back();
        MarkCancelled();
        return false;
    }
    return false;
}

void CEmailOutput::Idle(const CDataOutputSettings* base) {
    // The mails an earlier run kept go at the start, not only once a new mail comes.
    if (const auto* settings = dynamic_cast<const CEmailOutputSettings*>(base); settings && !settings->host.empty()) {
        // Its lines carry the kind's name, as those of a set do.
        if (m_strName.empty()) m_strName = settings->GetKindName();
        UseServer(*settings);
        OpenSpool();
    }
    if (m_kept.empty() || (m_nRetryAtMs && NowMs() < m_nRetryAtMs) || IsStopRequested()) return;
    bool alarmed = false;
    SendKept(&alarmed);
}

int CEmailOutput::SendOne(TMail& mail, int greetingMs, std::string* error, bool* refused, bool* answered) {
    SetStatusText("Sending " + mail.name + " to " + mail.to);
    CSMTPClient client;
    client.SetHost(m_server.host);
    client.SetPort(m_server.port);
    if (m_server.authenticate) client.SetAuthentication(true, m_server.user, m_server.password);
    client.SetAllowPlainAuthentication(m_server.allowPlain);
    client.SetTimeouts(m_nConnectMs, m_nReadMs, m_nWriteMs);
    client.SetDataEndTimeout(m_nDataEndMs);
    client.SetGreetingTimeout(greetingMs);
    // A stop of the ingester ends the wait for the server at once.
    client.SetCancel([this] { return IsStopRequested(); });
    if (!m_strCAFile.empty()) client.SetCAFile(m_strCAFile);
    // Taken: its file goes before anything else, so only a death in this one step sends it twice.
    client.SetOnTaken([this, &mail] { m_spool.Remove(mail); });
    int result;
    if (!mail.number) {
        result = client.SendMail(mail.from, mail.to, mail.subject, mail.body);
    } else {
        std::string why;
        std::FILE* file = m_spool.OpenBody(mail, &why);
        if (!file) {
            *error = "the kept mail could not be read: " + why;
            *refused = true;
            *answered = false;
            return CSMTPClient::kBodyUnreadable;
        }
        uint64_t left = mail.bodyLength;
        result = client.SendMail(mail.from, mail.to, mail.subject, [&](char* buffer, size_t size) -> long long {
            if (left == 0) return 0;
            const size_t n = std::fread(buffer, 1, static_cast<size_t>(std::min<uint64_t>(size, left)), file);
            if (n == 0) return -1;
            left -= n;
            return static_cast<long long>(n);
        });
        std::fclose(file);
    }
    *error = client.GetFailureText();
    *refused = client.WasRefused();
    // No connection or no greeting: the server was not there.
    *answered = !client.GetFailedReply().empty() || client.WasGreeted();
    return result;
}

CEmailOutput::Outcome CEmailOutput::SendKept(bool* alarmed) {
    Outcome outcome = Outcome::kSent;
    while (!m_kept.empty()) {
        TMail& mail = m_kept.front();
        const bool wasDown = m_nRetryAtMs != 0;
        std::string error;
        bool refused = false, answered = false;
        // A server that has just failed to answer gets only the greeting time to show it is back.
        const int result = SendOne(mail, wasDown ? m_nGreetingMs : 0, &error, &refused, &answered);
        if (result == CSMTPClient::kCancelled) return Outcome::kStopped;
        const std::string failure = "Failed to send " + mail.name + " to " + mail.to + ": " + error;
        if (result == CSMTPClient::kSent) {
            Log("Sent " + mail.name + " to " + mail.to);
            m_nRetryAtMs = 0;
            outcome = Outcome::kSent;
        } else if (!refused && answered && mail.failingSinceMs &&
                   NowMs() - mail.failingSinceMs >= m_nGiveUpMs) {
            // A server that answers has failed this mail for the give-up time: it does not
            // hold the later ones any longer. Its file stays, set aside, for the operator.
            const std::string aside = m_spool.SetAside(mail);
            const std::string text = "Set aside " + mail.name + " for " + mail.to + ", which the SMTP server \"" +
                                     m_server.host + "\" failed for " + Duration(NowMs() - mail.failingSinceMs) +
                                     ": " + error + (aside.empty() ? std::string() : "; its file is " + aside);
            Log("!!! " + text);
            RaiseAlarm(text, kAlarmCritical);
            outcome = Outcome::kFailed;
        } else if (!refused) {
            // The server, not the mail: no answer, a 4xx reply, a connection lost, a reply
            // past its cap, TLS or sign-in. This mail and the later ones wait for it, in order.
            if (answered && !mail.failingSinceMs) mail.failingSinceMs = NowMs();
            m_nRetryAtMs = std::max<int64_t>(NowMs() + m_nRetryMs, 1);
            m_strWaitReason = answered ? kDidNotTake : kDidNotAnswer;
            // One alarm for the server until it takes mail again.
            if (!wasDown) {
                Log("!!! " + failure);
                RaiseAlarm(failure, kAlarmCritical);
                *alarmed = true;
            }
            Log(StrFormat("Kept %zu mail%s for the SMTP server \"%s\", which %s; tried again in %d s",
                          m_kept.size(), Plural(m_kept.size()), m_server.host.c_str(), m_strWaitReason.c_str(),
                          (m_nRetryMs + 999) / 1000));
            return Outcome::kKept;
        } else {
            // The server refused this mail for good (a 5xx reply to it), or no server could take it.
            Log("!!! " + failure);
            RaiseAlarm(failure, kAlarmCritical);
            m_nRetryAtMs = 0;
            outcome = Outcome::kFailed;
        }
        // Taken, or refused for good: never sent again. A file that could not be read is no
        // longer the one kept: left for the operator, not deleted.
        if (result == CSMTPClient::kBodyUnreadable) m_spool.SetAside(mail);
        m_spool.Remove(mail);
        m_kept.pop_front();
    }
    return outcome;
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
