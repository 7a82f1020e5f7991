#pragma once
// The text and e-mail outputs: a completed text product goes out as the body of one e-mail per
// produced set, through SMTP, with a subject of the ingester's name, the sub-type, the product
// name and the data time. The text output is the base kind and does nothing of its own; the
// mission kinds only choose which sets to send.
//
// Signing in happens only over an encrypted connection (STARTTLS) unless "SMTP allow
// unencrypted sign-in" is set. The user and password are kept scrambled in the store and are
// never logged.
#include <cstdint>
#include <string>

#include "presentation/data_output.h"
#include "presentation/output_settings.h"

namespace halvarn {

class CTextOutputJob : public CDataOutputJob {};

class CTextOutputSettings : public CDataOutputSettings {
public:
    static constexpr int32_t kOutputTypeId = 3000;
    CTextOutputSettings() { SetKind(kOutputTypeId, "Text", false); }
    CDataOutputJob* CreateJob() const override { return new CTextOutputJob; }
};

class CEmailOutputJob : public CTextOutputJob {
public:
    CEmailOutputJob() { CEmailOutputJob::SetDefaults(); }

    std::string GetDescription() const override;
    std::string DescribePath() const override { return {}; }
    std::string DescribeArchiving() const override { return {}; }

    std::string to;  // the recipients, separated by commas

protected:
    void DescribeValues(CSettingsValues& values) override;
};

class CEmailOutputSettings : public CTextOutputSettings {
public:
    static constexpr int32_t kOutputTypeId = 3100;
    CEmailOutputSettings() {
        SetKind(kOutputTypeId, "Email", true);
        CEmailOutputSettings::SetDefaults();
    }
    CDataOutputJob* CreateJob() const override { return new CEmailOutputJob; }

    std::string from;
    std::string host;
    int32_t port;
    bool authenticate;
    std::string user;
    std::string password;
    bool allowPlainAuthentication;  // sign in over a connection without encryption
    std::string dateFormat;

protected:
    void DescribeValues(CSettingsValues& values) override;
};

class CTextOutput : public CDataOutput {
public:
    explicit CTextOutput(CLayer* layer) : CDataOutput(layer) { SetOutputTypeId(CTextOutputSettings::kOutputTypeId); }
};

class CEmailOutput : public CTextOutput {
public:
    explicit CEmailOutput(CLayer* layer) : CTextOutput(layer) { SetOutputTypeId(CEmailOutputSettings::kOutputTypeId); }

    // Sends the first segment of the job's product; true when the server took the message.
    bool Produce(CDataOutputJob* job) override;

    // The SMTP client's time-outs (ms) and a file of authorities to trust in place of the
    // system's (empty: the system's).
    void SetTransport(int connectMs, int readMs, int writeMs, const std::string& caFile);
    // The bound of one mail from connecting to QUIT (ms): a server that answers late at every
    // step holds the layer no longer than this.
    void SetTotalTime(int totalMs) { m_nTotalMs = totalMs; }

    // "<ingester> <sub-type> <product> <time>": the ingester's name and its blank only when
    // the layer has a logger.
    std::string BuildSubject(const std::string& subType, const std::string& product) const;

protected:
    CEmailOutput(CLayer* layer, int32_t id) : CEmailOutput(layer) { SetOutputTypeId(id); }

private:
    int m_nConnectMs = 30000;
    int m_nReadMs = 60000;
    int m_nWriteMs = 60000;
    int m_nTotalMs = 20000;
    std::string m_strCAFile;
};

// The xRIT kinds (3110, 3112, 3114).
class CXRITEmailOutput : public CEmailOutput {
public:
    CXRITEmailOutput(CLayer* layer, int32_t id) : CEmailOutput(layer, id) {}
};

// MSG (3111): only "SERVICE" messages, each instance once: a product whose sequence number is
// not above the one the job last sent is not sent again. A product the job has not sent yet
// is sent.
class CMSGXRITEmailOutput : public CXRITEmailOutput {
public:
    explicit CMSGXRITEmailOutput(CLayer* layer) : CXRITEmailOutput(layer, 3111) {}
    bool AcceptJob(CDataOutputJob* job, bool allowIncomplete, bool freshSet, bool firstOfRun, bool endOfData) override;
};

// Enters the text and e-mail outputs and their settings kinds in the output factories.
void RegisterEmailOutputs();

}  // namespace halvarn
