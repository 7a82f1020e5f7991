#pragma once
// The Tolma image output of products that arrive as numbered image segments: for one completed
// set it samples the job's product (grey) or three products (colour) into a tiled image and
// writes, under one base name in the job's folder, the data image (".qzd"), the enhanced view
// image (".qzv"), the enhancement (".enh"), the overlay (".nmf") and the document (".qzc"); then
// archives them. Each file is written under a temporary name and renamed into place, so a
// failure never leaves half a file where a good one was.
#include <string>

#include "outputs/tolma_image_output.h"

namespace halvarn {

class CDatedArchive;
class CTiledImage;
class CTolmaDocument;

class CSegmentedTolmaImageOutput : public CTolmaImageOutput {
public:
    explicit CSegmentedTolmaImageOutput(CLayer* layer) : CTolmaImageOutput(layer) {}

    // True when the document was written; archiving failures are logged and alarmed only.
    bool Produce(CDataOutputJob* job) override;
    bool FinishJob() override;

    // A name taken from an earlier document may be deleted only when it is one plain file name
    // (no folder part, not "." or "..").
    static bool IsPlainFileName(const std::string& name);

protected:
    // Samples the job's planes into the created image and fills the document's image facts and
    // plane characteristics; false fails the production. Kinds that read their products other
    // than segment by segment replace it.
    virtual bool Sample(CTiledImage& image, CTolmaDocument& document);
    // Adds the state's product to the document's image characteristics as one plane.
    void AddPlaneCharacteristics(CTolmaDocument& document, const CImageOutputProductState& state) const;

private:
    struct TWritten;
    bool WriteFiles(const CTolmaImageOutputJob& job, CTiledImage& image, CTolmaDocument& document, TWritten& written);
    bool WriteDocument(CTolmaDocument& document, TWritten& written);
    void ArchiveFiles(CDatedArchive& archive, CTolmaDocument& document, const TWritten& written);
};

}  // namespace halvarn
