// Feeds outside data to the polar-orbiter readers. The first input byte chooses: 0, an
// element file searched for the name "SAT" (a decoded set is then propagated and its node
// searched); 1, a TBUS bulletin file searched for "NOAA 18"; 2, a stored satellite settings
// record, which must store again as it loaded once read back; 3, an element stream read group
// by group, each good group decoded.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "navigation/satellite_settings.h"
#include "orbits/sgp4_model.h"
#include "platform/archive_stream.h"

namespace {

using namespace halvarn;

std::string Folder() {
    // The folder is made on the first call and shared by all later inputs of the process. mkdtemp
    // fills in the name in place; if it fails, /tmp itself is used.
    static const std::string folder = [] {
        char name[] = "/tmp/orbit_files_fuzz.XXXXXX";
        return std::string(mkdtemp(name) ? name : "/tmp");
    }();
    return folder;
}

std::string WriteFile(const uint8_t* data, size_t size) {
    // Every input overwrites the same file, and "wb" truncates it, so no tail of a longer earlier
    // input remains. The path is returned even if the file could not be opened.
    const std::string path = Folder() + "/input.txt";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

std::vector<uint8_t> Store(CSatelliteSettings& settings) {
    std::vector<uint8_t> bytes;
    CArchiveStream ar(&bytes, CArchiveStream::kStore);
    settings.Serialize(ar);
    ar.Flush();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The remainder picks the reader, so 7 means 3. The byte is then dropped, which may leave size
    // at 0.
    const uint8_t choice = data[0] % 4;
    ++data;
    --size;
    if (choice == 0) {
        const std::string path = WriteFile(data, size);
        TOrbitalElements e{};
        if (CSGP4Model::ParseTwoLineElements(path, "SAT", &e) == 0) {
            CSGP4Model model;
            const TStationRecord station = {"0.1", "-10", "50", 0};
            TPropagationRecord time{};
            // The widths pad with spaces, not zeros: month 6 becomes " 6".
            std::snprintf(time.year, sizeof time.year, "%4d", 2006);
            std::snprintf(time.month, sizeof time.month, "%2d", 6);
            std::snprintf(time.day, sizeof time.day, "%2d", 27);
            for (double minute : {0.0, 100.0, 1000.0}) {
                time.timeOfDay = minute;
                model.Propagate(&station, &e, &time);
            }
            TNodeCrossing node{};
            // The span starts from the record as the loop left it, with timeOfDay at 1000, and
            // uses the same model object.
            model.PropagateSpan(&station, &e, &time, &node);
        }
    } else if (choice == 1) {
        WriteFile(data, size);
        CSatelliteSettings settings;
        // ParseTBUS is given the folder and the settings hold the bare file name, which must match
        // the one in WriteFile.
        settings.tbusFile = "input.txt";
        settings.tbusName = "NOAA 18";
        settings.ParseTBUS(Folder());
    } else if (choice == 3) {
        std::vector<uint8_t> copy(data, data + size);
        FILE* stream = fmemopen(copy.empty() ? nullptr : copy.data(), copy.size(), "rb");
        if (!stream) return 0;
        TTwoLineElementText group;
        // The limit of size + 1 calls ends the loop even if the reader never returns -1. Other
        // nonzero results skip the group and go on.
        for (size_t i = 0; i <= size; ++i) {
            const int result = CSGP4Model::ReadTwoLineElementsFromStream(stream, &group);
            if (result == -1) break;
            TOrbitalElements e{};
            // A group the reader reports as good (0) must also decode, so the two have to agree on
            // what a valid group is.
            if (result == 0 && !CSGP4Model::DecodeElementLines(group.line1, group.line2, &e)) __builtin_trap();
        }
        std::fclose(stream);
    } else {
        std::vector<uint8_t> bytes(data, data + size);
        CSatelliteSettings settings;
        try {
            CArchiveStream in(&bytes, CArchiveStream::kLoad);
            settings.Serialize(in);
        } catch (const CArchiveException&) {
            return 0;
        }
        auto stored = Store(settings);
        CSatelliteSettings again;
        // This load is outside the try, so an exception on bytes that Store wrote is a failure.
        // The comparison is with the first store, not with the input.
        CArchiveStream in(&stored, CArchiveStream::kLoad);
        again.Serialize(in);
        if (Store(again) != stored) __builtin_trap();
    }
    return 0;
}
