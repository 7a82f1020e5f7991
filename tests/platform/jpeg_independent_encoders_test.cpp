// The JPEG decoders on streams of other encoders: libjpeg-turbo's cjpeg (8-bit sequential),
// GDAL (12-bit sequential) and DCMTK's dcmcjpeg (lossless, the stream taken out of the DICOM
// file).
#include <gtest/gtest.h>

#include <fstream>

#include "platform/image_oracle.h"
#include "platform/jpeg/jpeg_decoder.h"
#include "platform/jpeg/t81_decoder.h"
#include "platform/wavelet_test_data.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

using test::CompressionDir;
using test::ReadBytes;
using test::ReadRaw16;

std::vector<uint16_t> Input(const char* name) { return ReadRaw16(CompressionDir() / "vectors/inputs" / name); }

// cjpeg's streams are standard ones: libjpeg-turbo decodes them (as djpeg does with its
// floating-point IDCT), and our own decoder agrees to within rounding (single- against double-
// precision arithmetic).
TEST(JpegIndependentEncoders, EightBitFromCjpeg) {
    ASSERT_TRUE(test::HaveProgram("cjpeg") && test::HaveProgram("djpeg")) << "libjpeg-turbo-progs missing";
    test::TempDir dir("cjpeg");
    const int w = 1000, h = 37;
    test::WritePgm(dir / "in.pgm", Input("scene8_1000x37.raw16"), w, h, 255);
    for (const char* options : {"-quality 90", "-quality 40 -restart 3B", "-quality 75 -optimize -dct float"}) {
        SCOPED_TRACE(options);
        test::Run(dir.path(), std::string("cjpeg ") + options + " in.pgm > out.jpg && djpeg -dct float -pnm out.jpg > out.pgm");
        int ow = 0, oh = 0;
        const std::vector<uint16_t> oracle = test::ReadPgm(dir / "out.pgm", ow, oh);
        ASSERT_EQ(oracle.size(), static_cast<size_t>(w) * h);
        const std::vector<uint8_t> stream = ReadBytes(dir / "out.jpg");

        std::vector<uint8_t> packed;
        JpegDecoderUsed used;
        ASSERT_EQ(DecodeJpegField(stream.data(), stream.size(), 8, w, h, packed, &used), JpegResult::kOk);
        EXPECT_EQ(used, JpegDecoderUsed::kLibjpeg);
        EXPECT_EQ(test::Unpack(packed, 8, oracle.size()), oracle);
        // Packed into a 10-bit field.
        ASSERT_EQ(DecodeJpegField(stream.data(), stream.size(), 10, w, h, packed), JpegResult::kOk);
        EXPECT_EQ(test::Unpack(packed, 10, oracle.size()), oracle);

        JpegSamples own;
        ASSERT_EQ(DecodeT81(stream.data(), stream.size(), w, h, own), JpegResult::kOk);
        EXPECT_LE(test::MaxDifference(own.samples, oracle), 1);
    }
}

// GDAL writes 12-bit sequential JPEG (SOF1) with its own 12-bit libjpeg; its integer IDCT and
// ours differ by rounding only, and both stay near the original samples.
TEST(JpegIndependentEncoders, TwelveBitFromGdal) {
    ASSERT_TRUE(test::HaveProgram("gdal_translate")) << "gdal-bin missing";
    test::TempDir dir("gdal");
    const int w = 333, h = 41;
    const std::vector<uint16_t> original = Input("scene12_333x41.raw16");
    test::WritePgm(dir / "in.pgm", original, w, h, 4095);
    test::Run(dir.path(),
              "gdal_translate -q -of JPEG -ot UInt16 -co NBITS=12 -co QUALITY=90 in.pgm out.jpg && "
              "gdal_translate -q -of ENVI out.jpg back.raw");
    const std::vector<uint8_t> stream = ReadBytes(dir / "out.jpg");
    const std::vector<uint8_t> back = ReadBytes(dir / "back.raw");
    ASSERT_EQ(back.size(), static_cast<size_t>(w) * h * 2);
    std::vector<uint16_t> oracle(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < oracle.size(); ++i) oracle[i] = static_cast<uint16_t>(back[2 * i] | (back[2 * i + 1] << 8));

    std::vector<uint8_t> packed;
    JpegDecoderUsed used;
    ASSERT_EQ(DecodeJpegField(stream.data(), stream.size(), 12, w, h, packed, &used), JpegResult::kOk);
    EXPECT_EQ(used, JpegDecoderUsed::kOwn);
    EXPECT_EQ(packed.size(), (static_cast<size_t>(w) * h * 12 + 7) / 8);
    const std::vector<uint16_t> samples = test::Unpack(packed, 12, oracle.size());
    EXPECT_LE(test::MaxDifference(samples, oracle), 1);
    EXPECT_LT(test::MaxDifference(samples, original), 400);  // quality 90 on a noise patch
}

