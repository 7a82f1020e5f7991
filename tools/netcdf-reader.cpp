// halvarn-netcdf-reader MODE FILE SECONDS BYTES [PROGRAM]: the program's reader process for received
// netCDF-4/HDF5 files (foundation/netcdf_reader.h). It limits itself before it touches the
// file, opens it once and writes its results to fd 3; a refusal is one line on stderr and
// exit code 1. Modes: "vet" reads the whole file; "fci" reads an MTG FCI chunk.
#include <netcdf.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/netcdf_file.h"
#include "foundation/netcdf_reader.h"
#include "foundation/netcdf_vet.h"
#include "missions/mtg_fci_chunk.h"
#include "platform/jpegls_filter/jpegls_filter.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // their shadow memory needs the whole address space
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

}  // namespace

// In the sanitizer builds a reader that meets a damaged file ends by a signal as in the plain
// build (after its report), and the libraries' leaks at exit are no refusal.
extern "C" const char* __asan_default_options() { return "abort_on_error=1:detect_leaks=0"; }

namespace {

void Limit(int resource, rlim_t value) {
    const rlimit limit{value, value};
    setrlimit(resource, &limit);
}

int Refuse(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) return Refuse("usage: halvarn-netcdf-reader vet|fci FILE SECONDS BYTES [PROGRAM]");
    // In a process group of its own, it does not go with its program's group: it goes with the
    // program (PROGRAM, its process id), however that ends, also before this line.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc == 6 && getppid() != static_cast<pid_t>(std::strtol(argv[5], nullptr, 10)))
        return Refuse("its program has ended");
    const std::string mode = argv[1], path = argv[2];
    const unsigned long long seconds = std::strtoull(argv[3], nullptr, 10);
    const unsigned long long bytes = std::strtoull(argv[4], nullptr, 10);
    Limit(RLIMIT_CORE, 0);  // a crashing reader leaves no core file behind
    // The program ends a reader at its wall-clock limit; the CPU limit, a little later, ends
    // one whose program has gone.
    if (seconds > 0) Limit(RLIMIT_CPU, seconds + 2);
    if (bytes > 0 && !kSanitized) Limit(RLIMIT_AS, bytes);

    halvarn::TrustNetCDFFilesInThisProcess();
    if (!halvarn::RegisterJPEGLSFilter()) return Refuse("the JPEG-LS filter cannot be registered");
    halvarn::CNetCDFFile file;
    if (const int status = file.Open(path); status != NC_NOERR)
        return Refuse(std::string("NetCDF error ") + std::to_string(status) + " (" + nc_strerror(status) +
                      ")");
    std::string why;
    if (mode == "vet") {
        if (!halvarn::ReadWholeNetCDFFile(file.Id(), &why)) return Refuse(why);
        return 0;
    }
    if (mode == "fci") {
        if (!halvarn::ReadMTGFCIChunk(file.Id(), 3, &why))
            return Refuse(why.empty() ? std::string("the results cannot be written") : why);
        return 0;
    }
    return Refuse("unknown mode " + mode);
}
