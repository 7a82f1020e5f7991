#include "platform/jpeg/libjpeg_reader.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "platform/wavelet/sample_packing.h"

namespace halvarn {
namespace {

// The library's error exit must not end the process: it jumps back to the caller. Warnings
// (damaged data the library would paper over) are counted and make the decoding fail too.
struct ErrorHandler {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    int warnings;
};

void OnError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorHandler*>(cinfo->err)->jump, 1); }

void OnMessage(j_common_ptr cinfo, int level) {
    if (level < 0) ++reinterpret_cast<ErrorHandler*>(cinfo->err)->warnings;
}

void Silent(j_common_ptr) {}

// Everything between setjmp and a possible longjmp lives outside this frame or is plain data.
bool Run(jpeg_decompress_struct& cinfo, ErrorHandler& err, const uint8_t* data, size_t size, int nb, int nc, int nl,
         std::vector<uint8_t>& packed, std::vector<uint16_t>& row, std::vector<JSAMPLE>& line) {
    if (setjmp(err.jump)) return false;
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return false;
    // Only single-scan streams of the size the file's header states; progressive streams are
    // refused (xRIT has none, and their scan count is unbounded work).
    if (cinfo.progressive_mode || cinfo.data_precision != 8 || cinfo.image_width != static_cast<JDIMENSION>(nc) ||
        cinfo.image_height != static_cast<JDIMENSION>(nl) || cinfo.num_components < 1 || cinfo.num_components > 4)
        return false;
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_start_decompress(&cinfo);
    const size_t components = static_cast<size_t>(cinfo.output_components);
    const size_t per_row = static_cast<size_t>(cinfo.output_width) * components;
    if (cinfo.output_width != static_cast<JDIMENSION>(nc) || cinfo.output_height != static_cast<JDIMENSION>(nl))
        return false;
    packed.assign((per_row * static_cast<size_t>(nl) * static_cast<size_t>(nb) + 7) / 8, 0);
    row.resize(per_row);
    line.resize(per_row);
    SamplePacker packer(packed.data(), nb);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {line.data()};
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) return false;
        for (size_t i = 0; i < per_row; ++i) row[i] = line[i];
        packer.Append(row.data(), per_row);
    }
    packer.Finish();
    jpeg_finish_decompress(&cinfo);
    return err.warnings == 0;
}

}  // namespace

bool DecodeWithLibjpeg(const uint8_t* data, size_t size, int nb, int nc, int nl, std::vector<uint8_t>& packed) {
    packed.clear();
    if (data == nullptr || size == 0) return false;
    jpeg_decompress_struct cinfo{};
    ErrorHandler err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnError;
    err.mgr.emit_message = OnMessage;
    err.mgr.output_message = Silent;
    std::vector<uint16_t> row;
    std::vector<JSAMPLE> line;
    const bool ok = Run(cinfo, err, data, size, nb, nc, nl, packed, row, line);
    jpeg_destroy_decompress(&cinfo);
    if (!ok) packed.clear();
    return ok;
}

}  // namespace halvarn
