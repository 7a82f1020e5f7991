// Feeds TAR archives to the TAR extractor: the input is written as an archive file (with the
// extension "tgz" behind a first byte with bit 0 set, so the gzip road is taken too) and every
// member is extracted in turn into temporary files, under a small output limit.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "session/tar_extractor.h"
#include "transport/acquired_file.h"

namespace {

const std::string& Folder() {
    static const std::string folder = [] {
        char name[] = "/tmp/fuzz_tarXXXXXX";
        if (!::mkdtemp(name)) std::abort();
        return std::string(name);
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool tgz = data[0] & 1;
    const std::string path = Folder() + (tgz ? "/in.tgz" : "/in.tar");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);

    halvarn::CAcquiredFile file(path);
    halvarn::CTarExtractor tar(Folder());
    tar.SetOutputLimit(1 << 20);
    if (tar.Open(&file)) {
        for (int i = 0; i < 64; ++i) {
            std::string member;
            if (!tar.ExtractNext(&member) || member.empty()) break;
            ::unlink(member.c_str());
        }
        tar.Close();
    }
    ::unlink(path.c_str());
    return 0;
}