// dcmcjpeg codes lossless JPEG with any predictor; it writes precision 16 for 12-bit samples.
TEST(JpegIndependentEncoders, LosslessFromDcmcjpeg) {
    ASSERT_TRUE(test::HaveProgram("dcmcjpeg") && test::HaveProgram("dump2dcm")) << "dcmtk missing";
    test::TempDir dir("dcmtk");
    const int w = 255, h = 33;
    const std::vector<uint16_t> original = Input("scene10_255x33.raw16");
    {
        std::ofstream raw(dir / "in.raw", std::ios::binary);
        for (uint16_t s : original) raw.put(static_cast<char>(s & 0xFF)).put(static_cast<char>(s >> 8));
        std::ofstream dump(dir / "in.dump");
        dump << "(0008,0016) UI =SecondaryCaptureImageStorage\n(0008,0018) UI [1.2.3.4.5]\n(0008,0060) CS [OT]\n"
             << "(0020,000d) UI [1.2.3.4.6]\n(0020,000e) UI [1.2.3.4.7]\n(0028,0002) US 1\n"
             << "(0028,0004) CS [MONOCHROME2]\n(0028,0010) US " << h << "\n(0028,0011) US " << w << "\n"
             << "(0028,0100) US 16\n(0028,0101) US 10\n(0028,0102) US 9\n(0028,0103) US 0\n"
             << "(7fe0,0010) OW =in.raw\n";
    }
    test::Run(dir.path(), "dump2dcm in.dump in.dcm");
    for (int predictor = 1; predictor <= 7; ++predictor) {
        SCOPED_TRACE(testing::Message() << "predictor " << predictor);
        test::Run(dir.path(), "dcmcjpeg +el +sv " + std::to_string(predictor) + " in.dcm out.dcm");
        // The one fragment of the encapsulated pixel data.
        const std::vector<uint8_t> dicom = ReadBytes(dir / "out.dcm");
        size_t begin = 0, end = 0;
        for (size_t i = 0; i + 2 < dicom.size(); ++i) {
            if (!begin && dicom[i] == 0xFF && dicom[i + 1] == 0xD8 && dicom[i + 2] == 0xFF) begin = i;
            if (begin && dicom[i] == 0xFF && dicom[i + 1] == 0xD9) end = i + 2;
        }
        ASSERT_GT(end, begin);
        const std::vector<uint8_t> stream(dicom.begin() + static_cast<long>(begin), dicom.begin() + static_cast<long>(end));

        JpegSamples image;
        ASSERT_EQ(DecodeT81(stream.data(), stream.size(), w, h, image), JpegResult::kOk);
        EXPECT_TRUE(image.lossless);
        EXPECT_EQ(image.samples, original);
        std::vector<uint8_t> packed;
        ASSERT_EQ(DecodeJpegField(stream.data(), stream.size(), 16, w, h, packed), JpegResult::kOk);
        EXPECT_EQ(test::Unpack(packed, 16, original.size()), original);
    }
}

}  // namespace
}  // namespace halvarn
