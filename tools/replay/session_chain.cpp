/*
 * Selects, configures and reports the session stage of a replay. The prefix of the link key picks
 * the layer, and the layer's own settings record is changed and handed back to it, with keys
 * imported on request. The report prints the layer's result counts, then counts files on disk. It
 * finds the archives by the subfolder names "archive" and "extracted", which must stay the same in
 * both functions.
 */
#include "replay/session_chain.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "session/gk2a_xrit_session_layer.h"
#include "session/goes_lrit_session_layer.h"
#include "session/session_layer_status.h"

namespace halvarn {

std::unique_ptr<CSessionLayer> CreateReplaySessionLayer(const std::string& linkKey,
                                                        const std::string& workingFolder) {
    if (linkKey.rfind("gk2a-", 0) == 0) return std::make_unique<CGK2AXRITSessionLayer>(workingFolder);
    if (linkKey.rfind("goes-", 0) == 0) return std::make_unique<CGOESLRITSessionLayer>(workingFolder);
    return nullptr;
}

bool ConfigureReplaySession(CSessionLayer& layer, const ReplaySessionOptions& options, std::string* why) {
    std::unique_ptr<CLayerSettings> record = layer.NewSettings();
    auto* settings = dynamic_cast<CSessionLayerSettings*>(record.get());
    if (!settings) return false;
    const std::filesystem::path folder(options.folder);
    settings->outputFiles = true;
    settings->compressedArchive.enabled = false;
    settings->extractedArchive.enabled = true;
    settings->extractedArchive.path = (folder / "extracted").string();
    settings->outputArchive.enabled = true;
    // Only entries the new record already holds are switched on; they all share one folder.
    for (auto& [name, entry] : settings->outputArchive.entries) {
        entry.enabled = true;
        entry.path = (folder / "archive").string();
    }
    if (!options.keyMessage.empty()) {
        // The cast doubles as the test for a link that takes keys: another settings type has no
        // decryptor to fill.
        auto* gk2a = dynamic_cast<CGK2AXRITSessionLayerSettings*>(settings);
        if (!gk2a) {
            if (why) *why = "this link's files are not encrypted";
            return false;
        }
        std::string text;
        // Reads one word, so a line break after the digits does no harm. A file that cannot be
        // opened leaves the text empty for the parser to judge.
        std::ifstream(options.macFile) >> text;
        uint64_t mac = 0;
        if (!ParseMACAddress(text, &mac)) {
            if (why) *why = "the MAC address file does not hold 12 hexadecimal digits";
            return false;
        }
        // The keys go into the record's decryptor, so the import has to come before ApplySettings.
        if (!gk2a->decryptor.ImportKeyMessage(options.keyMessage, mac)) {
            if (why) *why = "cannot import the keys: " + gk2a->decryptor.GetError();
            return false;
        }
        std::printf("Keys imported: %zu\n", gk2a->decryptor.GetKeyCount());
    }
    return layer.ApplySettings(settings);
}

void PrintSessionFigures(CSessionLayer& layer, const ReplaySessionOptions& options) {
    CSessionLayerStatus status;
    layer.GetStatusIfChanged(&status, false);
    std::printf("Session layer:\n");
    for (const auto& [code, row] : status.m_results)
        std::printf("  %d %s: %u\n", code, row.m_strText.c_str(), row.m_nCount);
    for (const char* sub : {"archive", "extracted"}) {
        const std::filesystem::path folder = std::filesystem::path(options.folder) / sub;
        std::error_code ec;
        size_t files = 0;
        // A missing folder sets ec and counts as 0 files. Subfolders are entered but add nothing
        // themselves, as the bool adds 1 for a regular file and 0 otherwise.
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            files += it->is_regular_file();
        std::printf("  %s: %zu files\n", folder.string().c_str(), files);
    }
}

}  // namespace halvarn
