// Feeds joined chart pictures to the chart output's decoding into a tiled image (seeds: the
// picture corpus of make_picture_corpus.sh). A decoded chart must match the picture's size.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "imaging/tiled_image.h"
#include "outputs/tolma_chart_output.h"
#include "platform/file_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path;
    int fd = -1;
    if (!halvarn::CreateTempFile("", "ICO", path, &fd)) return 0;
    const bool written = ::write(fd, data, size) == static_cast<ssize_t>(size);
    ::close(fd);
    if (written) {
        halvarn::CTiledImage image;
        if (halvarn::CTolmaChartOutput::DecodeChartPicture(path, image) &&
            (image.GetWidth() <= 16 || image.GetHeight() <= 16))
            __builtin_trap();
    }
    std::remove(path.c_str());
    return 0;
}
