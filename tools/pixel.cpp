// halvarn-pixel FILE LINE,COLUMN ...: what a received MSG xRIT image segment holds at some of
// its pixels. The segment is decompressed when it needs to be; the prologue of its repeat
// cycle, where the calibration or the navigation needs it, is taken from the same folder.
// Lines and columns are the file's own: line 1 is the first line stored, column 1 the first
// column of a line. For each pixel it prints the count, the physical value with its unit, the
// native (full-image) pixel of the navigation and its latitude and longitude, or that the
// pixel is off the Earth.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "missions/msg_available_data.h"
#include "missions/msg_xrit_file.h"
#include "navigation/navigation.h"
#include "session/compressed_data.h"

using namespace halvarn;
namespace fs = std::filesystem;

namespace {

int Usage() {
    std::fprintf(stderr, "usage: halvarn-pixel FILE LINE,COLUMN ...\n");
    return 2;
}

// The packed samples of the segment, decompressed when the file says so.
bool ReadSamples(CMSGXRITFile& file, std::vector<uint8_t>* data) {
    std::unique_ptr<CCompressedData> decoder;
    switch (file.m_segmentIdentification.recordLength ? file.m_segmentIdentification.dataFieldRepresentation : 0) {
    case 1: decoder = std::make_unique<CJPEGImage>(); break;
    case 2: decoder = std::make_unique<CT4Image>(); break;
    case 3: decoder = std::make_unique<CWaveletImage>(); break;
    default: break;
    }
    if (decoder) {
        if (!decoder->Decompress(&file)) {
            std::fprintf(stderr, "%s decompression failed: %s\n", decoder->GetName().c_str(), decoder->GetError().c_str());
            return false;
        }
        data->assign(decoder->GetData(), decoder->GetData() + decoder->GetDataLength());
        return true;
    }
    uint64_t size = 0;
    if (!file.ReadData(*data, size, 1, true)) return false;
    data->resize(static_cast<size_t>(std::min<uint64_t>(size, data->size())));
    return true;
}

// Sample number index of bits bits each, packed from the most significant bit on.
bool Sample(const std::vector<uint8_t>& data, uint64_t index, int bits, uint32_t* value) {
    const uint64_t first = index * static_cast<uint64_t>(bits);
    if (bits <= 0 || bits > 16 || first + static_cast<uint64_t>(bits) > data.size() * 8) return false;
    uint32_t v = 0;
    for (int k = 0; k < bits; ++k) {
        const uint64_t bit = first + static_cast<uint64_t>(k);
        v = (v << 1) | ((data[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    *value = v;
    return true;
}

// Files of the folder that belong to the segment's cycle: its prologues (file type 128).
void FileCyclePrologues(CMSGXRITAvailableData& tree, CMSGXRITFile& segment, const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->path() == fs::path(segment.GetPath())) continue;
        auto file = std::make_unique<CMSGXRITFile>();
        if (!file->Open(it->path().string(), false) || file->GetTypeCode(true) != CMSGXRITFile::kPrologue ||
            file->GetSourceName(true) != segment.GetSourceName(true) ||
            file->GetSubtypeName(true) != segment.GetSubtypeName(true) || file->GetTime(true) != segment.GetTime(true))
            continue;
        if (tree.AddFile(file.get(), nullptr)) file.release();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    RegisterMSGXRITFileClasses();
    const fs::path path = fs::absolute(argv[1]);
    auto owned = std::make_unique<CMSGXRITFile>();
    if (!owned->Open(path.string(), false)) {
        std::fprintf(stderr, "%s: not an MSG xRIT file\n", argv[1]);
        return 1;
    }
    CMSGXRITFile* file = owned.get();
    if (file->GetTypeCode(true) != 0 || file->m_imageStructureHeader.recordLength == 0) {
        std::fprintf(stderr, "%s: not an image segment\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> data;
    if (!ReadSamples(*file, &data)) return 1;
    const int bits = file->GetBitsPerPixel({}, true);
    const int64_t columns = file->GetColumns({}, true), lines = file->GetLines({}, true);

    CMSGXRITAvailableData tree;
    tree.SetUpdatePreviews(false);
    tree.SetRemoveOutdated(false);
    FileCyclePrologues(tree, *file, path.parent_path());
    std::vector<CAvailableDataProduct*> touched;
    if (!tree.AddFile(file, &touched) || touched.empty()) {
        std::fprintf(stderr, "%s: names no product\n", argv[1]);
        return 1;
    }
    owned.release();  // the tree owns it now
    CAvailableDataProduct* product = touched.front();
    std::unique_ptr<CNavigation> navigation(tree.CreateNavigation(file, product));
    std::unique_ptr<CCalibration> calibration(file->CreateCalibration(true));
    if (calibration && !calibration->InitialiseFromPlane(product, file, &tree)) calibration.reset();
    std::printf("%s: %s segment %d, %lld lines of %lld columns, %d bits; %s\n", path.filename().c_str(),
                product->m_strName.c_str(), file->GetSegmentNumber(true), static_cast<long long>(lines),
                static_cast<long long>(columns), bits,
                calibration && calibration->IsCalibrated() ? ("calibrated (" + calibration->GetInstrumentName() + ")").c_str()
                                                           : "not calibrated");

    int status = 0;
    for (int k = 2; k < argc; ++k) {
        long long line = 0, column = 0;
        char rest = 0;
        if (std::sscanf(argv[k], "%lld,%lld%c", &line, &column, &rest) != 2 || line < 1 || line > lines || column < 1 ||
            column > columns) {
            std::printf("%s: no pixel of this segment\n", argv[k]);
            status = 1;
            continue;
        }
        const uint64_t index = static_cast<uint64_t>((line - 1) * columns + (column - 1));
        uint32_t count = 0;
        if (!Sample(data, index, bits, &count)) {
            std::printf("line %lld column %lld: beyond the data\n", line, column);
            status = 1;
            continue;
        }
        std::string value = "no physical value";
        double physical = 0;
        if (calibration && calibration->ToPhysical(static_cast<int>(count), &physical, 2)) {
            const bool temperature = calibration->GetUnit() == CCalibration::kTemperatureUnit;
            char text[64];
            std::snprintf(text, sizeof text, temperature ? "%.3f K" : "%.3f %%", physical);
            value = text;
        }
        std::string where = "not navigated";
        int native[2];
        if (navigation && navigation->IndexToPixel(static_cast<int64_t>(index), native)) {
            double latitude = 0, longitude = 0;
            char text[128];
            if (navigation->PixelToLatLon(native[0], native[1], &latitude, &longitude))
                std::snprintf(text, sizeof text, "native %d,%d latitude %.6f longitude %.6f", native[0], native[1],
                              latitude, longitude);
            else
                std::snprintf(text, sizeof text, "native %d,%d off the Earth", native[0], native[1]);
            where = text;
        }
        std::printf("line %lld column %lld: count %u, %s, %s\n", line, column, count, value.c_str(), where.c_str());
    }
    return status;
}
