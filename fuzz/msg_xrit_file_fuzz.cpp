// Feeds arbitrary files to the MSG xRIT and UNS file classes. The first input byte chooses:
// with bit 0 clear, the rest is an MSG xRIT file that is opened (every record walked), asked
// every question the tree, the session layer and the outputs ask, renamed by the
// decompression and decryption rules and written back; with bit 0 set, the rest is a file
// name given to a UNS file (its every answer comes from the name).
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "missions/msg_xrit_file.h"

namespace {

std::string ScratchFolder() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/fuzz_msg_" + std::to_string(::getpid());
}

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

template <class File>
void AskEverything(File& file, size_t bytes) {
    file.GetServiceCode(false);
    file.GetServiceName(true);
    file.GetSourceName(false);
    file.GetSubtypeName(false);
    file.GetTypeName(true, false, true);
    std::string product;
    file.GetProductText(false);
    file.GetWavelength({}, false);
    file.GetChannelKind({}, false);
    file.GetChannelKindName({}, true, true);
    file.IsThermalChannel({}, false);
    file.GetSpacecraftCode(false);
    file.GetSpacecraftName(true);
    file.GetTime(false);
    file.GetSequenceNumber(false);
    file.GetSegmentCount(false);
    file.IsEncrypted(false);
    file.GetCompressionName(true, false, true);
    delete file.CreateCalibration(false);
    file.GetDecryptedName(true);
    file.GetDecompressedName(true, true);
    const std::string base = file.GetImageBaseName(false, true);
    if (file.HasAnnotation()) Check(base.find('/') == std::string::npos);
    file.GetPreviewName({}, true, true, true);
    file.GetInfoName(false, true);
    for (const std::string& name : {file.GetSourceName(true), file.GetSubtypeName(true), file.GetProductText(true)})
        Check(name.find('/') == std::string::npos && name != ".." && name != ".");
    Check(file.m_lineQuality.size() * 13 <= bytes + 13);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const std::string folder = [] {
        const std::string f = ScratchFolder();
        ::mkdir(f.c_str(), 0700);
        return f;
    }();
    const uint8_t mode = data[0];
    const uint8_t* body = data + 1;
    const size_t bytes = size - 1;

    std::string path = folder + "/H-000-MSG4__-MSG4________-IR_108___-000001___-202603011200-C_";
    if (mode & 1) {
        std::string name(reinterpret_cast<const char*>(body), bytes);
        for (char& c : name)
            if (c == '/' || c == '\0') c = '_';
        if (name.empty() || name.size() > 200 || name == "." || name == "..") return 0;
        path = folder + "/" + name;
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return 0;
    if (!(mode & 1)) std::fwrite(body, 1, bytes, out);
    else std::fputs("notice\n", out);
    std::fclose(out);

    if (mode & 1) {
        halvarn::CEUMETCastUNSFile file;
        if (file.Open(path, false)) AskEverything(file, bytes);
    } else {
        halvarn::CMSGXRITFile file;
        if (file.Open(path, false)) {
            AskEverything(file, bytes);
            std::vector<char> written(bytes + 65536);
            std::FILE* sink = fmemopen(written.data(), written.size(), "wb");
            if (sink) {
                file.WriteHeaders(sink);
                std::fclose(sink);
            }
            halvarn::CMSGXRITFile copy;
            copy.CopyFrom(file);
            file.MarkDecompressed();
            file.MarkDecrypted();
            file.GetCompressionName(true, false, false);
        }
    }
    std::remove(path.c_str());
    return 0;
}
