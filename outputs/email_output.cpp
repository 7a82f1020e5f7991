#include "outputs/email_output.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>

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

// The wall clock (UTC ms since 1970): a mail's failing time outlives the process.
int64_t WallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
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
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bounds.connectMs = connectMs;
    m_bounds.readMs = readMs;
    m_bounds.writeMs = writeMs;
    m_bounds.caFile = caFile;
}

void CEmailOutput::SetDataEndTime(int ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bounds.dataEndMs = ms;
}

void CEmailOutput::SetGiveUpTime(int64_t ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bounds.giveUpMs = ms;
}

void CEmailOutput::SetRetry(int retryMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bounds.retryMs = retryMs;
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
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bQuit = true;
    }
    m_wake.notify_all();
    if (m_sender.joinable()) m_sender.join();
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
    std::vector<CMailSpool::TUnreadable> unreadable;
    std::vector<TMail> earlier = m_spool.Load(&unreadable);
    for (const CMailSpool::TUnreadable& file : unreadable) {
        if (!file.aside.empty())
            Log("!!! Set aside the unreadable kept mail " + file.path + " (" + file.why + ") as " + file.aside);
        else
            Log("!!! The unreadable kept mail " + file.path + " (" + file.why + ") could not be set aside (" +
                file.errorText + "): it stays, and is looked at again at the next start");
    }
    if (earlier.empty()) return;
    // Only a mail that names its set is known again: a file of the first format names none.
    if (!earlier.back().set.empty()) m_strEarlierLastMail = m_spool.Digest(earlier.back());
    std::string host;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        host = m_server.host;
        // Older than anything this run kept.
        m_kept.insert(m_kept.begin(), std::make_move_iterator(earlier.begin()), std::make_move_iterator(earlier.end()));
    }
    Log(StrFormat("Kept %zu mail%s from an earlier run for the SMTP server \"%s\"; sent before newer ones",
                  earlier.size(), Plural(earlier.size()), host.c_str()));
    WakeSender();
}

bool CEmailOutput::DestroyJobStates() {
    // The layer's clean-up at every stop: the layer's stop request is gone once it has stopped,
    // so the sender is held here until the layer runs again.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bHeld = true;
    }
    m_wake.notify_all();
    return CTextOutput::DestroyJobStates();
}

void CEmailOutput::EndHold() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bHeld) return;
    m_bHeld = false;
    // A server that was due later is tried now, as at a retry.
    if (m_nRetryAtMs) m_nRetryAtMs = 1;
}

bool CEmailOutput::Keep(TMail mail) {
    EndHold();  // only a running layer makes mails
    std::string why;
    if (!m_spool.Write(mail, &why) && m_spool.IsOpen())
        Log("!!! " + mail.name + " for " + mail.to + " could not be written to disk: " + why);
    // Sent from its file: memory holds no copy of a body on disk.
    if (mail.number) std::string().swap(mail.body);
    const bool onDisk = mail.number != 0;
    const std::string name = mail.name, to = mail.to;
    std::string waiting;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_kept.push_back(std::move(mail));
        if (m_nRetryAtMs && NowMs() < m_nRetryAtMs)
            waiting = StrFormat("Kept %s for %s: the SMTP server \"%s\" %s; %zu mail%s wait for it", name.c_str(),
                                to.c_str(), m_server.host.c_str(), m_strWaitReason.c_str(), m_kept.size(),
                                Plural(m_kept.size()));
    }
    if (!waiting.empty()) Log(waiting);
    WakeSender();
    return onDisk;
}

void CEmailOutput::WakeSender() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_kept.empty() || m_bQuit) return;
        if (!m_sender.joinable()) m_sender = std::thread([this] { Work(); });
    }
    m_wake.notify_all();
}

