/*
 * Prints one line of counters per APID from a status snapshot, then the file keeper's listing,
 * then a count of leftovers in the working folder.
 */
#include "replay/transport_figures.h"

#include <cstdio>
#include <filesystem>

#include "replay/file_keeper.h"
#include "transport/ccsds_transport_layer.h"

namespace halvarn {

void PrintTransportFigures(CCCSDSTransportLayer& transport, const CFileKeeperLayer& files,
                           const std::string& workingFolder) {
    CCCSDSTransportLayerStatus status;
    transport.GetStatusIfChanged(&status, false);
    std::printf("Transport layer:\n");
    for (const auto& [apid, row] : status.m_apids)
        std::printf("  APID %u: packets %u, sequence errors %u, CRC errors %u, decompression errors %u, "
                    "repeated %u\n",
                    apid, row.m_nPackets, row.m_nSequenceErrors, row.m_nCRCErrors, row.m_nDecompressionErrors,
                    row.m_nDuplicates);
    files.PrintListing();
    size_t left = 0;
    std::error_code ec;
    // Searching backwards from position 0 can match only at the start: "FAL1" counts, "xFAL1" does
    // not. A folder that cannot be opened gives 0.
    for (const auto& entry : std::filesystem::directory_iterator(workingFolder, ec))
        left += entry.path().filename().string().rfind("FAL", 0) == 0;
    std::printf("Temporary files left: %zu\n", left);
}

}  // namespace halvarn
