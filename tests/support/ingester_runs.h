#pragma once
// What the tests that run whole ingesters share: a bounded wait for a condition, the files an
// ingester left below a folder and a raw file output job.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "outputs/binary_output.h"
#include "layers/layer.h"
#include "layers/under_way_mark.h"
#include "pipeline/data_link_settings.h"
#include "pipeline/ingest_device_settings.h"
#include "pipeline/ingester.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer_settings.h"
#include "support/proc_files.h"
#include "transport/ccsds_transport_layer_status.h"

namespace halvarn::test {

// Polls done until it holds; false once seconds have passed without.
template <class Done>
bool WaitFor(Done done, int seconds, std::chrono::milliseconds poll = std::chrono::milliseconds(50)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

// The regular files below folder (recursively); none for a folder that does not exist.
inline std::vector<std::filesystem::path> FilePathsBelow(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) files.push_back(it->path());
    return files;
}

inline std::vector<std::string> FileNamesBelow(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& path : FilePathsBelow(folder)) names.push_back(path.filename().string());
    return names;
}

// The names of the files below a source folder that are not held in its ".taken" folder: what
// was never taken or was set aside. Held files (the sets whose outputs are still owed) and their
// marks are left out.
inline std::vector<std::string> UnheldFileNamesBelow(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& path : FilePathsBelow(folder))
        if (path.lexically_relative(folder).begin()->string() != ".taken") names.push_back(path.filename().string());
    return names;
}

// The files below a hold folder ("<source>/.taken") but its crash note, which stays there as
// long as the process that opened it runs: what is left held, with its marks and counts.
inline std::vector<std::filesystem::path> HoldFilePathsBelow(const std::filesystem::path& hold) {
    std::vector<std::filesystem::path> files;
    for (std::filesystem::path& path : FilePathsBelow(hold))
        if (path != CrashNoteOf(hold.string())) files.push_back(std::move(path));
    return files;
}

// The names of the files held in a source folder's ".taken" folder, without their marks.
inline std::vector<std::string> HeldFileNamesBelow(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder / ".taken", ec))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    return names;
}

// The files the ingester's transport layer has handed on so far, of every type.
inline uint32_t FilesHandedOn(CIngester& ingester) {
    CCCSDSTransportLayerStatus status;
    ingester.GetTransportLayerStatus(&status, false, nullptr);
    uint32_t files = 0;
    for (const auto& [type, row] : status.m_types) files += row.m_nFiles;
    return files;
}

// A raw file job of the output type for the products (by index) of service and sub-type among
// the image data, writing into folder.
// Points the ingester's data link at a TCP/IP peer on loopback (a client of that port).
inline void UseLoopbackPeer(CIngester& ingester, int port) {
    std::unique_ptr<CLayerSettings> record = ingester.GetDataLinkLayer()->NewSettings();
    auto* settings = dynamic_cast<CDataLinkLayerSettings*>(record.get());
    ASSERT_TRUE(settings && ingester.GetDataLinkLayerSettings(settings, false, nullptr));
    settings->m_bIngestData = true;
    settings->m_bIngestFromFile = false;
    settings->m_nIngestDeviceType = kIngestDeviceTCPIP;
    ASSERT_TRUE(settings->CreateIngestDeviceSettings());
    settings->m_pIngestDeviceSettings->m_bTCPIPServer = false;
    settings->m_pIngestDeviceSettings->m_strTCPIPHost = "127.0.0.1";
    settings->m_pIngestDeviceSettings->m_nTCPIPPort = port;
    ASSERT_TRUE(ingester.SetDataLinkLayerSettings(settings));
}

inline void AddRawFileJob(CIngester& ingester, int outputType, const std::string& service, const std::string& subType,
                          const std::map<int, std::string>& products, const std::filesystem::path& folder,
                          const std::string& named = {}) {
    CLayer* layer = ingester.GetPresentationLayer();
    ASSERT_TRUE(layer);
    std::unique_ptr<CLayerSettings> record = layer->NewSettings();
    auto* settings = dynamic_cast<CPresentationLayerSettings*>(record.get());
    ASSERT_TRUE(settings && ingester.GetPresentationLayerSettings(settings, false, nullptr));
    CDataOutputSettings* raw = settings->outputs.GetOrAddType(0, "Image data")->GetOrAddOutput(outputType);
    ASSERT_TRUE(raw);
    settings->outputs.enabled = true;
    raw->enabled = true;
    auto* job = static_cast<CBinaryOutputJob*>(raw->AddJob(nullptr));
    job->service = service;
    job->subType = subType;
    job->products = products;
    job->appendExtension = false;
    job->useDefaultPath = false;
    job->path = folder.string();
    if (!named.empty()) {  // every file under the job's name
        job->buildAutomatically = false;
        job->useJobName = true;
        job->name = named;
    }
    ASSERT_TRUE(ingester.SetPresentationLayerSettings(settings));
}

}  // namespace halvarn::test