void CEmailOutput::UseServer(const CEmailOutputSettings& settings) {
    const TServer server{settings.host, settings.port, settings.authenticate, settings.user, settings.password,
                         settings.allowPlainAuthentication};
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Other settings for the server (the operator mended them): the kept mails go now.
        changed = !(server == m_server);
        if (changed) m_nRetryAtMs = 0;
        m_server = server;
        m_strSenderName = m_strName;
    }
    if (changed) m_wake.notify_all();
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
    // The set the mail is made of: only this set made again is the same mail made again.
    mail.set = StrFormat("%u %s %s %lld %s %d", static_cast<unsigned>(job->id), m_strService.c_str(),
                         m_strSubType.c_str(), static_cast<long long>(m_time.GetTime()), name.c_str(),
                         static_cast<int>(product->m_nSequenceNumber));
    if (!m_strEarlierLastMail.empty() && m_spool.Digest(mail) == m_strEarlierLastMail) {
        m_strEarlierLastMail.clear();
        Log(StrFormat("%s for %s was kept by an earlier run, which ended before it noted the set as made: "
                      "it goes once, as kept",
                      name.c_str(), job->to.c_str()));
        NoteProduced();
        return true;
    }
    // On disk, the mail is the spool's to send from here on, whatever becomes of this run.
    if (Keep(std::move(mail))) NoteProduced();
    return true;
}

void CEmailOutput::Idle(const CDataOutputSettings* base) {
    // The mails an earlier run kept go at the start, not only once a new mail comes.
    if (const auto* settings = dynamic_cast<const CEmailOutputSettings*>(base); settings && !settings->host.empty()) {
        // Its lines carry the kind's name, as those of a set do.
        if (m_strName.empty()) m_strName = settings->GetKindName();
        UseServer(*settings);
        OpenSpool();
    }
    // After a stop the sender waits for the layer to run again: this is its turn.
    EndHold();
    WakeSender();
}

void CEmailOutput::SenderLog(const std::string& text) {
    std::string name;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        name = m_strSenderName;
    }
    if (m_pLayer) m_pLayer->Log(name.empty() ? text : name + " output: " + text);
}

void CEmailOutput::SenderAlarm(const std::string& text) {
    std::string name;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        name = m_strSenderName;
    }
    if (m_pLayer) m_pLayer->Alarm(name.empty() ? text : name + " output: " + text, kAlarmCritical);
}

void CEmailOutput::Work() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bQuit) {
        if (m_kept.empty() || m_server.host.empty()) {
            m_wake.wait(lock);
            continue;
        }
        if (const int64_t now = NowMs(); m_nRetryAtMs && now < m_nRetryAtMs) {
            m_wake.wait_for(lock, std::chrono::milliseconds(m_nRetryAtMs - now));
            continue;
        }
        // A stopped layer's mails wait for its next start (its idle turn wakes the sender) or
        // for the close.
        if (m_bHeld) {
            m_wake.wait(lock);
            continue;
        }
        lock.unlock();
        // Stopping: the clean-up holds the sender soon; looked at again now and then meanwhile.
        if (IsStopRequested()) {
            lock.lock();
            if (!m_bQuit) m_wake.wait_for(lock, std::chrono::seconds(1));
            continue;
        }
        SendOldest();
        lock.lock();
    }
}

int CEmailOutput::SendOne(TMail& mail, const TServer& server, const TBounds& bounds, std::string* error,
                          bool* refused, bool* answered) {
    CSMTPClient client;
    client.SetHost(server.host);
    client.SetPort(server.port);
    if (server.authenticate) client.SetAuthentication(true, server.user, server.password);
    client.SetAllowPlainAuthentication(server.allowPlain);
    client.SetTimeouts(bounds.connectMs, bounds.readMs, bounds.writeMs);
    client.SetDataEndTimeout(bounds.dataEndMs);
    // A stop of the ingester, or the output going, ends the wait for the server at once.
    client.SetCancel([this] { return m_bQuit.load() || m_bHeld.load() || IsStopRequested(); });
    if (!bounds.caFile.empty()) client.SetCAFile(bounds.caFile);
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
        result = client.SendMail(mail.from, mail.to, mail.subject, CSMTPClient::ReaderOf(file, mail.bodyLength));
        std::fclose(file);
    }
    *error = client.GetFailureText();
    *refused = client.WasRefused();
    // No connection or no greeting: the server was not there.
    *answered = !client.GetFailedReply().empty() || client.WasGreeted();
    return result;
}

