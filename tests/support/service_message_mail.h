#pragma once
// The MSG e-mail job of the EUMETCast HRIT ingester's mail tests, added to its presentation
// settings as the job dialog would: the MSG4 service messages ("ADMIN") mailed to
// ops@example.org through the SMTP server at 127.0.0.1:port.
#include "outputs/email_output.h"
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

}  // namespace halvarn::test
