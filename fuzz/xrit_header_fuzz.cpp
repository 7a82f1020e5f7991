// Feeds arbitrary files to the xRIT header reader. The first input byte chooses what the rest
// is: with bit 0 clear, an xRIT file that is opened, walked record by record, asked the
// generic questions, its data definition block parsed, its data field read and its headers
// written back; with bit 0 set, a saved acquired-file object (class code and object stream).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/archive_stream.h"
#include "transport/acquired_file.h"
#include "transport/statement_block.h"
#include "transport/xrit_file.h"
#include "xrit_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const uint8_t* body = data + 1;
    const size_t bytes = size - 1;

    if (mode & 1) {
        std::vector<uint8_t> stream(body, body + bytes);
        halvarn::CArchiveStream ar(&stream, halvarn::CArchiveStream::kLoad);
        delete halvarn::ReadAcquiredFile(ar, 0);
        return 0;
    }

    const std::string path = halvarn::fuzz::WriteScratchFile("xrit", "bin", body, bytes);
    if (path.empty()) return 0;

    halvarn::CXRITFile file;
    if (file.Open(path, false)) {
        file.ReadRemainingHeaders();
        halvarn::fuzz::Check(file.m_otherHeaders.size() <= bytes);
        halvarn::fuzz::Check(file.m_annotationHeader.text.size() <= bytes);
        file.GetCanonicalName(true, true, true);
        file.GetDescription(true);
        file.GetTimeStamp();
        file.GetCompressionName(true, false, true);
        file.IsColumnOrderReversed(true);
        halvarn::CXRITDataDefinitionBlock block(file.m_imageDataFunctionHeader.text);
        std::vector<uint8_t> buffer;
        uint64_t length = 0;
        if (file.ReadData(buffer, length, 2, (mode & 2) != 0)) halvarn::fuzz::Check(length <= bytes + 1);
        std::vector<char> written(bytes + 65536);
        std::FILE* sink = fmemopen(written.data(), written.size(), "wb");
        if (sink) {
            file.WriteHeaders(sink);
            std::fclose(sink);
        }
        halvarn::CXRITFile copy;
        copy.CopyFrom(file);
    }
    file.Reset();
    std::remove(path.c_str());
    return 0;
}
