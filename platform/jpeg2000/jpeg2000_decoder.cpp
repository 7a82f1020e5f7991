/*
 * Turns a JPEG 2000 data field held in memory into 16-bit little-endian samples through OpenJPEG.
 * DecodeJpeg2000Field goes from cheap checks to costly work: its arguments, the signature, the
 * codestream's SIZ segment, the header as OpenJPEG reads it, and only then the decode itself.
 * OpenJPEG pulls its input through the Read, Skip and Seek callbacks, which share one MemorySource
 * and its position. Its handles are held by unique_ptr, so an early return releases them.
 */
#include "platform/jpeg2000/jpeg2000_decoder.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace halvarn {

const char* Jpeg2000ResultText(Jpeg2000Result result) {
    switch (result) {
        case Jpeg2000Result::kOk: return "Successful";
        case Jpeg2000Result::kBadParameters: return "Invalid image parameters";
        case Jpeg2000Result::kBadHeader: return "Invalid JPEG 2000 header";
        case Jpeg2000Result::kSizeMismatch: return "Image size differs from the header";
        case Jpeg2000Result::kCorruptData: return "Corrupt data";
        case Jpeg2000Result::kTruncated: return "Truncated data";
    }
    return "Unknown";
}

namespace {

// The data field as an OpenJPEG input stream.
struct MemorySource {
    const uint8_t* data;
    size_t size;
    // Stays between 0 and size: Read and Skip clamp their step and Seek checks its target, so size
    // - pos cannot wrap.
    size_t pos;
};

OPJ_SIZE_T Read(void* buffer, OPJ_SIZE_T n, void* user) {
    auto* src = static_cast<MemorySource*>(user);
    const size_t left = src->size - src->pos;
    // OpenJPEG takes -1, not 0, as the end of the input.
    if (left == 0) return static_cast<OPJ_SIZE_T>(-1);
    const size_t count = n < left ? n : left;
    std::memcpy(buffer, src->data + src->pos, count);
    src->pos += count;
    return count;
}

// Moves either way, clamped to the data, and returns the distance really moved: with 100 bytes and
// pos at 90, a skip of 20 returns 10 and a skip of -95 returns -90.
OPJ_OFF_T Skip(OPJ_OFF_T n, void* user) {
    auto* src = static_cast<MemorySource*>(user);
    if (n < 0) {
        const size_t back = static_cast<size_t>(-n) < src->pos ? static_cast<size_t>(-n) : src->pos;
        src->pos -= back;
        return -static_cast<OPJ_OFF_T>(back);
    }
    const size_t left = src->size - src->pos;
    const size_t count = static_cast<size_t>(n) < left ? static_cast<size_t>(n) : left;
    src->pos += count;
    return static_cast<OPJ_OFF_T>(count);
}

OPJ_BOOL Seek(OPJ_OFF_T to, void* user) {
    auto* src = static_cast<MemorySource*>(user);
    if (to < 0 || static_cast<uint64_t>(to) > src->size) return OPJ_FALSE;
    src->pos = static_cast<size_t>(to);
    return OPJ_TRUE;
}

void Quiet(const char*, void*) {}

struct CodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

bool StartsWith(const uint8_t* d, size_t n, std::initializer_list<uint8_t> bytes) {
    if (n < bytes.size()) return false;
    return std::memcmp(d, bytes.begin(), bytes.size()) == 0;
}

uint32_t Be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }

// The codestream inside a JP2 file: the contents of its first 'jp2c' box.
const uint8_t* FindCodestream(const uint8_t* d, size_t n, size_t& length) {
    size_t pos = 0;
    while (n - pos >= 8) {
        uint64_t box = Be32(d + pos);
        const uint32_t type = Be32(d + pos + 4);
        size_t header = 8;
        // A length of 1 puts the real length in the 8 bytes after the type, making the header 16
        // bytes; a length of 0 means the box runs to the end of the data.
        if (box == 1) {
            if (n - pos < 16) return nullptr;
            box = (uint64_t{Be32(d + pos + 8)} << 32) | Be32(d + pos + 12);
            header = 16;
        } else if (box == 0) {
            box = n - pos;
        }
        // Besides refusing a senseless length, this makes each turn move pos by at least 8, so the
        // loop ends.
        if (box < header) return nullptr;
        if (type == 0x6A703263) {  // 'jp2c'; a cut-off one is left to the decoder to refuse
            // A box that claims 1000 bytes with 600 left and an 8-byte header gives a length of
            // 592.
            length = static_cast<size_t>(std::min<uint64_t>(box, n - pos)) - header;
            return d + pos + header;
        }
        if (box > n - pos) return nullptr;
        pos += static_cast<size_t>(box);
    }
    return nullptr;
}

// Tile and component counts of the SIZ segment bound the memory OpenJPEG sets aside while it
// reads the header, before any size check of ours can run: refuse absurd ones beforehand.
bool PlausibleTiling(const uint8_t* cs, size_t n) {
    // The last byte read below is siz[35], which is cs[41], hence 42 bytes.
    if (n < 42 || cs[0] != 0xFF || cs[1] != 0x4F || cs[2] != 0xFF || cs[3] != 0x51) return false;
    const uint8_t* siz = cs + 6;  // after SOC, the SIZ marker and its length
    const uint64_t x = Be32(siz + 2), y = Be32(siz + 6), x0 = Be32(siz + 10), y0 = Be32(siz + 14);
    const uint64_t tw = Be32(siz + 18), th = Be32(siz + 22), tx0 = Be32(siz + 26), ty0 = Be32(siz + 30);
    const uint64_t components = (uint64_t{siz[34]} << 8) | siz[35];
    // With these checks the divisors are not zero and x - tx0 is positive, since x > x0 >= tx0;
    // the same holds for y.
    if (tw == 0 || th == 0 || x <= x0 || y <= y0 || tx0 > x0 || ty0 > y0 || components == 0) return false;
    const uint64_t tiles = ((x - tx0 + tw - 1) / tw) * ((y - ty0 + th - 1) / th);
    return tiles * components <= (uint64_t{1} << 14);
}

}  // namespace

