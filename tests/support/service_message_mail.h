#pragma once
// The MSG jobs of the EUMETCast HRIT ingester's output tests, added to its presentation
// settings as the job dialogs would: the MSG4 service messages ("ADMIN") mailed to
// ops@example.org through the SMTP server at 127.0.0.1:port, copied as raw files into a
// folder, or sent to a TCP/IP peer at 127.0.0.1:port.
#include <string>

#include "outputs/email_output.h"
#include "outputs/tcpip_output.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer_settings.h"

namespace halvarn::test {

// The e-mail kind (3111), on, with the job; null when the settings have no such kind.
inline CEmailOutputSettings* AddServiceMessageMailJob(CPresentationLayerSettings& settings, int port) {
    auto* kind = dynamic_cast<CEmailOutputSettings*>(settings.outputs.GetOrAddType(2, "")->GetOrAddOutput(3111));
    if (!kind) return nullptr;
    settings.outputs.enabled = true;
    kind->enabled = true;
    kind->from = "station@example.org";
    kind->host = "127.0.0.1";
    kind->port = port;
    auto* job = static_cast<CEmailOutputJob*>(kind->AddJob(nullptr));
    job->service = "MSG4";
    job->subType = "SERVICE";
    job->products = {{0, "ADMIN"}};
    job->to = "ops@example.org";
    return kind;
}

// The raw-file kind (4011), on, with a job copying the service messages into folder.
inline void AddServiceMessageRawJob(CPresentationLayerSettings& settings, const std::string& folder) {
    CDataOutputSettings* kind = settings.outputs.GetOrAddType(2, "")->GetOrAddOutput(4011);
    kind->enabled = true;
    kind->defaultPath = folder;
    CDataOutputJob* job = kind->AddJob(nullptr);
    job->service = "MSG4";
    job->subType = "SERVICE";
    job->products = {{0, "ADMIN"}};
}

// The TCP/IP kind, on, with a client job sending the service messages' product to
// 127.0.0.1:port.
inline void AddServiceMessageTcpClientJob(CPresentationLayerSettings& settings, int port,
                                          const std::string& product = "ADMIN",
                                          const std::string& host = "127.0.0.1") {
    CDataOutputSettings* kind =
        settings.outputs.GetOrAddType(2, "")->GetOrAddOutput(CTCPIPOutputSettings::kOutputTypeId);
    kind->enabled = true;
    auto* job = static_cast<CTCPIPOutputJob*>(kind->AddJob(nullptr));
    job->service = "MSG4";
    job->subType = "SERVICE";
    job->products = {{0, product}};
    job->server = false;
    job->host = host;
    job->port = static_cast<uint32_t>(port);
}

}  // namespace halvarn::test
