// Feeds files to the MTG FCI chunk reader as the reader process runs it: netCDF-4 (HDF5) files
// are opened and every channel group read (navigation grid, calibration constants, counts
// through the JPEG-LS filter), then the results are decoded as the program decodes them. The
// reader may refuse a file, but every channel it hands over must hold the counts its sizes
// promise. Crashes and hangs found here are what the reader process keeps out of the program.
#include <netcdf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/netcdf_file.h"
#include "foundation/netcdf_reader.h"
#include "missions/mtg_fci_chunk.h"
#include "platform/jpegls_filter/jpegls_filter.h"

namespace {

const std::string& Path() {
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_mtg_fciXXXXXX";
        if (!::mkdtemp(name)) std::abort();
        return std::string(name) + "/chunk.nc";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        halvarn::TrustNetCDFFilesInThisProcess();
        return halvarn::RegisterJPEGLSFilter();
    }();
    if (!ready) std::abort();
    std::FILE* f = std::fopen(Path().c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    const int results = ::memfd_create("fuzz_mtg_fci", MFD_CLOEXEC);
    if (results < 0) std::abort();
    bool read = false;
    {
        halvarn::CNetCDFFile file;
        if (file.Open(Path()) == NC_NOERR) read = halvarn::ReadMTGFCIChunk(file.Id(), results, nullptr);
    }
    const off_t length = ::lseek(results, 0, SEEK_END);
    if (read && length > 0) {
        void* map = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_PRIVATE, results, 0);
        if (map == MAP_FAILED) std::abort();
        auto output = std::make_shared<halvarn::CNetCDFReaderOutput>(map, static_cast<size_t>(length));
        halvarn::CMTGFCIChunk chunk;
        if (!halvarn::DecodeMTGFCIChunk(output, &chunk)) std::abort();  // the writer's own results
        uint64_t sum = 0;
        for (const halvarn::MTGFCIChunkChannel& channel : chunk.channels) {
            if (!channel.values) continue;
            for (uint64_t i = 0; i < channel.x * channel.y; ++i) sum += channel.values[i];
        }
        if (sum == UINT64_MAX) std::abort();  // keeps the reads
    }
    ::close(results);
    return 0;
}
