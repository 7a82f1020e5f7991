#pragma once
// The session layer of the GOES LRIT and HRIT ingesters. Rice-compressed files were
// decompressed packet by packet below; picture files (a picture the image kit measures in a
// text file's data field) become image data files whose image structure record gives the
// picture's size, the picture staying as it is; a zip file is replaced, at the same path, by
// its one member behind rewritten headers.
#include <string>

#include "session/xrit_session_layer.h"

namespace halvarn {

class CXRITFile;
namespace image_kit {
struct TPictureInfo;
}

class CGOESLRITSessionLayerSettings : public CXRITSessionLayerSettings {
public:
    CGOESLRITSessionLayerSettings();
    CGOESLRITSessionLayerSettings(const CGOESLRITSessionLayerSettings& other) : CGOESLRITSessionLayerSettings() {
        CopyFrom(other);
    }
};

class CGOESLRITSessionLayer : public CXRITSessionLayer {
public:
    explicit CGOESLRITSessionLayer(const std::string& workingFolder = {});
    ~CGOESLRITSessionLayer() override;

    bool Decompress(CSessionLayerJob& job, bool proceed) override;
    // By the NOAA compression code: "jpg", "jp2", "png", "gif", "tif", "zip"; otherwise by
    // file type: "dcs", "emwin", or as every xRIT file.
    std::string GetKindWord(CSessionLayerJob& job) override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;

private:
    // The picture case: headers from the picture, the file rewritten; the result stays true.
    void DescribePicture(CXRITFile& file);
    bool Unzip(CSessionLayerJob& job, CXRITFile& file);
};

// Turns the file into an image data file of the picture's size: an image structure record
// (added when absent, the total header length growing by its 9 bytes), file type 0 and the
// compression flag for the NOAA code (2 for JPEG, 1 for PNG, GIF and TIFF; other codes keep
// it). False, with nothing changed, when the size does not fit the record.
bool ApplyPictureHeaders(CXRITFile& file, const image_kit::TPictureInfo& picture, int noaaCode);

}  // namespace halvarn
