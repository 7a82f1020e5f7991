#pragma once
// The chart output for Tolma ("Tolma chart"): products disseminated as a ready-made picture
// (weather charts and the like) whose segments' data fields hold the encoded picture. The
// segments of the job's first product are joined in segment order into a temporary file, the
// picture is decoded into a tiled image and written as the data image (".qzd"), the view image
// (".qzv", the same picture) and the document (".qzc") in the job's folder, then archived.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "navigation/navigation.h"
#include "presentation/data_output.h"
#include "presentation/output_settings.h"

namespace halvarn {

class CAcquiredFile;
class CDatedArchive;
class CAvailableDataProduct;
class CAvailableDataSegment;
class CTiledImage;
class CTolmaDocument;

class CTolmaChartOutputJob : public CDataOutputJob {
public:
    CTolmaChartOutputJob() { CTolmaChartOutputJob::SetDefaults(); }

    std::string GetDescription() const override;
    std::string DescribePath() const override;
};

class CTolmaChartOutputSettings : public CDataOutputSettings {
public:
    static constexpr int32_t kOutputTypeId = 7000;
    CTolmaChartOutputSettings() { SetKind(kOutputTypeId, "Tolma chart", true); }
    // A job with the default path and a copy of the default archive.
    CDataOutputJob* CreateJob() const override;
};

class CTolmaChartOutput : public CDataOutput {
public:
    static constexpr int32_t kOutputTypeId = 7000;
    explicit CTolmaChartOutput(CLayer* layer) : CDataOutput(layer) { SetOutputTypeId(kOutputTypeId); }
    ~CTolmaChartOutput() override;

    void Reset() override;
    // True when the document was written (archive failures are reported, not failed).
    bool Produce(CDataOutputJob* job) override;
    // The base preparation, then a copy of the first selected product's navigation.
    bool SetCurrentJob(CDataOutputJob* job) override;
    bool FinishJob() override;
    // The base name, with ".qzc" when the caller asks for the file name.
    std::string BuildOutputName(bool withExtension) override;

    const CNavigation* GetNavigationCopy() const { return m_navigation.get(); }

    // Decodes a joined chart picture into image. The bytes are received data: the image kit's
    // decoders refuse pictures beyond its size caps before allocating their pixels.
    static bool DecodeChartPicture(const std::string& path, CTiledImage& image);

protected:
    bool FirstProduct();
    bool NextProduct();
    // Reads the next segment of the current product that has a readable data field; missing
    // or unreadable segments are skipped. False when the product's range is exhausted.
    bool NextSegment();
    void FreeSegmentData();
    void ResetChartState(bool includeBase);

private:
    // Joins the product's segments into the open file fd; fills the document's identity from
    // the first segment. False when a segment is refused or a write fails (*writeFailed).
    bool JoinSegments(int fd, CTolmaDocument& document, bool* writeFailed);
    // Writes image under a temporary name in folder and renames it to name.
    bool WriteImage(CTiledImage& image, const std::string& folder, const std::string& name);
    // Archives the data image, the view image and a copy of the document beside the archived
    // view image; the first failure is logged, raises a Critical alarm and ends the archiving.
    void ArchiveFiles(CDatedArchive& archive, CTolmaDocument& document, const std::string& dataPath,
                      const std::string& viewPath, const std::string& documentPath);

    std::unique_ptr<CNavigation> m_navigation;
    int m_productIndex = -1;
    CAvailableDataProduct* m_product = nullptr;
    int32_t m_nextSegment = 0;
    int32_t m_lastSegment = 0;
    CAvailableDataSegment* m_segment = nullptr;
    CAcquiredFile* m_file = nullptr;
    std::vector<uint8_t> m_segmentData;
    uint64_t m_segmentLength = 0;
};

// Enters the chart output and its settings kind in the factories.
void RegisterTolmaChartOutputs();

}  // namespace halvarn