void CEmailOutput::SendOldest() {
    TMail mail;
    TServer server;
    TBounds bounds;
    bool wasDown = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_kept.empty()) return;
        // A copy: the layer's thread may keep more meanwhile; only this thread takes any.
        mail = m_kept.front();
        server = m_server;
        bounds = m_bounds;
        wasDown = m_nRetryAtMs != 0;
    }
    std::string error;
    bool refused = false, answered = false;
    // A server that failed gets the times of a first try: a late greeting or a slow name server
    // is no absence.
    const int result = SendOne(mail, server, bounds, &error, &refused, &answered);
    if (result == CSMTPClient::kCancelled) return;  // a stop: the mail stays kept
    const std::string failure = "Failed to send " + mail.name + " to " + mail.to + ": " + error;
    const int64_t now = WallMs();
    if (result == CSMTPClient::kSent) {
        SenderLog("Sent " + mail.name + " to " + mail.to);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nRetryAtMs = 0;
    } else if (!refused && answered && mail.failingSinceMs && now - mail.failingSinceMs >= bounds.giveUpMs) {
        // A server that answers has failed this mail for the give-up time: it does not hold
        // the later ones any longer. Its file stays, set aside, for the operator.
        const std::string aside = m_spool.SetAside(mail);
        const std::string text = "Set aside " + mail.name + " for " + mail.to + ", which the SMTP server \"" +
                                 server.host + "\" failed for " + Duration(now - mail.failingSinceMs) + ": " + error;
        if (!aside.empty()) {
            SenderLog("!!! " + text + "; its file is " + aside);
            SenderAlarm(text + "; its file is " + aside);
        } else {
            // Still at its name: the next start takes it up again, as it would any kept mail.
            const std::string kept = "Could not set aside " + mail.name + " for " + mail.to +
                                     ", which the SMTP server \"" + server.host + "\" failed for " +
                                     Duration(now - mail.failingSinceMs) + ": " + error + "; its file (" +
                                     std::strerror(errno) + ") stays, to be sent at the next start";
            SenderLog("!!! " + kept);
            SenderAlarm(kept);
        }
    } else if (!refused) {
        // The server, not the mail: no answer, a 4xx reply, a connection lost, a reply past its
        // cap, TLS or sign-in. This mail and the later ones wait for it, in order.
        if (answered && !mail.failingSinceMs) {
            // Counted from the first failure, across restarts: the file keeps it.
            mail.failingSinceMs = now;
            m_spool.NoteFailing(mail);
        }
        // One alarm for the server until it takes mail again.
        if (!wasDown) {
            SenderLog("!!! " + failure);
            SenderAlarm(failure);
        }
        std::string line;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_kept.front().failingSinceMs = mail.failingSinceMs;
            m_nRetryAtMs = std::max<int64_t>(NowMs() + bounds.retryMs, 1);
            m_strWaitReason = answered ? kDidNotTake : kDidNotAnswer;
            line = StrFormat("Kept %zu mail%s for the SMTP server \"%s\", which %s; tried again in %d s",
                             m_kept.size(), Plural(m_kept.size()), server.host.c_str(), m_strWaitReason.c_str(),
                             (bounds.retryMs + 999) / 1000);
        }
        SenderLog(line);
        return;
    } else {
        // The server refused this mail for good (a 5xx reply to it), or no server could take it.
        SenderLog("!!! " + failure);
        SenderAlarm(failure);
        if (result == CSMTPClient::kBodyUnreadable) {
            // No longer the file that was kept: left for the operator, not deleted.
            const std::string aside = m_spool.SetAside(mail);
            SenderLog(aside.empty() ? "!!! Its file could not be set aside (" + std::string(std::strerror(errno)) +
                                          "): it stays, and is looked at again at the next start"
                                    : "!!! Set aside its file as " + aside);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nRetryAtMs = 0;
    }
    // Taken, refused for good or set aside: never sent again in this run. Only a mail refused
    // for good loses its file here; one taken lost it at the server's reply.
    if (refused && result != CSMTPClient::kBodyUnreadable) m_spool.Remove(mail);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_kept.pop_front();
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
