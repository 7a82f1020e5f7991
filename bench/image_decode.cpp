// Image decoder speed on full-size segments (3712 x 464), in bytes of uncompressed output:
// - 8-bit sequential JPEG (a standard stream made here with libjpeg-turbo from the jly01 image)
//   through libjpeg-turbo (floating-point and integer IDCT) and through our own decoder;
// - the xRIT reference vectors that only our own decoder reads (jly01: 8-bit lossy with the
//   xRIT Huffman tables, jll01: 10-bit lossless);
// - JPEG 2000 (the 10-bit disc image, made lossless by opj_compress) and T.4.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>
#include <unistd.h>

#include "platform/jpeg/jpeg_decoder.h"
#include "platform/jpeg/libjpeg_reader.h"
#include "platform/jpeg/t81_decoder.h"
#include "platform/jpeg2000/jpeg2000_decoder.h"
#include "platform/t4/t4_decoder.h"

namespace {

// The width is a multiple of 8, which T4Segment() relies on when it packs eight pixels to a byte.
constexpr int kW = 3712, kH = 464;
// Ends in a slash, so callers append a relative name directly.
const std::string kVectors = std::string(HALVARN_SHARED_DIR) + "/xrit-compression/vectors/";

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Samples are stored high byte first: 0x03 0xFF becomes 1023. An odd last byte is dropped.
std::vector<uint16_t> ReadRaw16(const std::string& path) {
    const std::vector<uint8_t> b = Read(path);
    std::vector<uint16_t> s(b.size() / 2);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint16_t>((b[2 * i] << 8) | b[2 * i + 1]);
    return s;
}

// The 8-bit jly01 image as a standard baseline stream (quality 75, no restarts).
const std::vector<uint8_t>& Standard8BitStream() {
    // Made at the first call and kept for the process. The benchmarks fetch it before their loops,
    // so the encoding is not timed.
    static const std::vector<uint8_t> stream = [] {
        const std::vector<uint16_t> samples = ReadRaw16(kVectors + "jpeg/jly01_10to8_3712x464_q75_ri464.expected.raw16");
        std::vector<uint8_t> out;
        // A missing or cut vector file ends here with an empty stream, before rows are read beyond
        // the samples.
        if (samples.size() != static_cast<size_t>(kW) * kH) return out;
        jpeg_compress_struct cinfo{};
        jpeg_error_mgr err{};
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        // With a null buffer the library allocates one itself and enlarges it as needed. Pointer
        // and size are final only after jpeg_finish_compress, and freeing it is left to the
        // caller.
        jpeg_mem_dest(&cinfo, &buffer, &size);
        cinfo.image_width = kW;
        cinfo.image_height = kH;
        cinfo.input_components = 1;
        cinfo.in_color_space = JCS_GRAYSCALE;
        // The defaults are chosen from in_color_space, so this has to follow it, and the quality
        // has to follow the defaults.
        jpeg_set_defaults(&cinfo);
        // TRUE limits the quantisation values to 8 bits, as baseline JPEG requires.
        jpeg_set_quality(&cinfo, 75, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        std::vector<JSAMPLE> row(kW);
        for (int y = 0; y < kH; ++y) {
            // Keeps the low byte only, so the samples must already lie in 0 to 255; 256 would turn
            // into 0.
            for (int x = 0; x < kW; ++x) row[x] = static_cast<JSAMPLE>(samples[static_cast<size_t>(y) * kW + x]);
            JSAMPROW rows[1] = {row.data()};
            jpeg_write_scanlines(&cinfo, rows, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        out.assign(buffer, buffer + size);
        std::free(buffer);
        return out;
    }();
    return stream;
}

// Takes the uncompressed bytes of one iteration. An 8-bit segment is 3712 * 464 = 1,722,368 bytes.
void Report(benchmark::State& state, size_t output_bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(output_bytes));
}

// libjpeg-turbo as a plain application would call it (one row at a time into a buffer).
void LibjpegDecode(benchmark::State& state, J_DCT_METHOD method) {
    const std::vector<uint8_t>& stream = Standard8BitStream();
    std::vector<uint8_t> image(static_cast<size_t>(kW) * kH);
    for (auto _ : state) {
        // The decompressor is created and destroyed in every iteration, so its setup counts
        // towards the time.
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr err{};
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, stream.data(), stream.size());
        jpeg_read_header(&cinfo, TRUE);
        // jpeg_read_header sets the default method and jpeg_start_decompress acts on it, so the
        // choice has to be made between the two.
        cinfo.dct_method = method;
        jpeg_start_decompress(&cinfo);
        // jpeg_read_scanlines advances output_scanline, which both ends the loop and picks the
        // next row of the image.
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW rows[1] = {image.data() + static_cast<size_t>(cinfo.output_scanline) * kW};
            jpeg_read_scanlines(&cinfo, rows, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(image.data());
    }
    Report(state, image.size());
}

void BM_Jpeg8_LibjpegTurboFloat(benchmark::State& state) { LibjpegDecode(state, JDCT_FLOAT); }
BENCHMARK(BM_Jpeg8_LibjpegTurboFloat)->Unit(benchmark::kMillisecond);

void BM_Jpeg8_LibjpegTurboIslow(benchmark::State& state) { LibjpegDecode(state, JDCT_ISLOW); }
BENCHMARK(BM_Jpeg8_LibjpegTurboIslow)->Unit(benchmark::kMillisecond);

void BM_Jpeg8_OwnDecoder(benchmark::State& state) {
    const std::vector<uint8_t>& stream = Standard8BitStream();
    halvarn::JpegSamples image;
    for (auto _ : state) {
        if (halvarn::DecodeT81(stream.data(), stream.size(), kW, kH, image) != halvarn::JpegResult::kOk) {
            state.SkipWithError("decoding failed");
            // Leaves before Report, so a failed run gives no rate.
            return;
        }
        benchmark::DoNotOptimize(image.samples.data());
    }
    // Counted as one byte a pixel, whatever the element type of the samples, to compare with the
    // libjpeg-turbo rates.
    Report(state, static_cast<size_t>(kW) * kH);
}
BENCHMARK(BM_Jpeg8_OwnDecoder)->Unit(benchmark::kMillisecond);

// The packed data field, as the file kind makes it (libjpeg-turbo takes this stream).
void BM_Jpeg8_Field(benchmark::State& state) {
    const std::vector<uint8_t>& stream = Standard8BitStream();
    std::vector<uint8_t> packed;
    for (auto _ : state) {
        if (halvarn::DecodeJpegField(stream.data(), stream.size(), 8, kW, kH, packed) != halvarn::JpegResult::kOk) {
            state.SkipWithError("decoding failed");
            return;
        }
        benchmark::DoNotOptimize(packed.data());
    }
    Report(state, packed.size());
}
BENCHMARK(BM_Jpeg8_Field)->Unit(benchmark::kMillisecond);

// nb has to be the bit depth the file was coded with: 8 for jly01, 10 for jll01. The rate is based
// on the size of the packed field, so compare the two in bytes, not in pixels.
void FieldVector(benchmark::State& state, const char* file, int nb) {
    // Read before the loop, so the disk is not timed.
    const std::vector<uint8_t> stream = Read(kVectors + file);
    std::vector<uint8_t> packed;
    for (auto _ : state) {
        if (halvarn::DecodeJpegField(stream.data(), stream.size(), nb, kW, kH, packed) != halvarn::JpegResult::kOk) {
            state.SkipWithError("decoding failed");
            return;
        }
        benchmark::DoNotOptimize(packed.data());
    }
    Report(state, packed.size());
}

void BM_JpegXrit8Lossy_jly01(benchmark::State& state) { FieldVector(state, "jpeg/jly01_10to8_3712x464_q75_ri464.jpg", 8); }
BENCHMARK(BM_JpegXrit8Lossy_jly01)->Unit(benchmark::kMillisecond);

void BM_JpegXrit10Lossless_jll01(benchmark::State& state) { FieldVector(state, "jpeg/jll01_10bit_3712x464_p1_ri16.jpg", 10); }
BENCHMARK(BM_JpegXrit10Lossless_jll01)->Unit(benchmark::kMillisecond);

void BM_Jpeg2000Lossless16(benchmark::State& state) {
    // opj_compress runs once in the process, however often the library calls this function to
    // settle the number of iterations.
    static const std::vector<uint8_t> file = [] {
        const std::vector<uint16_t> samples = ReadRaw16(kVectors + "inputs/disc10_3712x464.raw16");
        // The process id keeps runs at the same time from sharing files.
        const std::string base = "/tmp/halvarn-bench-j2k-" + std::to_string(getpid());
        {
            // The inner scope closes the stream, so the whole image is on file before opj_compress
            // opens it.
            std::ofstream pgm(base + ".pgm", std::ios::binary);
            // A maximum above 255 makes PGM samples two bytes wide, high byte first, which is how
            // the loop below writes them.
            pgm << "P5\n" << kW << " " << kH << "\n1023\n";
            for (uint16_t s : samples) pgm.put(static_cast<char>(s >> 8)).put(static_cast<char>(s & 0xFF));
        }
        const std::string cmd = "opj_compress -i " + base + ".pgm -o " + base + ".j2k >/dev/null 2>&1";
        std::vector<uint8_t> data;
        // Any failure leaves data empty, which the check after the lambda turns into a skipped
        // benchmark. Both files are removed either way.
        if (std::system(cmd.c_str()) == 0) data = Read(base + ".j2k");
        std::remove((base + ".pgm").c_str());
        std::remove((base + ".j2k").c_str());
        return data;
    }();
    if (file.empty()) {
        state.SkipWithError("opj_compress missing");
        return;
    }
    std::vector<uint8_t> out;
    for (auto _ : state) {
        if (halvarn::DecodeJpeg2000Field(file.data(), file.size(), 16, kW, kH, out) != halvarn::Jpeg2000Result::kOk) {
            state.SkipWithError("decoding failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, out.size());
}
BENCHMARK(BM_Jpeg2000Lossless16)->Unit(benchmark::kMillisecond);

// T.4: the 10-bit disc image cut at half its range (a full-size bilevel segment with many
// runs per line), coded by libtiff's Group 3 encoder; and the reference vector of long runs.
const std::vector<uint8_t>& T4Segment() {
    // Gets bare T.4 data by writing a temporary TIFF and reading its coded strip back undecoded. A
    // failure at any step checked here gives an empty vector.
    static const std::vector<uint8_t> strip = [] {
        std::vector<uint8_t> data;
        const std::vector<uint16_t> samples = ReadRaw16(kVectors + "inputs/disc10_3712x464.raw16");
        if (samples.size() != static_cast<size_t>(kW) * kH) return data;
        const std::string path = "/tmp/halvarn-bench-t4-" + std::to_string(getpid()) + ".tif";
        TIFF* out = TIFFOpen(path.c_str(), "w");
        if (!out) return data;
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, kW);
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, kH);
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
        // Zero bits are white, so the bits set below are the black pixels.
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        // All rows go into one strip, so strip 0 is the whole image.
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, kH);
        TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        std::vector<uint8_t> row(kW / 8);
        for (int y = 0; y < kH; ++y) {
            // The loop below only sets bits, so the previous row has to be cleared first.
            std::fill(row.begin(), row.end(), 0);
            // The leftmost pixel is the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
            for (int x = 0; x < kW; ++x)
                if (samples[static_cast<size_t>(y) * kW + x] > 256) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            TIFFWriteScanline(out, row.data(), static_cast<uint32_t>(y), 0);
        }
        // Closing writes out the strip and the directory, which the reopening needs.
        TIFFClose(out);
        if (TIFF* in = TIFFOpen(path.c_str(), "r")) {
            // The size of the coded strip, not of the decoded rows.
            data.resize(static_cast<size_t>(TIFFRawStripSize(in, 0)));
            if (TIFFReadRawStrip(in, 0, data.data(), static_cast<tmsize_t>(data.size())) < 0) data.clear();
            TIFFClose(in);
        }
        std::remove(path.c_str());
        return data;
    }();
    return strip;
}

// bits is the length of the field in bits, since T.4 code may end within a byte. nc and nl are the
// columns and lines of the image.
void T4(benchmark::State& state, const std::vector<uint8_t>& field, uint64_t bits, int nc, int nl) {
    std::vector<uint8_t> packed;
    for (auto _ : state) {
        if (halvarn::DecodeT4Field(field.data(), bits, 1, nc, nl, packed) != halvarn::T4Result::kOk) {
            state.SkipWithError("decoding failed");
            return;
        }
        benchmark::DoNotOptimize(packed.data());
    }
    Report(state, packed.size());
    // kIsRate only divides by the time, so the iterations are multiplied in here. One segment
    // counts as about 1.72 Mpixel.
    state.counters["Mpixel/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * nc * nl / 1e6, benchmark::Counter::kIsRate);
}

// The strip's exact bit length is not kept, so whole bytes are passed, with any fill bits at the
// end.
void BM_T4Segment3712x464(benchmark::State& state) { T4(state, T4Segment(), T4Segment().size() * 8, kW, kH); }
BENCHMARK(BM_T4Segment3712x464)->Unit(benchmark::kMillisecond);

void BM_T4Runs6000x11(benchmark::State& state) {
    static const std::vector<uint8_t> field = Read(kVectors + "t4/t4_02_6000x11_runs.t4");
    // 1249 bits are 156 bytes and one bit, so the field has to hold at least 157 bytes.
    T4(state, field, 1249, 6000, 11);
}
// In microseconds because the image is small: 66,000 pixels against 1,722,368 in the segment.
BENCHMARK(BM_T4Runs6000x11)->Unit(benchmark::kMicrosecond);

}  // namespace