Jpeg2000Result DecodeJpeg2000Field(const uint8_t* field, size_t bytes, int nb, int nc, int nl,
                                   std::vector<uint8_t>& out) {
    out.clear();
    // The signs are tested before the casts to unsigned, and the product is taken in 64 bits; 8192
    // x 8192 just fits the limit.
    if (nb != 16 || nc <= 0 || nl <= 0 || static_cast<uint64_t>(nc) * static_cast<uint64_t>(nl) > kMaxJpeg2000Pixels)
        return Jpeg2000Result::kBadParameters;
    if (field == nullptr || bytes == 0) return Jpeg2000Result::kTruncated;

    // A JP2 file (signature box) or a bare codestream (SOC, SIZ).
    OPJ_CODEC_FORMAT format;
    if (StartsWith(field, bytes, {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A})) {
        format = OPJ_CODEC_JP2;
    } else if (StartsWith(field, bytes, {0xFF, 0x4F, 0xFF, 0x51})) {
        format = OPJ_CODEC_J2K;
    } else {
        return Jpeg2000Result::kBadHeader;
    }
    size_t codestream_bytes = bytes;
    const uint8_t* codestream = format == OPJ_CODEC_JP2 ? FindCodestream(field, bytes, codestream_bytes) : field;
    if (codestream == nullptr || !PlausibleTiling(codestream, codestream_bytes)) return Jpeg2000Result::kBadHeader;

    // The stream keeps a pointer to source, so source is declared first and outlives it. OpenJPEG
    // gets the whole field, not the codestream found above, as its JP2 codec reads the boxes
    // itself.
    MemorySource source{field, bytes, 0};
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(1 << 20, OPJ_TRUE));
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(format));
    if (!stream || !codec) return Jpeg2000Result::kCorruptData;
    opj_stream_set_user_data(stream.get(), &source, nullptr);
    opj_stream_set_user_data_length(stream.get(), bytes);
    opj_stream_set_read_function(stream.get(), Read);
    opj_stream_set_skip_function(stream.get(), Skip);
    opj_stream_set_seek_function(stream.get(), Seek);
    opj_set_info_handler(codec.get(), Quiet, nullptr);
    opj_set_warning_handler(codec.get(), Quiet, nullptr);
    opj_set_error_handler(codec.get(), Quiet, nullptr);

    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    if (!opj_setup_decoder(codec.get(), &params) || !opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE))
        return Jpeg2000Result::kCorruptData;

    opj_image_t* raw_image = nullptr;
    if (!opj_read_header(stream.get(), codec.get(), &raw_image)) {
        // raw_image may still be null here, which opj_image_destroy accepts; after this branch the
        // unique_ptr owns it.
        opj_image_destroy(raw_image);
        return Jpeg2000Result::kBadHeader;
    }
    std::unique_ptr<opj_image_t, ImageDeleter> image(raw_image);
    if (image->numcomps < 1) return Jpeg2000Result::kBadHeader;
    // The size is checked before anything is decoded, so the header cannot make the decoder
    // allocate more than an NC x NL image.
    const opj_image_comp_t& first = image->comps[0];
    // x1 - x0 is measured on the reference grid and equals the sample count only at a subsampling
    // of 1, hence dx and dy are tested too. Samples over 16 bits would not fit the two output
    // bytes.
    if (image->x1 - image->x0 != static_cast<OPJ_UINT32>(nc) || image->y1 - image->y0 != static_cast<OPJ_UINT32>(nl) ||
        first.dx != 1 || first.dy != 1 || first.prec > 16)
        return Jpeg2000Result::kSizeMismatch;
    // Every tile of the first component, not only tile 0: a multi-tile image decodes whole.
    const OPJ_UINT32 component = 0;
    if (!opj_set_decoded_components(codec.get(), 1, &component, OPJ_FALSE) ||
        !opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
        return Jpeg2000Result::kCorruptData;

    const opj_image_comp_t& c = image->comps[0];
    // Tested again after the decode, as the loop below reads nc x nl samples with no further
    // check.
    if (c.data == nullptr || c.w != static_cast<OPJ_UINT32>(nc) || c.h != static_cast<OPJ_UINT32>(nl))
        return Jpeg2000Result::kSizeMismatch;
    const size_t count = static_cast<size_t>(nc) * static_cast<size_t>(nl);
    out.resize(2 * count);
    for (size_t i = 0; i < count; ++i) {
        // The cast keeps the bit pattern, so a negative sample comes out in two's complement: -2
        // gives FE FF, and 300 (0x012C) gives 2C 01.
        const auto v = static_cast<uint32_t>(c.data[i]);
        out[2 * i] = static_cast<uint8_t>(v);
        out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    return Jpeg2000Result::kOk;
}

}  // namespace halvarn
