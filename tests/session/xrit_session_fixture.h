#pragma once
// A session layer under test between a hand-fed transport side and a keeper of what it hands
// up, with its archives in a temporary folder.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "layers/layer_test_support.h"
#include "session/presentation_layer_job.h"
#include "session/session_layer.h"
#include "session/session_layer_settings.h"
#include "session/session_layer_status.h"
#include "support/test_env.h"
#include "transport/acquired_file.h"
#include "transport/session_layer_job.h"
#include "transport/xrit_file.h"

namespace halvarn::test {

class UpKeeper : public SinkLayer {
public:
    UpKeeper() : SinkLayer("Output", "OUTP", 5) {}
    ~UpKeeper() override { StopWorker(); }
    struct Up {
        std::string path;
        std::vector<uint8_t> bytes;
    };
    std::vector<Up> Take();
};

std::vector<std::string> FilesUnder(const std::filesystem::path& folder);

class SessionFixture {
public:
    SessionFixture();
    // types: the output archive entries to enable (all into "archive").
    void Attach(CSessionLayer& layer, CSessionLayerSettings& settings, const std::vector<std::string>& types);
    void Apply();
    // Opens the file in the working folder as the transport layer would and runs one turn.
    void Process(const std::string& name, int32_t classCode);
    std::map<int, uint32_t> Counts();
    size_t LinesWith(const std::string& text);

    TempDir dir;
    std::filesystem::path work;
    RecordingLogger logger;
    UpKeeper keeper;
    CSessionLayer* layer = nullptr;
    CSessionLayerSettings* settings = nullptr;
};

}  // namespace halvarn::test
