#pragma once
// The real Meteosat test files as an EUMETCast HRIT ingester sees them: a raw file job for their
// image channels, and copies of them as the next repeat cycle (which supersedes their sets and
// so makes the outputs write them).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "pipeline/ingester.h"
#include "support/ingester_runs.h"
#include "transport/taken_file_hold.h"
#include "transport/transport_layer_status.h"

namespace halvarn::test {

namespace msg_files_fs = std::filesystem;

// A raw file job for every image channel of the test files, writing into folder.
inline void AddRawJob(CIngester& ingester, const msg_files_fs::path& folder) {
    AddRawFileJob(ingester, 4011, "MSG2", "MSG2", {{0, "IR_039"}, {1, "IR_108"}, {2, "IR_134"}}, folder);
}

// A copy of a received segment of 12:00 as the same segment of another repeat cycle: cycle
// ("YYYYMMDDhhmm") in place of its time in its name and in its header's annotation (the data
// field is left as it is).
inline void CopyAsCycle(const msg_files_fs::path& from, const msg_files_fs::path& folder, const std::string& cycle) {
    const std::string name = from.filename().string();
    std::string next = name;
    const size_t at = next.find("201001191200");
    ASSERT_NE(at, std::string::npos) << name;
    ASSERT_EQ(cycle.size(), 12u);
    next.replace(at, 12, cycle);
    std::ifstream in(from, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const size_t header = std::min<size_t>(bytes.size(), 4096);
    for (size_t pos = bytes.find(name); pos != std::string::npos && pos < header; pos = bytes.find(name, pos + 1))
        bytes.replace(pos, name.size(), next);
    const msg_files_fs::path partial = folder / ("." + next);  // a name the layer's masks do not take
    std::ofstream(partial, std::ios::binary) << bytes;
    msg_files_fs::rename(partial, folder / next);
}

// The same segment of a later repeat cycle, by default the next: 12:15 in place of 12:00.
inline void CopyAsNextCycle(const msg_files_fs::path& from, const msg_files_fs::path& folder,
                            const std::string& cycle = "201001191215") {
    CopyAsCycle(from, folder, cycle);
}

// For a run that stands for a station of its own: what an earlier run of the test process
// left held in the received folder (the files of its last sets, owed to its outputs) goes.
inline void ForgetHeldFiles(const msg_files_fs::path& received) {
    std::error_code error;
    msg_files_fs::remove_all(HoldFolderOf(received.string()), error);
}

// The real files (of folder real) into the running ingester's received folder; once its
// transport layer has taken them all, their IR channels as the next cycle, which supersedes the
// 12:00 set and so produces it.
inline void FeedCycleAndNext(CIngester& ingester, const msg_files_fs::path& real,
                             const msg_files_fs::path& received) {
    size_t names = 0;
    for (const auto& e : msg_files_fs::directory_iterator(real)) {
        msg_files_fs::copy_file(e.path(), received / e.path().filename());
        ++names;
    }
    CTransportLayerStatus transport;
    auto taken = [&] {
        ingester.GetTransportLayerStatus(&transport, false, nullptr);
        uint32_t files = 0;
        for (const auto& [code, row] : transport.m_types) files += row.m_nFiles;
        return files;
    };
    ASSERT_TRUE(WaitFor([&] { return taken() == names; }, 60)) << taken();
    for (const auto& e : msg_files_fs::directory_iterator(real))
        if (e.path().filename().string().find("-IR_") != std::string::npos) CopyAsNextCycle(e.path(), received);
}

}  // namespace halvarn::test
